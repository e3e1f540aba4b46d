/*
 * Gives callbacks one row's fields: null bits and stored bytes straight from the row, decoded
 * values and display text through the table's definitions. Calculated values are written into the
 * row's own array, at the field's ordinal.
 */
#include "platform/db/record.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

using namespace Qt::StringLiterals;

namespace db {

bool Record::isNull(int field) const
{
    // The encoder sets the null bit of every calculated field, so only the decoded value tells
    // here.
    if (m_table.fields()[field].calculated)
        return !m_table.decode(m_row, field).isValid();
    return m_row.isNull(field);
}

QByteArrayView Record::utf8(int field) const
{
    return m_row.bytes(field);
}

QVariant Record::value(int field) const
{
    return m_table.decode(m_row, field);
}

QString Record::text(int field) const
{
    return m_table.displayText(m_row, field);
}

QDateTime Record::dateTime(int field) const
{
    return m_row.isNull(field) ? QDateTime() : fromStorage(m_row.bytes(field));
}

void Record::setCalculated(int field, const QVariant &value)
{
    const int ordinal = m_table.calcOrdinal(field);
    if (ordinal < 0 || quint32(ordinal) >= m_row.calcCount)
        throw core::Error(
            core::ErrorCode::InvalidState,
            u"   Il campo %1 non è calcolato.   "_s.arg(m_table.fields()[field].name));
    m_row.calc[size_t(ordinal)] = value;
}

} // namespace db
