#pragma once

// The header of the SQLCipher that pkg-config names: its Cflags point into its own folder.
#include <sqlite3.h>

#include <QByteArray>
#include <QList>
#include <QString>

namespace db {

// A prepared statement that is finalized when it goes: a SELECT left open would hold a shared
// lock and make other processes' writes fail.
class Statement
{
public:
    Statement(sqlite3 *handle, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bindText(int index, const QByteArray &utf8);
    void bindNull(int index);
    void bindInt(int index, qint64 value);
    // Returns true while a row is available; throws on failure.
    bool step();
    void reset();
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3 *m_handle;
    sqlite3_stmt *m_stmt = nullptr;
};

// Runs SQL without results; throws core::Error with the engine's text on failure.
void exec(sqlite3 *handle, const QString &sql);
QString engineMessage(sqlite3 *handle);
[[noreturn]] void throwEngineError(sqlite3 *handle, int rc);
// How a key reads and writes its file. Every archive is written in SQLCipher 3's format, which
// the 3.x and the 4.x libraries both read, so that a card file moves between machines of either;
// a 4.x library's own defaults only read what an earlier build on such a library wrote.
enum class CipherSettings { Format3, LibraryDefaults };
// The pages of a protected archive written now: SQLCipher 3's other settings with pages of
// 4 KiB, each with its own HMAC and cipher set-up, read about twice as fast as the 1 KiB pages
// of that format's default, which the archives of earlier builds have and which still open.
inline constexpr int ArchivePageSize = 4096;
inline constexpr int Format3DefaultPageSize = 1024;
// Keys a new connection, or the database `schema` attached to it with a key; an empty key leaves
// it plain. Before the first read of the file. Format3 also sets the page size; the library's
// defaults have their own.
void applyKey(sqlite3 *handle, QByteArrayView key,
              CipherSettings settings = CipherSettings::Format3, int pageSize = ArchivePageSize);
void applyAttachedFormat3(sqlite3 *handle, const char *schema, int pageSize = ArchivePageSize);
// The page sizes an encrypted file of this size can have, the likelier first: a key with the
// wrong one fails on the first page as a wrong key would.
QList<int> format3PageSizes(qint64 fileSize);

// Quotes a schema name as an SQL identifier. Only fixed names of the schema go through here.
QString quoteIdentifier(const QString &name);

} // namespace db
