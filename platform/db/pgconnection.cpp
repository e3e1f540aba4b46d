/*
 * Opens and drives a libpq connection and turns its failures into core::Error or PgError with
 * Italian texts. The constructor and reset() both connect through finishConnect(), which waits for
 * the server against a deadline; statements go through execUtf8(), where exec() first turns its
 * values into text. A failed statement ends in throwResultError(), a refused connect in
 * throwConnectionError(), and both pick the error from the SQLSTATE and libpq's own state.
 * PgResult shares its rows with its copies, and a PgTransaction needs its connection to outlive
 * it. Channels given to listen() are remembered, since a new server session knows none of them.
 */
#include "platform/db/pgconnection.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

namespace db {

namespace {

const QString unreachable = u"Il server dell'archivio non è raggiungibile."_s;

// The server's SQLSTATE in a message written with PQERRORS_VERBOSE ("FATAL:  28P01: ...").
const QRegularExpression &verboseCode()
{
    // Group 1 is the severity, group 2 the SQLSTATE: "FATAL:  28P01: " gives FATAL and 28P01.
    // plainMessage() keeps the first, throwConnectionError() reads the second.
    static const QRegularExpression re(u"(ERROR|FATAL|PANIC):  ([0-9A-Z]{5}): "_s);
    return re;
}

// libpq's message without the parts only a developer of the server reads.
QString plainMessage(const char *raw)
{
    QString text = QString::fromUtf8(raw).trimmed();
    // Drops the code but keeps the severity: "FATAL:  28P01: refused" becomes "FATAL:  refused",
    // and simplified() then leaves a single space.
    text.replace(verboseCode(), u"\\1:  "_s);
    static const QRegularExpression location(u"\\n?LOCATION:[^\\n]*"_s);
    // Must come before simplified(): the pattern runs to the end of the line, and once the line
    // breaks are spaces it would swallow whatever follows.
    text.remove(location);
    return text.simplified();
}

// An empty state is not a connection state; throwConnectionError() tests for it apart.
bool isConnectionState(const QString &state)
{
    // 08: connection exception; 57P01-57P03: the server shuts down or is starting.
    return state.startsWith(u"08"_s) || state == u"57P01"_s || state == u"57P02"_s
           || state == u"57P03"_s;
}

// The text form of a parameter. Only a null QVariant gives a null QByteArray, which execUtf8()
// sends as NULL; in Qt 6 a QVariant holding a null QString is not null itself, so it comes out as
// an empty text.
QByteArray valueText(const QVariant &value)
{
    if (value.isNull())
        return {};
    QByteArray text;
    switch (value.typeId()) {
    case QMetaType::Bool:
        text = value.toBool() ? "true" : "false";
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits bring any double back unchanged, at the price of longer texts: 0.1
        // goes as 0.10000000000000001. The decimal point does not depend on the locale.
        text = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QDate:
        text = value.toDate().toString(Qt::ISODate).toUtf8();
        break;
    case QMetaType::QDateTime:
        text = value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
        break;
    case QMetaType::QByteArray:
        text = value.toByteArray();
        break;
    default:
        text = value.toString().toUtf8();
        break;
    }
    // Not null: an empty text is '' for the server, not NULL.
    if (text.isNull())
        text = QByteArray("", 0);
    return text;
}

} // namespace

// Decides whether effectiveSslMode() may let a connection go unencrypted, so a host that is not
// recognized counts as another machine.
bool isLocalHost(const QString &host)
{
    // libpq takes a list of hosts: local only when every one of them is.
    if (host.contains(u','))
        return std::ranges::all_of(host.split(u','),
                                   [](const QString &one) { return isLocalHost(one.trimmed()); });
    // An empty host is local because libpq then uses its default socket folder or localhost. This
    // also holds for an empty entry in a list.
    if (host.isEmpty() || host.startsWith(u'/')
        || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    // Characters outside Latin-1 become '?', which no address contains, so such a name fails both
    // parses below. Names are not resolved here: one that merely points to this machine is not
    // local.
    const QByteArray name = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, name.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

QString effectiveSslMode(const PgParams &params)
{
    const QString mode = params.sslmode.trimmed().toLower();
    if (mode.isEmpty()) {
        // A CA file asks for the strictest mode even on this machine; the host is looked at only
        // without one.
        if (!params.sslrootcert.isEmpty())
            return u"verify-full"_s;
        return isLocalHost(params.host) ? u"prefer"_s : u"require"_s;
    }
    // Ordered from weakest to strongest: the check below compares positions, so a mode in the
    // wrong place would change what is accepted for another machine.
    static const QStringList known{u"disable"_s, u"allow"_s,     u"prefer"_s,
                                   u"require"_s, u"verify-ca"_s, u"verify-full"_s};
    if (!known.contains(mode))
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   Modo di cifratura del collegamento sconosciuto: %1.   "_s.arg(mode));
    // For another machine "prefer" (position 2) is refused, being before "require" (3), while
    // "verify-ca" (4) passes.
    if (!isLocalHost(params.host) && known.indexOf(mode) < known.indexOf(u"require"_s))
        throw core::Error(
            core::ErrorCode::InvalidValue,
            u"   Il collegamento a un server di un'altra macchina deve essere cifrato "
            "(sslmode require, verify-ca o verify-full).   "_s);
    return mode;
}

// Runs when the last copy of a PgResult goes. PQclear() accepts a null pointer.
void PgResult::Clear::operator()(pg_result *r) const
{
    PQclear(r);
}

// Takes ownership of the result: the caller must not clear it. Without one, the object acts as a
// result with no rows and no columns.
PgResult::PgResult(pg_result *result) : m_result(result, Clear{}) {}

int PgResult::rows() const
{
    return m_result ? PQntuples(m_result.get()) : 0;
}

int PgResult::columns() const
{
    return m_result ? PQnfields(m_result.get()) : 0;
}

int PgResult::column(const QString &name) const
{
    if (!m_result)
        return -1;
    // PQfnumber folds unquoted names to lower case; the names are compared as they stand.
    for (int c = 0, n = columns(); c < n; ++c)
        if (QString::fromUtf8(PQfname(m_result.get(), c)) == name)
            return c;
    return -1;
}

QString PgResult::columnName(int column) const
{
    return m_result ? QString::fromUtf8(PQfname(m_result.get(), column)) : QString();
}

bool PgResult::isNull(int row, int column) const
{
    return !m_result || PQgetisnull(m_result.get(), row, column) != 0;
}

QString PgResult::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    // The length comes from libpq, so the text is not searched for its end.
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column),
                             PQgetlength(m_result.get(), row, column));
}

QByteArray PgResult::utf8(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArray(PQgetvalue(m_result.get(), row, column),
                      PQgetlength(m_result.get(), row, column));
}

// Points into libpq's own memory, so it must not outlive the last copy of this result. For NULL
// libpq gives an empty value of length 0; isNull() tells it from an empty text.
QByteArrayView PgResult::view(int row, int column) const
{
    return QByteArrayView(PQgetvalue(m_result.get(), row, column),
                          PQgetlength(m_result.get(), row, column));
}

qint64 PgResult::integer(int row, int column) const
{
    if (isNull(row, column))
        return 0;
    // Parsed in place, without a copy. A text that is not a whole 64-bit number, such as "12.5",
    // gives 0, the same as NULL.
    return QByteArray::fromRawData(PQgetvalue(m_result.get(), row, column),
                                   PQgetlength(m_result.get(), row, column))
        .toLongLong();
}

qint64 PgResult::affected() const
{
    // libpq gives the count as text, and an empty one for statements that have none, such as
    // BEGIN; that reads as 0.
    return m_result ? QByteArray(PQcmdTuples(m_result.get())).toLongLong() : 0;
}

PgConnection::PgConnection(const PgParams &params, const QString &password)
    : m_params(params), m_password(password.toUtf8())
{
    // libpq takes the password as a C string, so a NUL would silently cut it short.
    if (m_password.contains('\0'))
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   La password contiene un carattere non ammesso.   "_s);
    // These arrays own the bytes that the pointers in values refer to, so they must live until
    // PQconnectStartParams() returns; libpq keeps its own copies.
    const QByteArray host = params.host.toUtf8();
    const QByteArray port = QByteArray::number(params.port);
    const QByteArray dbname = params.dbname.toUtf8();
    const QByteArray user = params.user.toUtf8();
    const QByteArray sslmode = effectiveSslMode(params).toUtf8();
    const QByteArray sslrootcert = params.sslrootcert.toUtf8();
    // At least one second, since libpq reads 0 as no limit. finishConnect() applies the same floor
    // to its own deadline, because the polling interface leaves the timeout to the caller.
    const QByteArray timeout = QByteArray::number(qMax(1, params.connectTimeoutSeconds));
    // Every key is given, so libpq takes none of them from the environment; the values are
    // never parsed as a connection string (expand_dbname 0).
    std::vector<const char *> keys{"host",
                                   "port",
                                   "dbname",
                                   "user",
                                   "password",
                                   "sslmode",
                                   "connect_timeout",
                                   "client_encoding",
                                   "application_name",
                                   "keepalives",
                                   "keepalives_idle",
                                   "keepalives_interval",
                                   "keepalives_count"};
    // Matched to keys by position: an entry added to one list needs its partner at the same place
    // in the other. The keepalive values let a silent TCP peer be given up after about 30 + 3 * 10
    // = 60 seconds.
    std::vector<const char *> values{host.constData(),
                                     port.constData(),
                                     dbname.constData(),
                                     user.constData(),
                                     m_password.constData(),
                                     sslmode.constData(),
                                     timeout.constData(),
                                     "UTF8",
                                     "quirella",
                                     "1",
                                     "30",
                                     "10",
                                     "3"};
    if (!sslrootcert.isEmpty()) {
        keys.push_back("sslrootcert");
        values.push_back(sslrootcert.constData());
    }
    // libpq finds the end of both lists by the null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!m_conn)
        throw std::bad_alloc();
    finishConnect(false);
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

// Blocks until the connection is ready or throws. With resetting, the same PGconn is started again
// with the parameters it already holds; otherwise the constructor has just started it.
void PgConnection::finishConnect(bool resetting)
{
    // Verbose while connecting: the only way libpq shows the SQLSTATE of a refused login.
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    if (resetting && PQresetStart(m_conn) == 0)
        throwConnectionError();
    if (PQstatus(m_conn) == CONNECTION_BAD)
        throwConnectionError();
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole attempt, on a clock that changes of the system time do not move.
    const auto deadline =
        Clock::now() + std::chrono::seconds(qMax(1, m_params.connectTimeoutSeconds));
    // libpq asks callers to behave as if the last poll had said "writing" before the first
    // PQconnectPoll().
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED)
            throwConnectionError();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw core::Error(
                core::ErrorCode::Unreachable,
                core::withDetail(unreachable, u"Il server non ha risposto in tempo."_s));
        // The socket is asked for on each turn, because libpq may change it during the attempt,
        // for instance when it goes on to another address.
        pollfd wait{PQsocket(m_conn), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno != EINTR)
            throwConnectionError();
        // After a timeout or an interrupting signal the state stays as it was, and the next turn
        // works out the time left.
        if (ready > 0)
            state = PQconnectPoll(m_conn);
    }
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
}

void PgConnection::throwConnectionError() const
{
    const char *raw = PQerrorMessage(m_conn);
    const auto code = verboseCode().match(QString::fromUtf8(raw));
    const QString state = code.hasMatch() ? code.captured(2) : QString();
    const QString detail = plainMessage(raw);
    // No password given where the server asks one is a wrong password too.
    if (state == u"28P01"_s || PQconnectionNeedsPassword(m_conn))
        throw PgError(core::ErrorCode::WrongPassword, u"   Password errata.   "_s, state);
    // No SQLSTATE means that the failure did not come as a server's coded answer, for instance
    // when nothing listens on the port. Other codes, such as 28000, fall through to the generic
    // refusal.
    if (state.isEmpty() || isConnectionState(state))
        throw PgError(core::ErrorCode::Unreachable, core::withDetail(unreachable, detail), state);
    throw PgError(
        core::ErrorCode::Generic,
        core::withDetail(u"Il server dell'archivio ha rifiutato il collegamento."_s, detail),
        state);
}

// Takes ownership of the result, which may be null when libpq could not make one; the connection's
// message then serves as the detail.
void PgConnection::throwResultError(pg_result *result) const
{
    const QString state =
        result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
    QString detail =
        result ? QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (detail.isEmpty())
        detail = plainMessage(PQerrorMessage(m_conn));
    // State and detail are copies by now, so the result can go before either throw.
    PQclear(result);
    if (PQstatus(m_conn) != CONNECTION_OK || isConnectionState(state))
        throw PgError(core::ErrorCode::Unreachable, core::withDetail(unreachable, detail), state);
    throw PgError(core::ErrorCode::Generic,
                  core::withDetail(u"Il server dell'archivio ha rifiutato l'operazione."_s, detail),
                  state);
}

PgResult PgConnection::exec(const QString &sql, const QVariantList &params)
{
    QList<QByteArray> texts;
    texts.reserve(params.size());
    for (const QVariant &value : params)
        texts.append(valueText(value));
    return execUtf8(sql.toUtf8(), texts);
}

PgResult PgConnection::execUtf8(const QByteArray &sql, const QList<QByteArray> &params)
{
    // Holds pointers into params, which must stay unchanged until the statement has run. Text
    // parameters go to libpq as C strings, so a NUL would cut them short.
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const QByteArray &value : params) {
        if (value.contains('\0'))
            throw core::Error(core::ErrorCode::InvalidValue,
                              u"   Il testo contiene un carattere nullo, che l'archivio non può "
                              "conservare.   "_s);
        values.push_back(value.isNull() ? nullptr : value.constData());
    }
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw core::Error(core::ErrorCode::Unreachable,
                          core::withDetail(unreachable, u"Il collegamento si è interrotto."_s));
    // Without parameters a script of several statements may run (the schema's).
    pg_result *result = params.isEmpty()
                            ? PQexec(m_conn, sql.constData())
                            : PQexecParams(m_conn, sql.constData(), int(values.size()), nullptr,
                                           values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // Any other status counts as a failure, including those that start a COPY.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        throwResultError(result);
    return PgResult(result);
}

void PgConnection::listen(const QString &channel)
{
    exec(u"LISTEN "_s + quoteIdentifier(channel));
    // Remembered only once the server has accepted it, and once per channel, so that reset()
    // repeats each LISTEN a single time.
    if (!m_channels.contains(channel))
        m_channels.append(channel);
}

QList<PgNotification> PgConnection::notifications()
{
    QList<PgNotification> arrived;
    if (PQstatus(m_conn) != CONNECTION_OK || PQconsumeInput(m_conn) == 0)
        return arrived;
    // Each notification belongs to the caller once PQnotifies() returns it: its texts are copied,
    // then it is freed.
    while (PGnotify *n = PQnotifies(m_conn)) {
        arrived.append({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra), n->be_pid});
        PQfreemem(n);
    }
    return arrived;
}

int PgConnection::socket() const
{
    return PQsocket(m_conn);
}

int PgConnection::serverProcessId() const
{
    return PQbackendPID(m_conn);
}

void PgConnection::changePassword(const QString &newPassword)
{
    const QByteArray secret = newPassword.toUtf8();
    if (secret.contains('\0') || secret.isEmpty())
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   La password del server non può essere vuota né contenere un "
                          u"carattere nullo.   "_s);
    // The server's own algorithm (scram-sha-256 on current servers); the verifier is all that
    // travels and all that a statement log could show.
    char *verifier = PQencryptPasswordConn(m_conn, secret.constData(), PQuser(m_conn), nullptr);
    if (!verifier)
        throwConnectionError();
    char *literal = PQescapeLiteral(m_conn, verifier, std::strlen(verifier));
    PQfreemem(verifier);
    if (!literal)
        throwConnectionError();
    // The literal already carries its quotes. It is copied and freed before the statement runs, so
    // a refusal that throws leaves nothing of libpq's behind.
    const QByteArray sql = "ALTER ROLE CURRENT_USER PASSWORD " + QByteArray(literal);
    PQfreemem(literal);
    execUtf8(sql, {});
    m_password = secret;
}

// Tells what libpq has noticed so far: a link that dropped silently still looks whole until the
// next exchange.
bool PgConnection::isBroken() const
{
    return PQstatus(m_conn) != CONNECTION_OK;
}

bool PgConnection::isEncrypted() const
{
    return PQsslInUse(m_conn) != 0;
}

void PgConnection::reset()
{
    // This is a new server session, with another socket and process id; its LISTENs have to be
    // made again.
    finishConnect(true);
    for (const QString &channel : std::as_const(m_channels))
        exec(u"LISTEN "_s + quoteIdentifier(channel));
}

bool PgConnection::inTransaction() const
{
    const PGTransactionStatusType s = PQtransactionStatus(m_conn);
    // A statement still running counts too. On a broken connection libpq reports an unknown state,
    // which gives false.
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

bool PgConnection::transactionFailed() const
{
    return PQtransactionStatus(m_conn) == PQTRANS_INERROR;
}

QString PgConnection::quoteIdentifier(const QString &name)
{
    if (name.contains(QChar(0)))
        throw core::Error(core::ErrorCode::InvalidValue, u"   Nome non ammesso.   "_s);
    QString quoted = name;
    // The name a"b becomes "a""b". Quoted, a name also keeps its upper-case letters.
    quoted.replace(u'"', u"\"\""_s);
    return u'"' + quoted + u'"';
}

QString PgConnection::quoteLiteral(const QString &value)
{
    if (value.contains(QChar(0)))
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   Il testo contiene un carattere nullo.   "_s);
    QString quoted = value;
    quoted.replace(u'\'', u"''"_s);
    // Without a backslash the plain form reads the same under either setting: it's becomes
    // 'it''s'.
    if (!quoted.contains(u'\\'))
        return u'\'' + quoted + u'\'';
    // The E form always treats a backslash as an escape, so each is doubled: a\b becomes E'a\\b'.
    quoted.replace(u'\\', u"\\\\"_s);
    return u"E'"_s + quoted + u'\'';
}

PgTransaction::PgTransaction(PgConnection &connection, const QString &isolation)
    : m_connection(connection)
{
    static const QStringList levels{u"READ COMMITTED"_s, u"REPEATABLE READ"_s, u"SERIALIZABLE"_s};
    // The level is joined into the SQL text, so only these exact spellings get through.
    if (!isolation.isEmpty() && !levels.contains(isolation))
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Livello di isolamento sconosciuto.   "_s);
    m_connection.exec(isolation.isEmpty() ? u"BEGIN"_s : u"BEGIN ISOLATION LEVEL "_s + isolation);
}

PgTransaction::~PgTransaction()
{
    // A destructor must not throw, so a failing ROLLBACK is swallowed below.
    if (!m_open || m_connection.isBroken())
        return;
    try {
        m_connection.exec(u"ROLLBACK"_s);
    } catch (...) {
        // The connection broke meanwhile: the server rolls back an interrupted transaction.
    }
}

void PgTransaction::commit()
{
    // Cleared before the statement: a COMMIT that the server refuses has ended the transaction as
    // well, so the destructor has nothing left to roll back.
    m_open = false;
    m_connection.exec(u"COMMIT"_s);
}

} // namespace db
