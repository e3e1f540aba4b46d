// The database connection to a card file on the office's server: the check that the database
// is a complete card file, the changes of other desks heard through LISTEN, and connecting
// again after the server went away.

#include "platform/db/database.h"

#include "platform/core/error.h"
#include "platform/db/pgconnection.h"

#include <QSocketNotifier>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace db {

namespace {

constexpr auto ChangesChannel = "quirella_modifiche";

} // namespace

void Database::setServer(const PgParams &params)
{
    requireDisconnected();
    m_serverParams = std::make_unique<PgParams>(params);
}

void Database::connectServer()
{
    auto server = std::make_unique<PgConnection>(*m_serverParams, m_password);
    // A transfer writes this row last, in its own transaction: without it the tables may be
    // half-copied, and are no card file.
    bool complete = false;
    try {
        complete = server->exec(u"SELECT count(*) FROM quirella_schedario"_s).integer(0, 0) > 0;
    } catch (const PgError &e) {
        if (e.code() == core::ErrorCode::Unreachable)
            throw;
    }
    if (!complete)
        throw core::Error(
            core::ErrorCode::Schema,
            u"   Il database %1 del server non è uno schedario completo: il "
            u"trasferimento non è stato fatto o non è terminato.   "_s.arg(m_serverParams->dbname));
    server->exec(u"SET DateStyle = ISO, YMD"_s);
    server->listen(QString::fromLatin1(ChangesChannel));
    m_server = std::move(server);
    watchServer();
}

void Database::unwatchServer()
{
    // It may be the notifier whose signal is being handled.
    if (m_serverWatch) {
        m_serverWatch->setEnabled(false);
        m_serverWatch->disconnect(this);
        m_serverWatch->deleteLater();
        m_serverWatch = nullptr;
    }
}

void Database::dropServer()
{
    unwatchServer();
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    m_server.reset();
}

void Database::watchServer()
{
    unwatchServer();
    m_serverWatch = new QSocketNotifier(qintptr(m_server->socket()), QSocketNotifier::Read, this);
    connect(m_serverWatch, &QSocketNotifier::activated, this, &Database::serverReadable);
}

void Database::serverReadable()
{
    // What arrives while a change is read (the statements of the rows read again take in the
    // socket's bytes) waits in the connection, and the socket would not tell of it again.
    for (;;) {
        if (!m_server)
            return;
        const int self = m_server->serverProcessId();
        const QList<PgNotification> arrived = m_server->notifications();
        if (m_server->isBroken()) {
            // The server went away: the socket would stay readable. Connect again now and then.
            m_serverWatch->setEnabled(false);
            if (!m_reconnectTimer) {
                m_reconnectTimer = new QTimer(this);
                m_reconnectTimer->setInterval(2000);
                connect(m_reconnectTimer, &QTimer::timeout, this, &Database::tryReconnect);
            }
            m_reconnectTimer->start();
            return;
        }
        if (arrived.isEmpty())
            return;
        for (const PgNotification &n : arrived) {
            // Our own saves are in the tables already.
            if (n.processId == self || n.channel != QLatin1StringView(ChangesChannel))
                continue;
            const QStringList parts = n.payload.split(u' ');
            if (parts.size() != 3 || parts[1].size() != 1)
                continue;
            bool ok = false;
            const qint64 rowid = parts[2].toLongLong(&ok);
            const char change = parts[1][0].toLatin1();
            if (ok && (change == 'I' || change == 'U' || change == 'D'))
                emit rowChangedElsewhere(parts[0], change, rowid);
        }
    }
}

void Database::tryReconnect()
{
    if (!m_server) {
        if (m_reconnectTimer)
            m_reconnectTimer->stop();
        return;
    }
    try {
        serverConnection();
    } catch (const core::Error &) {
        // Still away: tried again at the next tick, or at the next save. A refused password
        // stopped the ticks: the next save tells the user.
    }
}

PgConnection &Database::serverConnection()
{
    if (!m_server)
        throw core::Error(core::ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
    if (m_server->isBroken()) {
        try {
            m_server->reset();
        } catch (const core::Error &e) {
            if (e.code() != core::ErrorCode::WrongPassword)
                throw;
            // Changed from another desk meanwhile: trying the old one again is no use.
            if (m_reconnectTimer)
                m_reconnectTimer->stop();
            throw core::Error(core::ErrorCode::WrongPassword,
                              u"   Il server non accetta più la password con cui il programma è "
                              u"stato aperto: forse è stata cambiata da un'altra postazione. "
                              u"Chiudete il programma e riapritelo con la password nuova.   "_s);
        }
        m_server->exec(u"SET DateStyle = ISO, YMD"_s);
        watchServer();
        if (m_reconnectTimer)
            m_reconnectTimer->stop();
        emit reconnected();
    }
    return *m_server;
}

void Database::changeServerPassword(const QString &newPassword)
{
    PgConnection &server = serverConnection();
    try {
        server.changePassword(newPassword);
    } catch (const PgError &e) {
        if (e.sqlState() == u"42501"_s)
            throw core::Error(core::ErrorCode::Generic,
                              u"   Il server non permette a questo utente di cambiare la propria "
                              u"password: chiedete all'amministratore del server.   "_s);
        throw;
    }
    m_password = newPassword;
}

} // namespace db
