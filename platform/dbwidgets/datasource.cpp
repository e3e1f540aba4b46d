/*
 * Relays one table's signals to the bound controls and gathers their unwritten input on demand.
 * setTable() moves the relay from one table to the next and announces the change; updateRecord()
 * runs the writers that controls registered. Both the table and the writers' owners are held by
 * QPointer, so either may be destroyed first.
 */
#include "platform/dbwidgets/datasource.h"

#include "platform/core/error.h"
#include "platform/db/table.h"

namespace dbw {

DataSource::DataSource(core::ErrorSink &errors, db::Table *table, QObject *parent)
    : QObject(parent), m_errors(errors)
{
    setTable(table);
}

DataSource::~DataSource() = default;

db::Table *DataSource::table() const
{
    return m_table;
}

bool DataSource::isOpen() const
{
    return m_table && m_table->isOpen();
}

void DataSource::setTable(db::Table *table)
{
    // With the same table again, or null while there is none, no signal goes out.
    if (table == m_table)
        return;
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_table = table;
    if (table) {
        m_connections << connect(table, &db::Table::stateChanged, this, &DataSource::stateChanged)
                      << connect(table, &db::Table::currentChanged, this,
                                 &DataSource::currentChanged)
                      << connect(table, &db::Table::fieldChanged, this, &DataSource::fieldChanged)
                      << connect(table, &db::Table::rowChanged, this, &DataSource::rowChanged)
                      << connect(table, &db::Table::viewReset, this, &DataSource::viewChanged)
                      << connect(table, &db::Table::rowInserted, this, &DataSource::viewChanged)
                      << connect(table, &db::Table::rowRemoved, this, &DataSource::viewChanged)
                      << connect(table, &db::Table::rowsAppended, this, &DataSource::viewChanged)
                      << connect(table, &QObject::destroyed, this, [this] {
                             // Qt clears QPointers before it emits destroyed(), so table() is
                             // already null when the controls hear these signals and they show an
                             // empty state.
                             m_connections.clear();
                             emit tableChanged();
                             emit viewChanged();
                             emit currentChanged();
                         });
    }
    emit tableChanged();
    emit viewChanged();
    emit currentChanged();
}

void DataSource::report(std::exception_ptr failure) noexcept
{
    if (failure)
        m_errors.report(std::move(failure));
}

void DataSource::updateRecord()
{
    // A writer may register or go while the others run: work on a copy.
    const auto writers = m_writers;
    bool ok = true;
    // A refusal does not end the loop: if the second of three writers refuses, the third still
    // writes, and only then is Abort thrown. The owner is tested at its turn, as an earlier writer
    // may have destroyed it.
    for (const Writer &w : writers)
        if (w.owner && !w.write())
            ok = false;
    std::erase_if(m_writers, [](const Writer &w) { return !w.owner; });
    if (!ok)
        throw core::Abort();
}

void DataSource::addRecordWriter(QObject *owner, std::function<bool()> writer)
{
    // One writer per owner: registering again replaces the former one.
    removeRecordWriter(owner);
    m_writers.push_back({owner, std::move(writer)});
}

void DataSource::removeRecordWriter(QObject *owner)
{
    std::erase_if(m_writers, [owner](const Writer &w) { return !w.owner || w.owner == owner; });
}

} // namespace dbw
