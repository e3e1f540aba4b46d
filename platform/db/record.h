#pragma once

#include "platform/db/row.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace db {

class Table;

// A read-only view of one row handed to the filter and calculated-field callbacks, and the
// way those callbacks set calculated values.
class Record
{
public:
    Record(const Table &table, Row &row) : m_table(table), m_row(row) {}
    const Table &table() const { return m_table; }
    bool isNull(int field) const;
    QByteArrayView utf8(int field) const;
    QVariant value(int field) const;
    QString text(int field) const;
    QDateTime dateTime(int field) const;
    void setCalculated(int field, const QVariant &value);
    qint64 rowid() const { return m_row.rowid; }
    quint32 version() const { return m_row.version; }
    const Row &row() const { return m_row; }

private:
    const Table &m_table;
    Row &m_row;
};

} // namespace db
