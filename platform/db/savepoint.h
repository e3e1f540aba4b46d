#pragma once

#include <QByteArray>

struct sqlite3;

namespace db {

class Database;

// A transaction that undoes itself unless committed: begun when it is made, rolled back when
// it goes out of scope without commit(), as when an exception passes. Made while another one
// is open on the same connection, it nests in it: its commit() hands its changes to the outer
// one, which may still undo them. On a server card file it is a transaction (or a savepoint in
// one) of the server's connection: the same unit, so that an import or a fill is all or nothing
// there too.
class Savepoint
{
public:
    // Throws core::Error when the archive is not connected or the engine refuses to begin.
    explicit Savepoint(Database &database, const QByteArray &name = "quirella");
    explicit Savepoint(sqlite3 *handle, const QByteArray &name = "quirella");
    ~Savepoint();
    Savepoint(const Savepoint &) = delete;
    Savepoint &operator=(const Savepoint &) = delete;

    // Throws core::Error when the engine refuses (the outermost one is the commit to disk);
    // the changes are then still pending and are rolled back when the savepoint goes.
    void commit();

private:
    void begin(const QByteArray &name);

    sqlite3 *m_handle = nullptr;
    class PgConnection *m_server = nullptr;
    QByteArray m_name;        // quoted for SQL
    bool m_outermost = false; // it began the transaction
    bool m_pending = false;
};

} // namespace db
