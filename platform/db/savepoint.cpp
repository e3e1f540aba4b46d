#include "platform/db/savepoint.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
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
    : Savepoint(connectedHandle(database), name)
{}

// Savepoints of the same name nest: RELEASE and ROLLBACK TO act on the innermost one.
Savepoint::Savepoint(sqlite3 *handle, const QByteArray &name)
    : m_handle(handle), m_name(quoteIdentifier(QString::fromLatin1(name)).toLatin1()),
      m_outermost(sqlite3_get_autocommit(handle) != 0)
{
    exec(m_handle, "SAVEPOINT "_L1 + QLatin1StringView(m_name));
    m_pending = true;
}

Savepoint::~Savepoint()
{
    if (!m_pending)
        return;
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
    exec(m_handle, "RELEASE "_L1 + QLatin1StringView(m_name));
    m_pending = false;
}

} // namespace db
