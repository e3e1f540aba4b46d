#pragma once

#include <sqlcipher/sqlite3.h>

#include <QByteArray>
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
// Quotes a schema name as an SQL identifier. Only fixed names of the schema go through here.
QString quoteIdentifier(const QString &name);

} // namespace db
