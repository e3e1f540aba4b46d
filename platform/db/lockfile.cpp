#include "platform/db/lockfile.h"

#include "platform/core/error.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace db {

LockFile::~LockFile()
{
    release();
}

QString LockFile::pathFor(const QString &archivePath)
{
    QString path = archivePath;
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    if (dot > slash)
        path.truncate(dot);
    return path + u".ldb"_s;
}

void LockFile::acquire(const QString &path, bool exclusive)
{
    release();
    const QByteArray native = QFile::encodeName(path);
    // A holder that is releasing may unlink the file between our open and our flock: then we
    // hold a lock on a file nobody else sees, so check the inode and start again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            throw core::Error(core::ErrorCode::Io,
                              u"   Impossibile creare il file di blocco %1.   "_s.arg(path));
        // The last holder takes the lock exclusively for a moment while it removes the file:
        // a few short retries keep that moment from looking like a conflict.
        int locked = -1;
        for (int wait = 0; wait < 5 && locked != 0; ++wait) {
            locked = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
            if (locked != 0 && wait < 4)
                ::usleep(20000);
        }
        if (locked != 0) {
            ::close(fd);
            throw core::Error(core::ErrorCode::InUse,
                              u"   L'archivio è in uso da parte di un altro programma.   "_s);
        }
        struct stat byFd
        {
        }, byPath{};
        if (::fstat(fd, &byFd) == 0 && ::stat(native.constData(), &byPath) == 0
            && byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev) {
            m_fd = fd;
            m_path = path;
            return;
        }
        ::close(fd);
    }
    throw core::Error(core::ErrorCode::InUse,
                      u"   L'archivio è in uso da parte di un altro programma.   "_s);
}

void LockFile::release()
{
    if (m_fd < 0)
        return;
    if (!m_keepFile && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
    m_keepFile = false;
    m_path.clear();
}

} // namespace db
