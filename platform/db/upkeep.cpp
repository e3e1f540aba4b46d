#include "platform/db/upkeep.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <future>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace db {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

} // namespace

void requestUpkeepStop() noexcept
{
    stopRequested.store(true, std::memory_order_relaxed);
}

bool upkeepStopRequested() noexcept
{
    return stopRequested.load(std::memory_order_relaxed);
}

Upkeep::Upkeep(const QString &path, const QString &password) : m_path(path), m_password(password)
{
    m_lock.acquire(LockFile::pathFor(path), true);
    m_source.h = detail::openChecked(path, password);
    detail::scanCache(m_source.h);
}

Upkeep::~Upkeep()
{
    m_source.close();
    m_lock.release();
}

QStringList Upkeep::removeLeftovers()
{
    static const QRegularExpression pattern(u"^mdb[A-Za-z0-9]{6}(-journal)?$"_s);
    const QDir folder = QFileInfo(m_path).absoluteDir();
    QStringList removed;
    const QFileInfoList entries =
        folder.entryInfoList({u"mdb*"_s}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch() || entry.isSymLink() || !entry.isFile()
            || entry.ownerId() != ::geteuid())
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.fileName();
    }
    return removed;
}

void Upkeep::checkAndCompact(const Progress &progress, const std::function<void()> &sound,
                             const std::function<void(const char *)> &phase)
{
    auto part = [&progress](double from, double to) -> Progress {
        if (!progress)
            return {};
        return [&progress, from, to](double done) { progress(from + (to - from) * done); };
    };
    auto done = [&phase](const char *name) {
        if (phase)
            phase(name);
    };
    // The check reads through a connection of its own while this one writes the copy: both
    // only read the archive, and nothing takes the archive's place before the check is done.
    auto checked = std::async(std::launch::async, [this, &done] {
        detail::Counts counts = detail::checkAndRead(m_path, m_password);
        done("check");
        return counts;
    });
    QString copy;
    std::exception_ptr copyFailure;
    detail::Counts copyCounts;
    std::future<void> synced;
    try {
        copy = detail::writeCompactedCopy(m_source.h, m_path, m_password, part(0.0, 0.55));
        done("export");
        // The copy goes to the disk while it is read back.
        synced = std::async(std::launch::async,
                            [copy] { detail::syncPath(QFile::encodeName(copy), O_RDONLY); });
        copyCounts = detail::verifyCopy(copy, m_password, part(0.55, 0.95));
        done("verify");
    } catch (...) {
        copyFailure = std::current_exception();
    }
    if (synced.valid())
        synced.wait();
    auto dropCopy = [&copy] {
        if (!copy.isEmpty())
            detail::removeCopy(copy);
    };
    detail::Counts counts;
    try {
        counts = checked.get();
    } catch (...) {
        dropCopy();
        throw;
    }
    // The archive is sound: what went wrong was the copy's.
    if (copyFailure) {
        dropCopy();
        std::rethrow_exception(copyFailure);
    }
    try {
        detail::requireCounts(copyCounts, counts);
    } catch (...) {
        dropCopy();
        throw;
    }
    if (sound)
        sound();
    detail::putInPlace(m_source, copy, m_path);
    if (progress)
        progress(1.0);
}

QString Upkeep::copyToTemporary(const QString &source, const QString &targetFolder)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return {};
    QString temp;
    try {
        temp = detail::makeTempFile(targetFolder);
    } catch (const core::Error &) {
        ::close(in);
        return {};
    }
    const QByteArray nativeTemp = QFile::encodeName(temp);
    const int out = ::open(nativeTemp.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = out >= 0;
    struct stat st
    {};
    if (ok && ::fstat(in, &st) == 0)
        ::fchmod(out, st.st_mode & 07777);
    // The kernel copies without a pass through our memory; plain reads and writes where it
    // cannot (another file system, an old kernel).
    bool kernelCopy = true;
    while (ok) {
        if (upkeepStopRequested()) {
            ok = false;
            break;
        }
        ssize_t n = kernelCopy ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0) : -1;
        if (n < 0 && kernelCopy
            && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernelCopy = false;
            continue;
        }
        if (!kernelCopy) {
            char buffer[1 << 16];
            n = ::read(in, buffer, sizeof buffer);
            if (n > 0) {
                ssize_t written = 0;
                while (written < n) {
                    const ssize_t w = ::write(out, buffer + written, size_t(n - written));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        ok = false;
                        break;
                    }
                    written += w;
                }
                continue;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // The disk starts writing what is copied while the copy goes on: the sync at the end
        // then has little left to wait for.
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (ok)
        ok = ::fdatasync(out) == 0;
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    ::close(in);
    if (ok && QFileInfo(temp).size() != st.st_size)
        ok = false;
    if (!ok) {
        ::unlink(nativeTemp.constData());
        return {};
    }
    return temp;
}

bool Upkeep::replaceWith(const QString &temporary, const QString &target)
{
    const QByteArray nativeTemp = QFile::encodeName(temporary);
    const QByteArray nativeTarget = QFile::encodeName(target);
    const int old = ::open(nativeTarget.constData(), O_RDONLY | O_CLOEXEC);
    if (::rename(nativeTemp.constData(), nativeTarget.constData()) != 0) {
        if (old >= 0)
            ::close(old);
        ::unlink(nativeTemp.constData());
        return false;
    }
    detail::syncPath(QFile::encodeName(QFileInfo(target).absolutePath()), O_RDONLY | O_DIRECTORY);
    detail::releaseLater(old);
    return true;
}

} // namespace db
