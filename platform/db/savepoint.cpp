#include "platform/db/savepoint.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/pgconnection.h"
#include "platform/db/sqlite.h"

using namespace Qt::StringLiterals;

namespace db {
namespace {

sqlite3 *connectedHandle(const Database &database)
{
    if (!database.connected())
        throw core::Error(core::ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
    return database.handle();
}

} // namespace

Savepoint::Savepoint(Database &database, const QByteArray &name)
{
    database.beforeWrite();
    if (!database.isServer()) {
        m_handle = connectedHandle(database);
        begin(name);
        return;
    }
    if (!database.connected())
        throw core::Error(core::ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
    m_server = &database.serverConnection();
    m_name = PgConnection::quoteIdentifier(QString::fromLatin1(name)).toLatin1();
    m_outermost = !m_server->inTransaction();
    m_server->exec(m_outermost ? u"BEGIN"_s : u"SAVEPOINT "_s + QString::fromLatin1(m_name));
    m_pending = true;
}

// Savepoints of the same name nest: RELEASE and ROLLBACK TO act on the innermost one.
Savepoint::Savepoint(sqlite3 *handle, const QByteArray &name) : m_handle(handle)
{
    begin(name);
}

void Savepoint::begin(const QByteArray &name)
{
    m_name = quoteIdentifier(QString::fromLatin1(name)).toLatin1();
    m_outermost = sqlite3_get_autocommit(m_handle) != 0;
    exec(m_handle, "SAVEPOINT "_L1 + QLatin1StringView(m_name));
    m_pending = true;
}

Savepoint::~Savepoint()
{
    if (!m_pending)
        return;
    if (m_server) {
        // A broken connection has lost the transaction already: the server rolled it back.
        if (m_server->isBroken())
            return;
        try {
            if (m_outermost) {
                m_server->exec(u"ROLLBACK"_s);
            } else {
                m_server->exec(u"ROLLBACK TO SAVEPOINT "_s + QString::fromLatin1(m_name));
                m_server->exec(u"RELEASE SAVEPOINT "_s + QString::fromLatin1(m_name));
            }
        } catch (...) {
            // The connection broke on the way: the server ends the transaction by itself.
        }
        return;
    }
    // The one that began the transaction ends it whole: its RELEASE would be a commit, which
    // fails again while another program reads. An inner one undoes its part (ROLLBACK TO
    // leaves it open) and ends (RELEASE). Either fails harmlessly when the engine has already
    // rolled the whole transaction back (a full disk, say).
    if (m_outermost) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_exec(m_handle, ("ROLLBACK TO " + m_name).constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(m_handle, ("RELEASE " + m_name).constData(), nullptr, nullptr, nullptr);
}

void Savepoint::commit()
{
    if (!m_pending)
        return;
    if (m_server) {
        // A transaction in which a statement failed ends in a rollback however it is ended.
        if (m_server->transactionFailed())
            throw core::Error(
                core::ErrorCode::Generic,
                u"   Il server ha annullato le modifiche: non sono state salvate.   "_s);
        m_server->exec(m_outermost ? u"COMMIT"_s
                                   : u"RELEASE SAVEPOINT "_s + QString::fromLatin1(m_name));
        m_pending = false;
        return;
    }
    exec(m_handle, "RELEASE "_L1 + QLatin1StringView(m_name));
    m_pending = false;
}

} // namespace db
