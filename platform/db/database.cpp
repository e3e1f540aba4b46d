#include "platform/db/database.h"

#include "platform/db/errors.h"
#include "platform/db/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace db {
namespace {

enum class Header { Missing, Empty, Sqlite, Access, Other };

Header readHeader(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return Header::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return Header::Other;
    const QByteArray head = file.read(32);
    if (head.isEmpty())
        return Header::Empty;
    if (head.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return Header::Sqlite;
    const QByteArray engine = head.mid(4, 15);
    if (engine == "Standard Jet DB" || engine == "Standard ACE DB")
        return Header::Access;
    return Header::Other;
}

void checkFile(const QString &path)
{
    switch (readHeader(path)) {
    case Header::Missing:
        throw Error(ErrorCode::NotFound,
                    u"   Archivio non trovato: %1   "_s.arg(QDir::toNativeSeparators(path)));
    case Header::Empty:
        throw Error(ErrorCode::Damaged,
                    u"   L'archivio %1 è vuoto o danneggiato.   "_s.arg(QFileInfo(path).fileName()));
    case Header::Access:
        throw Error(ErrorCode::AccessFile,
                    u"   Il file %1 è un database di Microsoft Access (motore Jet/ACE), non un "
                    u"archivio di questo programma.   "_s.arg(QFileInfo(path).fileName()));
    default:
        break;
    }
}

struct Handle
{
    sqlite3 *h = nullptr;
    ~Handle() { close(); }
    void close()
    {
        if (h)
            sqlite3_close_v2(h);
        h = nullptr;
    }
    sqlite3 *release()
    {
        sqlite3 *r = h;
        h = nullptr;
        return r;
    }
};

void applyKey(sqlite3 *h, const QString &password)
{
    if (password.isEmpty())
        return;
    const QByteArray key = password.toUtf8();
    sqlite3_key(h, key.constData(), int(key.size()));
}

// Opens an existing archive with a key and checks that it reads. The returned handle is open.
sqlite3 *openChecked(const QString &path, const QString &password)
{
    checkFile(path);
    Handle handle;
    const QByteArray native = QFile::encodeName(path);
    // One thread uses a connection: no mutex on every call.
    int rc = sqlite3_open_v2(native.constData(), &handle.h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (!QFile::exists(path))
            throw Error(ErrorCode::NotFound, u"   Archivio non trovato: %1   "_s.arg(path));
        throwEngineError(handle.h, rc);
    }
    sqlite3_extended_result_codes(handle.h, 1);
    applyKey(handle.h, password);
    sqlite3_busy_timeout(handle.h, 3000);
    rc = sqlite3_exec(handle.h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB) {
            const Header header = readHeader(path);
            // A plain file that does not read is damaged; a keyed try on anything else cannot
            // be told from a wrong password.
            if (password.isEmpty() && header == Header::Sqlite)
                throw Error(ErrorCode::Damaged,
                            u"   L'archivio %1 è danneggiato.   "_s.arg(QFileInfo(path).fileName()));
            throw Error(ErrorCode::WrongPassword, u"   Password errata.   "_s);
        }
        if (primary == SQLITE_CORRUPT)
            throw Error(ErrorCode::Damaged,
                        u"   L'archivio %1 è danneggiato.   "_s.arg(QFileInfo(path).fileName()));
        throwEngineError(handle.h, rc);
    }
    // A larger page cache: the tables are read whole at open.
    sqlite3_exec(handle.h, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return handle.release();
}

qint64 countRows(sqlite3 *h, const QString &table)
{
    Statement st(h, u"SELECT count(*) FROM %1"_s.arg(quoteIdentifier(table)));
    st.step();
    return sqlite3_column_int64(st.get(), 0);
}

QVector<QPair<QString, qint64>> tableCounts(sqlite3 *h)
{
    QVector<QPair<QString, qint64>> counts;
    QStringList names;
    {
        Statement st(h, u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                        u"LIKE 'sqlite_%' ORDER BY name"_s);
        while (st.step())
            names << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    for (const QString &name : std::as_const(names))
        counts.append({name, countRows(h, name)});
    return counts;
}

// Copies everything from the open archive into a new file with the given key.
void exportInto(sqlite3 *source, const QString &target, const QString &newPassword)
{
    Statement attach(source, u"ATTACH DATABASE ? AS compacted KEY ?"_s);
    attach.bindText(1, QFile::encodeName(target));
    attach.bindText(2, newPassword.toUtf8());
    attach.step();
    try {
        Statement exportAll(source, u"SELECT sqlcipher_export('compacted')"_s);
        exportAll.step();
    } catch (...) {
        sqlite3_exec(source, "DETACH DATABASE compacted", nullptr, nullptr, nullptr);
        throw;
    }
    exec(source, u"DETACH DATABASE compacted"_s);
}

void verifyCopy(const QString &path, const QString &password,
                const QVector<QPair<QString, qint64>> &expected)
{
    const Header header = readHeader(path);
    if ((header == Header::Sqlite) != password.isEmpty())
        throw Error(ErrorCode::Generic, u"   La copia dell'archivio non ha la password attesa.   "_s);
    Handle copy;
    copy.h = openChecked(path, password);
    Statement check(copy.h, u"PRAGMA integrity_check"_s);
    if (!check.step()
        || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)), "ok") != 0)
        throw Error(ErrorCode::Damaged, u"   La copia dell'archivio non è integra.   "_s);
    check.reset();
    if (tableCounts(copy.h) != expected)
        throw Error(ErrorCode::Generic, u"   La copia dell'archivio non contiene tutti i dati.   "_s);
}

void syncPath(const QByteArray &native, int flags)
{
    const int fd = ::open(native.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString makeTempFile(const QString &folder)
{
    QByteArray templ = QFile::encodeName(QDir(folder).filePath(u"mdbXXXXXX"_s));
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        throw Error(ErrorCode::Io,
                    u"   Impossibile creare un file temporaneo nella cartella %1.   "_s.arg(folder));
    ::close(fd);
    return QFile::decodeName(templ);
}

// Writes a keyed copy of the open archive beside it and renames it over the archive.
void rewriteArchive(sqlite3 *source, const QString &path, const QString &newPassword,
                    Handle *toCloseBeforeRename)
{
    const QFileInfo info(path);
    const QString temp = makeTempFile(info.absolutePath());
    const QByteArray nativeTemp = QFile::encodeName(temp);
    try {
        const auto expected = tableCounts(source);
        exportInto(source, temp, newPassword);
        verifyCopy(temp, newPassword, expected);
        syncPath(nativeTemp, O_RDONLY);
        struct stat st {};
        const QByteArray nativePath = QFile::encodeName(path);
        if (::stat(nativePath.constData(), &st) == 0)
            ::chmod(nativeTemp.constData(), st.st_mode & 07777);
        if (toCloseBeforeRename)
            toCloseBeforeRename->close();
        // A journal left beside the archive would be played back into the new file.
        QFile::remove(path + u"-journal"_s);
        if (::rename(nativeTemp.constData(), nativePath.constData()) != 0)
            throw Error(ErrorCode::Io, u"   Impossibile sostituire l'archivio con la copia "
                                       u"compattata.   "_s);
        syncPath(QFile::encodeName(info.absolutePath()), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        ::unlink(nativeTemp.constData());
        throw;
    }
}

} // namespace

Database::Database(QObject *parent) : QObject(parent) {}

Database::~Database()
{
    if (m_handle) {
        emit aboutToDisconnect();
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
    }
    m_lock.release();
}

void Database::requireDisconnected() const
{
    if (m_handle)
        throw Error(ErrorCode::InvalidState,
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
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        m_lock.release();
        emit connectedChanged(false);
        return;
    }
    checkFile(m_path);
    m_lock.acquire(LockFile::pathFor(m_path), m_exclusive);
    try {
        m_handle = openChecked(m_path, m_password);
    } catch (...) {
        m_lock.release();
        throw;
    }
    emit connectedChanged(true);
}

void Database::probe(const QString &path, const QString &password)
{
    Handle h;
    h.h = openChecked(path, password);
}

void Database::compact(const QString &path, const QString &password)
{
    checkFile(path);
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    Handle source;
    source.h = openChecked(path, password);
    rewriteArchive(source.h, path, password, &source);
}

bool Database::changePassword(const QString &oldPassword, const QString &newPassword)
{
    if (!m_handle || !m_exclusive)
        throw Error(ErrorCode::InvalidState, u"   Per cambiare la password l'archivio deve essere "
                                             u"aperto in modo esclusivo.   "_s);
    if (oldPassword != m_password)
        return false;
    emit aboutToDisconnect();
    Handle current;
    current.h = m_handle;
    m_handle = nullptr;
    try {
        rewriteArchive(current.h, m_path, newPassword, &current);
    } catch (...) {
        // The archive keeps its old password; the connection goes on with it.
        if (current.h)
            m_handle = current.release();
        else
            m_handle = openChecked(m_path, m_password);
        return false;
    }
    // From the rename on the archive has the new password, whatever happens next.
    m_password = newPassword;
    m_handle = openChecked(m_path, m_password);
    return true;
}

} // namespace db
