#pragma once

#include <QString>

namespace db {

// The lock file beside an archive: it exists while any process has the archive open. Every
// holder keeps an flock on it (shared, or exclusive for an exclusive connection); the last one
// to let go removes it. A file left by a process that died holds no flock, so the next holder
// simply takes it over.
class LockFile
{
public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Throws core::Error(InUse) when the wanted mode conflicts with another holder.
    void acquire(const QString &path, bool exclusive);
    // Removes the file when nobody else holds it, unless keepFileOnRelease() was called.
    void release();
    // A lock file that was there before is left in place by release(): it is not ours.
    void keepFileOnRelease() { m_keepFile = true; }
    bool isHeld() const { return m_fd >= 0; }

    static QString pathFor(const QString &archivePath);

private:
    int m_fd = -1;
    bool m_keepFile = false;
    QString m_path;
};

} // namespace db
