#pragma once

#include "platform/core/errorsink.h"
#include "platform/db/tablestate.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <vector>

namespace db {
class Table;
}

namespace dbw {

// Between one table and the controls bound to it: re-emits the table's notifications, is the
// sink the controls report to (passing each failure on to the window's), and lets code write
// what the controls hold but have not written yet before it moves or saves the table.
class DataSource final : public QObject, public core::ErrorSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataSource)

public:
    // Neither is owned. The table may go first; the sink must outlive the data source.
    explicit DataSource(core::ErrorSink &errors, db::Table *table = nullptr,
                        QObject *parent = nullptr);
    ~DataSource() override;

    db::Table *table() const;
    void setTable(db::Table *table);
    bool isOpen() const;

    // Hands a failure to the sink given at construction.
    void report(std::exception_ptr failure) noexcept override;
    // Runs body through core::guard; what it throws goes to report(). True when body ran to its
    // end.
    bool guard(const std::function<void()> &body) noexcept { return core::guard(*this, body); }

    // Writes into the table what controls hold but write only on leaving (a typed date, the
    // cell being edited in a grid). When a control refuses its text it reports why itself,
    // keeps the text, and this throws core::Abort so that the caller's move or save stops.
    void updateRecord();
    // A writer returns false when it refused its text (after reporting). The registration
    // ends with the owner or with removeRecordWriter().
    void addRecordWriter(QObject *owner, std::function<bool()> writer);
    void removeRecordWriter(QObject *owner);

signals:
    void tableChanged();
    void stateChanged(db::TableState state);
    // The cursor moved or the current row's values were replaced: controls show it again.
    void currentChanged();
    // One field of the edit buffer changed (-1: several).
    void fieldChanged(int field);
    // Rows came or went: open, close, reset, a row inserted or removed.
    void viewChanged();
    void rowChanged(int viewRow);

private:
    struct Writer
    {
        QPointer<QObject> owner;
        std::function<bool()> write;
    };

    QPointer<db::Table> m_table;
    QList<QMetaObject::Connection> m_connections;
    core::ErrorSink &m_errors;
    std::vector<Writer> m_writers;
};

} // namespace dbw
