#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cardsin {

struct CsvSettings
{
    QChar separator = u';';
    // QChar() for a file whose fields are never quoted.
    QChar quote = u'"';
    bool header = true;
};

// A record of the file: its cells and the line of the file it begins on.
struct CsvRecord
{
    QStringList cells;
    int line = 0;
};

// The longest record read, in characters: a longer one is refused, not read into memory.
inline constexpr qsizetype MaxRecordChars = qsizetype(1) << 20;

// The separator (the one among ; , tab | that splits the first lines into the same number of
// cells, the most of them), the quote and whether the first line is a header (it names at
// least one card field). Never throws.
CsvSettings detectCsv(const QString &text);

// The records of the text, at most maxRecords of them (all with -1). Line breaks inside quotes
// stay in the cell (as LF); a quote in a quoted cell is doubled. Lines that hold only
// separators or blanks are left out. Throws core::Error (InvalidValue) naming the line for a
// quote opened and never closed and for a record longer than MaxRecordChars.
QList<CsvRecord> parseCsv(QStringView text, const CsvSettings &settings, int maxRecords = -1);

} // namespace cardsin
