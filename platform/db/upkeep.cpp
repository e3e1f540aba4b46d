#include "platform/db/upkeep.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <future>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

namespace {

// The first day a recorded compaction may have: a header's user version below it is not ours.
constexpr qint64 FirstDay = 2451545; // 1 January 2000

qint64 pragmaNumber(sqlite3 *h, const QString &sql)
{
    Statement st(h, sql);
    return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

} // namespace

QDate detail::compactionDay(sqlite3 *h, const char *schema)
{
    const qint64 day = pragmaNumber(
        h, u"PRAGMA %1.user_version"_s.arg(quoteIdentifier(QString::fromLatin1(schema))));
    return day >= FirstDay ? QDate::fromJulianDay(day) : QDate();
}

void detail::recordCompactionDay(sqlite3 *h, const QDate &day, const char *schema)
{
    if (!day.isValid() || day.toJulianDay() < FirstDay || day.toJulianDay() > INT32_MAX)
        return;
    exec(h, u"PRAGMA %1.user_version = %2"_s.arg(quoteIdentifier(QString::fromLatin1(schema)))
                .arg(day.toJulianDay()));
}

bool compactionDue(qint64 freePages, qint64 pages, const QDate &lastCompaction, const QDate &today)
{
    if (pages > 0 && freePages * 20 >= pages)
        return true;
    if (!lastCompaction.isValid())
        return false;
    const qint64 days = lastCompaction.daysTo(today);
    return days > 30 || days < 0;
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

Upkeep::Usage Upkeep::usage() const
{
    Usage u;
    u.pages = pragmaNumber(m_source.h, u"PRAGMA page_count"_s);
    u.freePages = pragmaNumber(m_source.h, u"PRAGMA freelist_count"_s);
    u.lastCompaction = detail::compactionDay(m_source.h);
    const qint64 pageSize = pragmaNumber(m_source.h, u"PRAGMA page_size"_s);
    u.olderPages = !m_password.isEmpty() && pageSize < ArchivePageSize;
    u.wholePages = QFileInfo(m_path).size() == u.pages * pageSize;
    return u;
}

bool Upkeep::compactionDue(const QDate &today) const
{
    const Usage u = usage();
    return u.olderPages || db::compactionDue(u.freePages, u.pages, u.lastCompaction, today);
}

void Upkeep::recordCompaction(const QDate &day)
{
    detail::recordCompactionDay(m_source.h, day);
}

void Upkeep::check(const Progress &progress)
{
    detail::checkAndRead(m_path, m_password, progress);
}

void Upkeep::checkCopy(const QString &copy, const QString &password)
{
    detail::checkAndRead(copy, password);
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
                             const std::function<void(const char *)> &phase, const QDate &day)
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
    QString copy;
    // Until the copy has taken the archive's place, every way out removes it.
    auto dropCopy = qScopeGuard([&copy] {
        if (!copy.isEmpty())
            detail::removeCopy(copy);
    });
    // The check reads through a connection of its own while this one writes the copy: both
    // only read the archive, and nothing takes the archive's place before the check is done.
    // Its future waits for it on every way out.
    auto checked = std::async(std::launch::async, [this, &done] {
        detail::Counts counts = detail::checkAndRead(m_path, m_password);
        done("check");
        return counts;
    });
    // A failure of the copy is told only once the check has said whether the archive is sound.
    std::exception_ptr copyFailure;
    detail::Counts copyCounts;
    {
        std::future<void> synced;
        try {
            copy = detail::writeCompactedCopy(m_source.h, m_path, m_password, part(0.0, 0.55), day);
            done("export");
            // The copy goes to the disk while it is read back; its future waits for the sync.
            synced = std::async(std::launch::async,
                                [copy] { detail::syncPath(QFile::encodeName(copy), O_RDONLY); });
            copyCounts = detail::verifyCopy(copy, m_password, part(0.55, 0.95));
            done("verify");
        } catch (...) {
            copyFailure = std::current_exception();
        }
    }
    const detail::Counts counts = checked.get();
    // The archive is sound: what went wrong was the copy's.
    if (copyFailure)
        std::rethrow_exception(copyFailure);
    detail::requireCounts(copyCounts, counts);
    if (sound)
        sound();
    dropCopy.dismiss();
    // On failure it removes the copy itself.
    detail::putInPlace(m_source, copy, m_path);
    if (progress)
        progress(1.0);
}

bool Upkeep::syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

QString Upkeep::copyToTemporary(const QString &source, const QString &targetFolder, bool sync)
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
    // A clone shares the file's blocks until either is written: no data is copied at all.
    if (ok && ::ioctl(out, FICLONE, in) == 0) {
        ok = !sync || ::fdatasync(out) == 0;
        if (::close(out) != 0)
            ok = false;
        ::close(in);
        if (ok && QFileInfo(temp).size() == st.st_size)
            return temp;
        ::unlink(nativeTemp.constData());
        return {};
    }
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
        if (sync)
            ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (ok && sync)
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
