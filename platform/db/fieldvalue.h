#pragma once

// The values of a field: what is stored for a value set by a program, what a stored text
// gives back, and the checks on the way. Internal to platform/db.

#include "platform/db/field.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>

namespace db {

// A field's value as the archive holds it: UTF-8 text, or NULL.
struct StoredValue
{
    QByteArray bytes;
    bool null = false;
};

// What setValue() stores for a value. A null QVariant or an empty text is NULL; an Integer
// takes whole numbers of its range, a DateTime a date, a date with time or their stored text.
// Throws core::Error(InvalidValue) for what the field does not take.
StoredValue toStored(const FieldDef &field, const QVariant &value);
// The value of a stored field that is not NULL, as value() gives it.
QVariant fromStored(const FieldDef &field, QByteArrayView bytes);
// Throws core::Error(FieldTooLong) when a Text field's text has more characters than its size.
void checkLength(const FieldDef &field, QByteArrayView bytes);

// A stored integer: the whole text is a number of 64 bits.
bool isWholeNumber(QByteArrayView bytes);
// The number at the start of the text, 0 when there is none.
qint64 parseInt(QByteArrayView bytes);

} // namespace db
