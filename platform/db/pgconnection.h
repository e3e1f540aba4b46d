#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

struct pg_conn;
struct pg_result;

namespace db {

// Where a PostgreSQL server is and who connects to it. The password is not part of it: it is
// handed to the connection in memory only.
struct PgParams
{
    QString host; // a name, an address, or a Unix socket folder (starting with '/')
    int port = 5432;
    QString dbname;
    QString user;
    QString sslmode;     // empty: chosen by effectiveSslMode()
    QString sslrootcert; // the CA file that signs the server's certificate, if any
    int connectTimeoutSeconds = 10;
};

// Whether the host is this machine: a socket folder, localhost, 127.x or ::1.
bool isLocalHost(const QString &host);
// verify-full with a CA file, require for another machine, prefer for this one; an explicit
// mode is kept, but one that may not encrypt is refused for another machine (core::Error).
QString effectiveSslMode(const PgParams &params);

// A failure the server reported, with its SQLSTATE for callers that tell causes apart
// (40001 serialization, 23505 duplicate key, ...). Empty when the connection itself failed.
class PgError : public core::Error
{
public:
    PgError(core::ErrorCode code, const QString &text, QString sqlState)
        : core::Error(code, text), m_sqlState(std::move(sqlState))
    {}
    const QString &sqlState() const noexcept { return m_sqlState; }

private:
    QString m_sqlState;
};

// The rows of one statement, in text format.
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result *result);

    int rows() const;
    int columns() const;
    // -1 when there is no column of that name.
    int column(const QString &name) const;
    QString columnName(int column) const;
    bool isNull(int row, int column) const;
    // The value as the server wrote it in text format; empty for NULL.
    QString text(int row, int column) const;
    QByteArray utf8(int row, int column) const;
    // The same without a copy, valid while the result lives; empty for NULL.
    QByteArrayView view(int row, int column) const;
    qint64 integer(int row, int column) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    qint64 affected() const;

private:
    struct Clear
    {
        void operator()(pg_result *r) const;
    };
    std::shared_ptr<pg_result> m_result;
};

struct PgNotification
{
    QString channel;
    QString payload;
    int processId = 0; // the server process that sent it: our own for our own changes
};

// One connection to a PostgreSQL server through libpq. Values are always bound, never spliced
// into the SQL. Every failure throws core::Error (PgError for what the server refused) with an
// Italian text: WrongPassword when the server refused the password (or none was given where it
// asks one), Unreachable when it could not be reached or the connection broke. A server that
// lets this role or machine in on no terms (no pg_hba.conf line, 28000) is neither: typing the
// password again would not help.
class PgConnection
{
public:
    PgConnection(const PgParams &params, const QString &password);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // A parameter is $1, $2, ... in the SQL. A null QVariant is NULL; strings, numbers,
    // booleans, dates and date-times go as text. A text holding a NUL is refused.
    PgResult exec(const QString &sql, const QVariantList &params = {});
    // The same with values already in UTF-8 (std::nullopt-like: a null QByteArray is NULL).
    PgResult execUtf8(const QByteArray &sql, const QList<QByteArray> &params);

    // Notifications on the channel are kept from now on, and again after reset().
    void listen(const QString &channel);
    // What arrived since the last call, without waiting. A broken connection gives nothing and
    // isBroken() says so.
    QList<PgNotification> notifications();
    // For a QSocketNotifier: readable when a notification may have arrived. It changes after a
    // reset().
    int socket() const;
    // This connection's server process, as in PgNotification::processId.
    int serverProcessId() const;

    // The role's new password, sent as the server's salted verifier (never the password itself)
    // through ALTER ROLE, which takes no parameters. Throws PgError when the role may not.
    void changePassword(const QString &newPassword);

    bool isBroken() const;
    // Whether the connection runs over TLS.
    bool isEncrypted() const;
    // Connects again with the same parameters and password; throws like the constructor.
    void reset();
    bool inTransaction() const;
    // Inside a transaction in which a statement failed: its COMMIT would roll back.
    bool transactionFailed() const;

    const PgParams &params() const { return m_params; }
    // The SQL text of a name: "name" with its quotes doubled.
    static QString quoteIdentifier(const QString &name);
    // The SQL text of a string constant, for the few statements that take no parameters
    // (CREATE ROLE ... PASSWORD); right whatever standard_conforming_strings says.
    static QString quoteLiteral(const QString &value);

private:
    void finishConnect(bool resetting);
    [[noreturn]] void throwConnectionError() const;
    [[noreturn]] void throwResultError(pg_result *result) const;

    PgParams m_params;
    QByteArray m_password;
    QStringList m_channels;
    pg_conn *m_conn = nullptr;
};

// BEGIN on construction, COMMIT by commit(), ROLLBACK when it goes without a commit (also on a
// broken connection: then nothing happens, the server has rolled back by itself).
class PgTransaction
{
public:
    // isolation: empty for the server's default, or e.g. "REPEATABLE READ".
    explicit PgTransaction(PgConnection &connection, const QString &isolation = {});
    ~PgTransaction();
    PgTransaction(const PgTransaction &) = delete;
    PgTransaction &operator=(const PgTransaction &) = delete;
    void commit();

private:
    PgConnection &m_connection;
    bool m_open = true;
};

} // namespace db
