#include "platform/db/database.h"

#include "platform/core/error.h"
#include "platform/db/archivefile.h"
#include "platform/db/cipherkey.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/pgconnection.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"
#include "platform/db/upkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QVector>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace db {

using detail::Handle;

namespace {

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

[[noreturn]] void throwDamaged(const QString &path)
{
    throw core::Error(
        core::ErrorCode::Damaged,
        u"   Il file %1 è danneggiato: non si può leggere come archivio, né senza "
        u"password né con una password. Nessun file è stato cancellato.   "_s.arg(fileName(path)));
}

// Refuses what is no archive at all before the engine sees it. Returns the file's shape.
FileShape checkFile(const QString &path)
{
    const FileShape shape = inspectFile(path);
    switch (shape) {
    case FileShape::Missing:
        throw core::Error(core::ErrorCode::NotFound,
                          u"   Archivio non trovato: %1   "_s.arg(QDir::toNativeSeparators(path)));
    case FileShape::Empty:
        throw core::Error(core::ErrorCode::Damaged,
                          u"   L'archivio %1 è vuoto o danneggiato.   "_s.arg(fileName(path)));
    case FileShape::Access:
        throw core::Error(
            core::ErrorCode::AccessFile,
            u"   Il file %1 è un database di Microsoft Access (motore Jet/ACE), non un "
            u"archivio di questo programma.   "_s.arg(fileName(path)));
    case FileShape::PlainDamaged:
    case FileShape::Unreadable:
        throwDamaged(path);
    case FileShape::Plain:
    case FileShape::Encrypted:
        break;
    }
    return shape;
}

// Opens the file with the key and reads its schema; returns the engine's result code.
int tryOpen(Handle &handle, const QString &path, const QString &password, CipherSettings settings,
            int pageSize = ArchivePageSize)
{
    handle.close();
    const QByteArray native = QFile::encodeName(path);
    // One thread uses a connection: no mutex on every call.
    int rc = sqlite3_open_v2(native.constData(), &handle.h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (!QFile::exists(path))
            throw core::Error(core::ErrorCode::NotFound,
                              u"   Archivio non trovato: %1   "_s.arg(path));
        throwEngineError(handle.h, rc);
    }
    sqlite3_extended_result_codes(handle.h, 1);
    applyKey(handle.h, password.toUtf8(), settings, pageSize);
    sqlite3_busy_timeout(handle.h, 3000);
    return sqlite3_exec(handle.h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

// The same in SQLCipher 3's format, under each page size the file can have: only a first page
// that fails under all of them goes on to the proof of a wrong password.
int tryOpenFormat3(Handle &handle, const QString &path, const QString &password)
{
    int rc = SQLITE_NOTADB;
    for (const int pageSize : format3PageSizes(QFileInfo(path).size())) {
        rc = tryOpen(handle, path, password, CipherSettings::Format3, pageSize);
        if ((rc & 0xff) != SQLITE_NOTADB)
            break;
    }
    return rc;
}

// Why an encrypted file did not open with this password: only a first page that does not
// decrypt to one is a wrong password.
[[noreturn]] void throwKeyRefused(const QString &path, const QString &password)
{
    const auto format = formatOpenedBy(path, password.toUtf8());
    if (!format)
        throw core::Error(core::ErrorCode::WrongPassword, u"   Password errata.   "_s);
    if (format->major > cipherMajorVersion(libraryCipherVersion()))
        throw core::Error(
            core::ErrorCode::Damaged,
            u"   L'archivio %1 è stato scritto da una versione più recente della libreria "
            u"di cifratura (SQLCipher %2) e non si può aprire con quella installata (%3). "
            u"Nessun file è stato cancellato.   "_s.arg(fileName(path))
                .arg(format->major)
                .arg(libraryCipherVersion()));
    throw core::Error(
        core::ErrorCode::Damaged,
        u"   L'archivio %1 è danneggiato: la password è giusta, ma i dati non si possono "
        u"leggere. Nessun file è stato cancellato.   "_s.arg(fileName(path)));
}

// Opens with the raw key of this password and the file's salt, derived once per run: nullptr
// when that key does not read the file, and the caller goes the way of the password.
sqlite3 *openWithRawKey(const QString &path, const QString &password)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray secret = password.toUtf8();
    const QByteArray salt = cipherKey::saltOf(native);
    const QByteArray raw = cipherKey::rawKey(secret, salt);
    if (raw.isEmpty())
        return nullptr;
    // The raw key is of the 3.x format's derivation, the same for every page size.
    Handle handle;
    bool opened = false;
    for (const int pageSize : format3PageSizes(QFileInfo(path).size())) {
        handle.close();
        if (sqlite3_open_v2(native.constData(), &handle.h,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK)
            return nullptr;
        sqlite3_extended_result_codes(handle.h, 1);
        applyKey(handle.h, raw, CipherSettings::Format3, pageSize);
        sqlite3_busy_timeout(handle.h, 3000);
        if (sqlite3_exec(handle.h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr)
            == SQLITE_OK) {
            opened = true;
            break;
        }
    }
    if (!opened) {
        cipherKey::forget(secret, salt);
        return nullptr;
    }
    cipherKey::remember(secret, salt, raw);
    sqlite3_exec(handle.h, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return handle.release();
}

} // namespace

// Opens an existing archive with a key and checks that it reads. The returned handle is open.
sqlite3 *detail::openChecked(const QString &path, const QString &password)
{
    const FileShape shape = checkFile(path);
    // No key opens an encrypted file, and a plain one needs none.
    if (shape == FileShape::Encrypted && password.isEmpty())
        throw core::Error(core::ErrorCode::WrongPassword, u"   Password errata.   "_s);
    if (shape == FileShape::Encrypted)
        if (sqlite3 *h = openWithRawKey(path, password))
            return h;
    Handle handle;
    int rc = shape == FileShape::Encrypted
                 ? tryOpenFormat3(handle, path, password)
                 : tryOpen(handle, path, password, CipherSettings::Format3);
    // An archive that an earlier build on a 4.x library wrote in that library's own format;
    // its next rewrite (the upkeep's compaction) brings it to the format both lines read.
    if ((rc & 0xff) == SQLITE_NOTADB && shape == FileShape::Encrypted
        && needsCompatibility3(libraryCipherVersion()))
        rc = tryOpen(handle, path, password, CipherSettings::LibraryDefaults);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB) {
            if (shape == FileShape::Encrypted)
                throwKeyRefused(path, password);
            // A key on a plain file is a wrong password; a plain file that does not read is
            // damaged.
            if (!password.isEmpty())
                throw core::Error(core::ErrorCode::WrongPassword, u"   Password errata.   "_s);
            throw core::Error(core::ErrorCode::Damaged,
                              u"   L'archivio %1 è danneggiato.   "_s.arg(fileName(path)));
        }
        if (primary == SQLITE_CORRUPT)
            throw core::Error(core::ErrorCode::Damaged,
                              u"   L'archivio %1 è danneggiato.   "_s.arg(fileName(path)));
        throwEngineError(handle.h, rc);
    }
    // A larger page cache: the tables are read whole at open.
    sqlite3_exec(handle.h, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return handle.release();
}

namespace {

qint64 countRows(sqlite3 *h, const QString &table)
{
    Statement st(h, u"SELECT count(*) FROM %1"_s.arg(quoteIdentifier(table)));
    st.step();
    return sqlite3_column_int64(st.get(), 0);
}

QStringList tableNames(sqlite3 *h)
{
    QStringList names;
    Statement st(h, u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                    u"LIKE 'sqlite_%' ORDER BY name"_s);
    while (st.step())
        names << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    return names;
}

qint64 pragmaValue(sqlite3 *h, const char *pragma)
{
    Statement st(h, QString::fromLatin1(pragma));
    return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

[[noreturn]] void throwNotSound(const QString &path)
{
    throw core::Error(core::ErrorCode::Damaged,
                      u"   L'archivio %1 è danneggiato.   "_s.arg(fileName(path)));
}

// Reports a step's progress by the pages the engine has fetched, of about `pages` in all.
class PageProgress
{
public:
    PageProgress(sqlite3 *h, const detail::Progress &progress, double pages)
        : m_h(h), m_progress(progress), m_pages(qMax(1.0, pages))
    {
        // Installed without a progress too: a stop of the upkeep is heard here.
        m_start = misses();
        sqlite3_progress_handler(m_h, 50000, &PageProgress::tick, this);
    }
    ~PageProgress() { sqlite3_progress_handler(m_h, 0, nullptr, nullptr); }
    PageProgress(const PageProgress &) = delete;
    PageProgress &operator=(const PageProgress &) = delete;

private:
    int misses() const
    {
        int current = 0, highest = 0;
        sqlite3_db_status(m_h, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
        return current;
    }
    static int tick(void *self)
    {
        auto *p = static_cast<PageProgress *>(self);
        if (upkeepStopRequested())
            return 1; // the statement ends with SQLITE_INTERRUPT
        if (p->m_progress)
            p->m_progress(qMin(1.0, double(p->misses() - p->m_start) / p->m_pages));
        return 0;
    }

    sqlite3 *m_h;
    const detail::Progress &m_progress;
    double m_pages;
    int m_start = 0;
};

// Copies everything from the open archive into a new file with the given key. The copy is not
// yet the archive: it is written without a journal, and synced once when complete.
void exportInto(sqlite3 *source, const QString &target, const QByteArray &key, const QDate &day)
{
    Statement attach(source, u"ATTACH DATABASE ? AS compacted KEY ?"_s);
    attach.bindText(1, QFile::encodeName(target));
    attach.bindText(2, key);
    attach.step();
    // After a failure the copy is detached all the same, and what that detach says is not
    // the news.
    auto detach = qScopeGuard(
        [source] { sqlite3_exec(source, "DETACH DATABASE compacted", nullptr, nullptr, nullptr); });
    if (!key.isEmpty())
        applyAttachedFormat3(source, "compacted");
    exec(source, u"PRAGMA compacted.journal_mode = OFF"_s);
    exec(source, u"PRAGMA compacted.synchronous = OFF"_s);
    {
        Statement exportAll(source, u"SELECT sqlcipher_export('compacted')"_s);
        exportAll.step();
    }
    // The export leaves the header's user version behind.
    detail::recordCompactionDay(source, day, "compacted");
    detach.dismiss();
    exec(source, u"DETACH DATABASE compacted"_s);
}

} // namespace

detail::Counts detail::verifyCopy(const QString &path, const QString &password,
                                  const Progress &progress)
{
    if ((inspectFile(path) == FileShape::Plain) != password.isEmpty())
        throw core::Error(core::ErrorCode::Generic,
                          u"   La copia dell'archivio non ha la password attesa.   "_s);
    try {
        return checkAndRead(path, password, progress);
    } catch (const core::Error &e) {
        if (e.code() != core::ErrorCode::Damaged)
            throw;
        throw core::Error(core::ErrorCode::Damaged,
                          u"   La copia dell'archivio non è integra.   "_s);
    }
}

void detail::scanCache(sqlite3 *h)
{
    // A walk through the whole file in order reads each page once: a large cache would only
    // hold memory until the connection closes.
    sqlite3_exec(h, "PRAGMA cache_size = -2048", nullptr, nullptr, nullptr);
}

detail::Counts detail::checkAndRead(const QString &path, const QString &password,
                                    const Progress &progress)
{
    // The integrity check and the read each walk the whole file: on two connections they take
    // the time of one.
    auto sound = std::async(std::launch::async, [&path, &password] {
        Handle own;
        own.h = openChecked(path, password);
        scanCache(own.h);
        checkSound(own.h, path);
    });
    // A failed read still waits for the check, which uses path and password.
    auto waitForCheck = qScopeGuard([&sound] { sound.wait(); });
    Counts counts;
    {
        Handle reader;
        reader.h = openChecked(path, password);
        scanCache(reader.h);
        counts = readEveryRow(reader.h, progress);
    }
    waitForCheck.dismiss();
    sound.get();
    return counts;
}

void detail::requireCounts(const Counts &copy, const Counts &expected)
{
    if (copy != expected)
        throw core::Error(core::ErrorCode::Generic,
                          u"   La copia dell'archivio non contiene tutti i dati.   "_s);
}

namespace {

void removeCopyFile(const QByteArray &nativeTemp)
{
    ::unlink(nativeTemp.constData());
    ::unlink((nativeTemp + "-journal").constData());
}

} // namespace

detail::Counts detail::tableCounts(sqlite3 *h)
{
    Counts counts;
    for (const QString &name : tableNames(h))
        counts.append({name, countRows(h, name)});
    return counts;
}

void detail::checkSound(sqlite3 *h, const QString &path)
{
    // A file cut short, or grown by a partial page, does not hold the pages the engine counts:
    // a scan would read the missing part as zeros.
    const qint64 pageSize = pragmaValue(h, "PRAGMA page_size");
    const qint64 pages = pragmaValue(h, "PRAGMA page_count");
    if (pageSize <= 0 || QFileInfo(path).size() != pages * pageSize)
        throwNotSound(path);
    try {
        Statement check(h, u"PRAGMA quick_check"_s);
        if (!check.step()
            || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)), "ok")
                   != 0)
            throwNotSound(path);
    } catch (const core::Error &e) {
        if (e.code() == core::ErrorCode::Damaged)
            throwNotSound(path);
        throw;
    }
}

detail::Counts detail::readEveryRow(sqlite3 *h, const Progress &progress)
{
    PageProgress pages(h, progress, double(pragmaValue(h, "PRAGMA page_count")));
    Counts counts;
    for (const QString &name : tableNames(h)) {
        Statement st(h, u"SELECT * FROM %1"_s.arg(quoteIdentifier(name)));
        const int columns = sqlite3_column_count(st.get());
        qint64 rows = 0;
        while (st.step()) {
            for (int c = 0; c < columns; ++c)
                sqlite3_column_text(st.get(), c);
            ++rows;
        }
        counts.append({name, rows});
    }
    if (progress)
        progress(1.0);
    return counts;
}

void detail::syncPath(const QByteArray &native, int flags)
{
    const int fd = ::open(native.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString detail::makeTempFile(const QString &folder)
{
    QByteArray templ = QFile::encodeName(QDir(folder).filePath(u"mdbXXXXXX"_s));
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        throw core::Error(
            core::ErrorCode::Io,
            u"   Impossibile creare un file temporaneo nella cartella %1.   "_s.arg(folder));
    ::close(fd);
    return QFile::decodeName(templ);
}

QString detail::writeCompactedCopy(sqlite3 *source, const QString &path, const QString &newPassword,
                                   const Progress &progress, const QDate &day)
{
    const QString temp = makeTempFile(QFileInfo(path).absolutePath());
    auto removeUnfinished = qScopeGuard([&temp] { removeCopyFile(QFile::encodeName(temp)); });
    // With the password the source was opened with, the copy keeps its key and salt: the
    // password opens it as before, and nothing is derived again.
    const QByteArray secret = newPassword.toUtf8();
    QByteArray key = secret;
    if (!secret.isEmpty())
        if (const QByteArray raw =
                cipherKey::known(secret, cipherKey::saltOf(QFile::encodeName(path)));
            !raw.isEmpty())
            key = raw;
    {
        PageProgress pages(source, progress, double(pragmaValue(source, "PRAGMA page_count")));
        exportInto(source, temp, key, day);
    }
    removeUnfinished.dismiss();
    return temp;
}

void detail::putInPlace(Handle &source, const QString &temp, const QString &path)
{
    const QByteArray nativeTemp = QFile::encodeName(temp);
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat st
    {};
    if (::stat(nativePath.constData(), &st) == 0)
        ::chmod(nativeTemp.constData(), st.st_mode & 07777);
    source.close();
    // A journal left beside the archive would be played back into the new file.
    QFile::remove(path + u"-journal"_s);
    const int old = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (::rename(nativeTemp.constData(), nativePath.constData()) != 0) {
        if (old >= 0)
            ::close(old);
        removeCopyFile(nativeTemp);
        throw core::Error(core::ErrorCode::Io, u"   Impossibile sostituire l'archivio con la copia "
                                               u"compattata.   "_s);
    }
    syncPath(QFile::encodeName(QFileInfo(path).absolutePath()), O_RDONLY | O_DIRECTORY);
    releaseLater(old);
}

void detail::releaseLater(int fd)
{
    // The last descriptor of a replaced file frees its blocks and cached pages, tens of
    // milliseconds for a large archive: that happens beside the start, not in its way.
    if (fd >= 0)
        std::thread([fd] { ::close(fd); }).detach();
}

void detail::removeCopy(const QString &temp)
{
    removeCopyFile(QFile::encodeName(temp));
}

void detail::rewriteArchive(Handle &source, const QString &path, const QString &newPassword,
                            const Counts &expected, const Progress &progress)
{
    auto part = [&progress](double from, double to) -> Progress {
        if (!progress)
            return {};
        return [&progress, from, to](double done) { progress(from + (to - from) * done); };
    };
    const QString temp = writeCompactedCopy(source.h, path, newPassword, part(0.0, 0.55));
    auto removeUnproven = qScopeGuard([&temp] { removeCopy(temp); });
    requireCounts(verifyCopy(temp, newPassword, part(0.55, 0.95)), expected);
    syncPath(QFile::encodeName(temp), O_RDONLY);
    removeUnproven.dismiss();
    putInPlace(source, temp, path);
    if (progress)
        progress(1.0);
}

Database::Database(QObject *parent) : QObject(parent) {}

Database::~Database()
{
    if (connected()) {
        emit aboutToDisconnect();
        if (m_handle)
            sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        dropServer();
    }
    m_lock.release();
}

void Database::requireDisconnected() const
{
    if (connected())
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Impossibile modificare le impostazioni con l'archivio aperto.   "_s);
}

void Database::setDatabase(const QString &path)
{
    requireDisconnected();
    m_path = path;
}

void Database::setDatabasePassword(const QString &password)
{
    requireDisconnected();
    m_password = password;
}

void Database::setExclusive(bool exclusive)
{
    requireDisconnected();
    m_exclusive = exclusive;
}

void Database::setConnected(bool on)
{
    if (on == connected())
        return;
    if (!on) {
        emit aboutToDisconnect();
        if (m_handle)
            sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        dropServer();
        m_lock.release();
        emit connectedChanged(false);
        return;
    }
    if (isServer()) {
        connectServer();
        emit connectedChanged(true);
        return;
    }
    checkFile(m_path);
    m_lock.acquire(LockFile::pathFor(m_path), m_exclusive);
    auto releaseLock = qScopeGuard([this] { m_lock.release(); });
    m_handle = detail::openChecked(m_path, m_password);
    releaseLock.dismiss();
    emit connectedChanged(true);
}

sqlite3 *Database::openReader() const
{
    if (!m_handle || sqlite3_threadsafe() == 0)
        return nullptr;
    const QByteArray native = QFile::encodeName(m_path);
    // The raw key that opened the file at connecting, for the same salt: no second
    // derivation. The engine copies it; this copy is the key cache's own.
    QByteArray key;
    if (!m_password.isEmpty()) {
        key = cipherKey::known(m_password.toUtf8(), cipherKey::saltOf(native));
        if (key.isEmpty())
            return nullptr;
    }
    Handle handle;
    if (sqlite3_open_v2(native.constData(), &handle.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK)
        return nullptr;
    sqlite3_extended_result_codes(handle.h, 1);
    try {
        // The page size this connection found; the engine reports a cipher's as its own.
        if (!key.isEmpty())
            applyKey(handle.h, key, CipherSettings::Format3,
                     int(pragmaValue(m_handle, "PRAGMA page_size")));
        // A read that goes over the table once needs no large cache.
        exec(handle.h, u"PRAGMA cache_size = -1024"_s);
    } catch (const core::Error &) {
        return nullptr;
    }
    sqlite3_busy_timeout(handle.h, 3000);
    return handle.release();
}

void Database::create(const QString &path, const QString &password, const QStringList &schema)
{
    if (QFileInfo::exists(path))
        throw core::Error(core::ErrorCode::Io,
                          u"   La cartella contiene già un archivio: %1   "_s.arg(path));
    Handle handle;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &handle.h,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        throw core::Error(core::ErrorCode::Io,
                          core::withDetail(u"Impossibile creare l'archivio %1: la cartella manca o "
                                           u"non si può scrivere."_s.arg(path),
                                           engineMessage(handle.h)));
    applyKey(handle.h, password.toUtf8());
    // A half-made archive is closed and goes.
    auto removeHalfMade = qScopeGuard([&handle, &path] {
        handle.close();
        QFile::remove(path);
    });
    {
        Savepoint transaction(handle.h, "quirella_create");
        for (const QString &sql : schema)
            exec(handle.h, sql);
        transaction.commit();
    }
    removeHalfMade.dismiss();
}

void Database::probe(const QString &path, const QString &password)
{
    Handle h;
    h.h = detail::openChecked(path, password);
}

void Database::repair(const QString &path, const QString &password)
{
    checkFile(path);
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    detail::checkAndRead(path, password);
}

void Database::compact(const QString &path, const QString &password,
                       const std::function<void(double)> &progress)
{
    checkFile(path);
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    Handle source;
    source.h = detail::openChecked(path, password);
    // A damaged archive is never compacted: its copy could be worse than the damage.
    detail::checkSound(source.h, path);
    detail::rewriteArchive(source, path, password, detail::tableCounts(source.h), progress);
}

bool Database::changePassword(const QString &oldPassword, const QString &newPassword)
{
    if (!m_handle || !m_exclusive || isServer())
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Per cambiare la password l'archivio deve essere "
                          u"aperto in modo esclusivo.   "_s);
    if (oldPassword != m_password)
        return false;
    beforeWrite();
    emit aboutToDisconnect();
    Handle current;
    current.h = m_handle;
    m_handle = nullptr;
    try {
        detail::rewriteArchive(current, m_path, newPassword, detail::tableCounts(current.h));
    } catch (...) {
        // The archive keeps its old password; the connection goes on with it.
        if (current.h)
            m_handle = current.release();
        else
            m_handle = detail::openChecked(m_path, m_password);
        return false;
    }
    // From the rename on the archive has the new password, whatever happens next.
    m_password = newPassword;
    m_handle = detail::openChecked(m_path, m_password);
    return true;
}

void Database::rekeyFile(const QString &path, const QString &password, const QString &newPassword)
{
    checkFile(path);
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    Handle source;
    source.h = detail::openChecked(path, password);
    detail::rewriteArchive(source, path, newPassword, detail::tableCounts(source.h));
}

} // namespace db
