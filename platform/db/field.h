#pragma once

#include <QString>
#include <QVector>

namespace db {

enum class FieldKind {
    AutoNumber, // integer assigned by the engine when a row is first saved; never written
    Integer,    // a whole number (the engine stores it as a 64-bit integer)
    Text,       // text of at most `size` characters
    LongText,   // text without a fixed limit
    DateTime,   // date with time of day, stored as ISO text
    Boolean,    // only for calculated fields here
};

struct FieldDef
{
    QString name;
    FieldKind kind = FieldKind::Text;
    int size = 0;            // characters, for Text
    bool calculated = false; // computed for every row read, never stored
    // The smallest and largest values an Integer field accepts.
    qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 maxValue = std::numeric_limits<qint64>::max();
};

using FieldDefs = QVector<FieldDef>;

} // namespace db
