#include "platform/db/database.h"

#include "platform/db/cipherprobe.h"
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

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

[[noreturn]] void throwDamaged(const QString &path)
{
    throw Error(ErrorCode::Damaged,
                u"   Il file %1 è danneggiato: non si può leggere come archivio, né senza "
                u"password né con una password. Nessun file è stato cancellato.   "_s.arg(fileName(path)));
}

// Refuses what is no archive at all before the engine sees it. Returns the file's shape.
FileShape checkFile(const QString &path)
{
    const FileShape shape = inspectFile(path);
    switch (shape) {
    case FileShape::Missing:
        throw Error(ErrorCode::NotFound,
                    u"   Archivio non trovato: %1   "_s.arg(QDir::toNativeSeparators(path)));
    case FileShape::Empty:
        throw Error(ErrorCode::Damaged,
                    u"   L'archivio %1 è vuoto o danneggiato.   "_s.arg(fileName(path)));
    case FileShape::Access:
        throw Error(ErrorCode::AccessFile,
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

void applyKey(sqlite3 *h, const QString &password, bool compatibility3)
{
    if (password.isEmpty())
        return;
    const QByteArray key = password.toUtf8();
    sqlite3_key(h, key.constData(), int(key.size()));
    if (compatibility3)
        sqlite3_exec(h, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
}

// Opens the file with the key and reads its schema; returns the engine's result code.
int tryOpen(Handle &handle, const QString &path, const QString &password, bool compatibility3)
{
    handle.close();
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
    applyKey(handle.h, password, compatibility3);
    sqlite3_busy_timeout(handle.h, 3000);
    return sqlite3_exec(handle.h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

// Why an encrypted file did not open with this password: only a first page that does not
// decrypt to one is a wrong password.
[[noreturn]] void throwKeyRefused(const QString &path, const QString &password)
{
    const auto format = formatOpenedBy(path, password.toUtf8());
    if (!format)
        throw Error(ErrorCode::WrongPassword, u"   Password errata.   "_s);
    if (format->major > cipherMajorVersion(libraryCipherVersion()))
        throw Error(ErrorCode::Damaged,
                    u"   L'archivio %1 è stato scritto da una versione più recente della libreria "
                    u"di cifratura (SQLCipher %2) e non si può aprire con quella installata (%3). "
                    u"Nessun file è stato cancellato.   "_s.arg(fileName(path))
                        .arg(format->major)
                        .arg(libraryCipherVersion()));
    throw Error(ErrorCode::Damaged,
                u"   L'archivio %1 è danneggiato: la password è giusta, ma i dati non si possono "
                u"leggere. Nessun file è stato cancellato.   "_s.arg(fileName(path)));
}

// Opens an existing archive with a key and checks that it reads. The returned handle is open.
sqlite3 *openChecked(const QString &path, const QString &password)
{
    const FileShape shape = checkFile(path);
    // No key opens an encrypted file, and a plain one needs none.
    if (shape == FileShape::Encrypted && password.isEmpty())
        throw Error(ErrorCode::WrongPassword, u"   Password errata.   "_s);
    Handle handle;
    int rc = tryOpen(handle, path, password, false);
    if ((rc & 0xff) == SQLITE_NOTADB && shape == FileShape::Encrypted
        && needsCompatibility3(libraryCipherVersion()))
        rc = tryOpen(handle, path, password, true);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB) {
            if (shape == FileShape::Encrypted)
                throwKeyRefused(path, password);
            // A key on a plain file is a wrong password; a plain file that does not read is
            // damaged.
            if (!password.isEmpty())
                throw Error(ErrorCode::WrongPassword, u"   Password errata.   "_s);
            throw Error(ErrorCode::Damaged,
                        u"   L'archivio %1 è danneggiato.   "_s.arg(fileName(path)));
        }
        if (primary == SQLITE_CORRUPT)
            throw Error(ErrorCode::Damaged,
                        u"   L'archivio %1 è danneggiato.   "_s.arg(fileName(path)));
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
    if ((inspectFile(path) == FileShape::Plain) != password.isEmpty())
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

void Database::rekeyFile(const QString &path, const QString &password, const QString &newPassword)
{
    checkFile(path);
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    Handle source;
    source.h = openChecked(path, password);
    rewriteArchive(source.h, path, newPassword, &source);
}

} // namespace db
