#include "platform/db/sqlite.h"

#include "platform/core/error.h"
#include "platform/db/cipherprobe.h"

using namespace Qt::StringLiterals;

namespace db {

QString engineMessage(sqlite3 *handle)
{
    return handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : u"out of memory"_s;
}

void throwEngineError(sqlite3 *handle, int rc)
{
    // The user reads what it means; the engine's own words follow as a detail for whoever
    // helps them.
    int primary = rc & 0xff;
    // A step that failed for want of room may hand back the general error code.
    if (handle && (sqlite3_extended_errcode(handle) & 0xff) == SQLITE_FULL)
        primary = SQLITE_FULL;
    const QString detail = engineMessage(handle);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw core::Error(
            core::ErrorCode::InUse,
            u"   L'archivio è occupato da un altro programma: riprovare fra poco.   "_s);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw core::Error(
            core::ErrorCode::Damaged,
            core::withDetail(u"L'archivio è danneggiato: una parte dei dati non si può leggere."_s,
                             detail));
    case SQLITE_FULL:
        throw core::Error(
            core::ErrorCode::DiskFull,
            core::withDetail(u"Il disco è pieno: impossibile salvare. Liberate spazio sul disco "
                             u"e riprovate."_s,
                             detail));
    case SQLITE_READONLY:
        throw core::Error(
            core::ErrorCode::Io,
            core::withDetail(u"L'archivio non si può modificare: il file o la sua cartella sono "
                             u"di sola lettura, oppure il file è stato spostato, cancellato o "
                             u"sostituito da un altro programma. Chiudete e riaprite il "
                             u"programma."_s,
                             detail));
    case SQLITE_CANTOPEN:
        throw core::Error(
            core::ErrorCode::Io,
            core::withDetail(u"L'archivio non si può aprire: il file o la sua cartella mancano "
                             u"o non sono accessibili."_s,
                             detail));
    case SQLITE_PERM:
    case SQLITE_AUTH:
        throw core::Error(
            core::ErrorCode::Io,
            core::withDetail(u"Il sistema non permette di accedere all'archivio."_s, detail));
    case SQLITE_IOERR:
        throw core::Error(
            core::ErrorCode::Io,
            core::withDetail(u"Errore di lettura o scrittura sul disco: il disco può essere "
                             u"pieno, rimosso o guasto."_s,
                             detail));
    default:
        throw core::Error(core::ErrorCode::Generic,
                          core::withDetail(u"Errore dell'archivio."_s, detail));
    }
}

Statement::Statement(sqlite3 *handle, const QString &sql) : m_handle(handle)
{
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(handle, rc);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bindText(int index, const QByteArray &utf8)
{
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void Statement::bindInt(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_stmt);
    throwEngineError(m_handle, rc);
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

void exec(sqlite3 *handle, const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throwEngineError(handle, rc);
}

namespace {

// SQLCipher 3's settings, each named, with the page size given. The 3.x library can set only
// the page size and the rounds, the rest being fixed there; the 4.x library takes the 3.x
// line's whole set first.
QStringList format3Pragmas(const QString &prefix, int pageSize)
{
    QStringList pragmas;
    const bool newerLine = needsCompatibility3(libraryCipherVersion());
    if (newerLine)
        pragmas << u"PRAGMA %1cipher_compatibility = 3"_s.arg(prefix);
    pragmas << u"PRAGMA %1cipher_page_size = %2"_s.arg(prefix).arg(pageSize)
            << u"PRAGMA %1kdf_iter = 64000"_s.arg(prefix);
    if (newerLine)
        pragmas << u"PRAGMA %1cipher_hmac_algorithm = HMAC_SHA1"_s.arg(prefix)
                << u"PRAGMA %1cipher_kdf_algorithm = PBKDF2_HMAC_SHA1"_s.arg(prefix)
                << u"PRAGMA %1cipher_plaintext_header_size = 0"_s.arg(prefix);
    return pragmas;
}

} // namespace

void applyKey(sqlite3 *handle, QByteArrayView key, CipherSettings settings, int pageSize)
{
    if (key.isEmpty())
        return;
    sqlite3_key(handle, key.constData(), int(key.size()));
    // A 4.x library writes its own format by default, which 3.x cannot read.
    if (settings == CipherSettings::Format3)
        for (const QString &pragma : format3Pragmas(QString(), pageSize))
            exec(handle, pragma);
}

void applyAttachedFormat3(sqlite3 *handle, const char *schema, int pageSize)
{
    // An attached database takes the library's defaults, not the main database's settings.
    for (const QString &pragma : format3Pragmas(QString::fromLatin1(schema) + u'.', pageSize))
        exec(handle, pragma);
}

QList<int> format3PageSizes(qint64 fileSize)
{
    // A file of whole 4 KiB pages may still be one of 1 KiB pages; one that is not, is not.
    if (fileSize > 0 && fileSize % ArchivePageSize == 0)
        return {ArchivePageSize, Format3DefaultPageSize};
    return {Format3DefaultPageSize};
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', u"\"\""_s);
    return u'"' + quoted + u'"';
}

} // namespace db
