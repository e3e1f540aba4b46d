/*
 * Guesses how a delimited text is laid out and splits it into records. detectCsv examines the
 * start of the text, picks a quote and then a separator, runs parseCsv for one record with them,
 * and asks the column matching whether that record reads like a header. parseCsv is a single
 * forward scan that keeps nothing between calls. It throws core::Error on an overlong record or an
 * unclosed quote, so a caller gets the complete list or none.
 */
#include "cardsin/csvreader.h"

#include "cardsin/columnmatch.h"
#include "platform/core/error.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace cardsin {

namespace {

[[noreturn]] void tooLong(int line)
{
    throw core::Error(core::ErrorCode::InvalidValue,
                      u"   La riga %1 del file è lunga più di un milione di caratteri: non è un "
                      u"elenco di schede leggibile.   "_s.arg(line));
}

bool blankRecord(const QStringList &cells)
{
    return std::all_of(cells.begin(), cells.end(),
                       [](const QString &c) { return c.trimmed().isEmpty(); });
}

// Cells per line for the first lines, counting the separator outside quotes only.
QList<int> cellCounts(QStringView text, QChar sep, QChar quote, int lines)
{
    QList<int> counts;
    // Counting starts at one because a line with n separators has n + 1 cells.
    int cells = 1;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size() && counts.size() < lines; ++i) {
        const QChar c = text[i];
        if (!quote.isNull() && c == quote) {
            // A doubled quote toggles twice and so leaves the state as it was. Separators and line
            // breaks inside quotes are passed over.
            quoted = !quoted;
        } else if (!quoted && c == sep) {
            ++cells;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            // Blank lines are not counted, as they would pull the common count towards one cell.
            if (any || cells > 1)
                counts << cells;
            cells = 1;
            any = false;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            continue;
        }
        any = true;
    }
    // The last line may lack a line break, or be cut off where the examined text ends.
    if ((any || cells > 1) && counts.size() < lines)
        counts << cells;
    return counts;
}

} // namespace

CsvSettings detectCsv(const QString &text)
{
    CsvSettings settings;
    const QStringView head = QStringView(text).first(std::min<qsizetype>(text.size(), 64 * 1024));
    // A quote is a quote when some cell begins with it.
    settings.quote = QChar();
    // The double quote is tried first, so the apostrophe is considered only if no cell seems to
    // begin with a double quote. An apostrophe inside a word does not qualify.
    for (QChar q : {u'"', u'\''}) {
        if (head.startsWith(q) || head.contains(u";"_s + q) || head.contains(u","_s + q)
            || head.contains(u"\t"_s + q) || head.contains(u"\n"_s + q)) {
            settings.quote = q;
            break;
        }
    }
    int best = 0;
    double bestScore = 0;
    const QChar candidates[] = {u';', u',', u'\t', u'|'};
    for (QChar sep : candidates) {
        const QList<int> counts = cellCounts(head, sep, settings.quote, 20);
        if (counts.isEmpty())
            continue;
        // The most common count among the lines, and how many lines have it.
        QList<int> sorted = counts;
        // Sorting puts equal counts side by side, so the loop below can measure them as runs.
        std::sort(sorted.begin(), sorted.end());
        int mode = sorted.front(), modeRun = 0;
        for (qsizetype i = 0; i < sorted.size();) {
            qsizetype j = i;
            while (j < sorted.size() && sorted[j] == sorted[i])
                ++j;
            // On a tie the larger count wins: counts 1, 1, 4, 4 give 4.
            if (j - i > modeRun || (j - i == modeRun && sorted[i] > mode)) {
                mode = sorted[i];
                modeRun = int(j - i);
            }
            i = j;
        }
        // With one cell in the typical line, this character does not separate anything.
        if (mode < 2)
            continue;
        // Agreement between lines weighs far more than the number of cells: 20 of 20 lines with 2
        // cells score 102, while 19 of 20 with 5 cells score 100. Equal scores keep the earlier
        // candidate.
        const double score = double(modeRun) / double(counts.size()) * 100.0 + mode;
        if (score > bestScore) {
            bestScore = score;
            best = int(sep.unicode());
        }
    }
    settings.separator = best ? QChar(char16_t(best)) : u';';
    const QList<CsvRecord> first = [&] {
        // The sample may end inside a quoted cell, which parseCsv reports as an error. Here that
        // just means no header is recognised.
        try {
            return parseCsv(head, settings, 1);
        } catch (const core::Error &) {
            return QList<CsvRecord>{};
        }
    }();
    // A header names a card field and holds nothing that looks like a card's data.
    settings.header = false;
    if (!first.isEmpty()) {
        // Five characters are enough, so a postcode such as 80134 counts as data.
        static const QRegularExpression data(u"@|^\\+?[0-9][0-9 ./()-]{4,}$"_s);
        bool names = false, holdsData = false;
        for (const QString &cell : first.front().cells) {
            names = names || targetForHeader(cell) != Target::None || isLeftOutHeader(cell);
            holdsData = holdsData || data.match(cell.trimmed()).hasMatch()
                        || parseItalianDate(cell).isValid();
        }
        // One cell of data outweighs any known titles: "Nome;Email" is a header, "Nome;80134" is
        // not.
        settings.header = names && !holdsData;
    }
    return settings;
}

// A negative maxRecords sets no limit. Blank records are not stored and so do not count towards
// it.
QList<CsvRecord> parseCsv(QStringView text, const CsvSettings &settings, int maxRecords)
{
    QList<CsvRecord> records;
    const QChar sep = settings.separator;
    const QChar quote = settings.quote;
    const bool quotes = !quote.isNull();
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    while (i < n && (maxRecords < 0 || records.size() < maxRecords)) {
        CsvRecord record;
        // Taken before the scan, since quoted cells can spread a record over several lines.
        record.line = line;
        QString cell;
        qsizetype recordChars = 0;
        bool endOfRecord = false;
        while (!endOfRecord) {
            if (i >= n) {
                // The end of the text closes the last record like a line break would. A final line
                // break adds no extra record, because the outer loop has then run out of text.
                record.cells << cell;
                break;
            }
            QChar c = text[i];
            // A quote opens a quoted cell only if nothing but blanks came before it; inside other
            // text it is an ordinary character. Those blanks are dropped.
            if (quotes && c == quote && cell.trimmed().isEmpty()) {
                // A quoted cell: up to the closing quote, doubled quotes kept once.
                const int opened = line;
                cell.clear();
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar q = text[i];
                    if (q == quote) {
                        if (i + 1 < n && text[i + 1] == quote) {
                            cell += quote;
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // Line breaks inside a cell are stored as a single newline, and still advance
                    // the line number so that later records report the right place.
                    if (q == u'\r') {
                        ++line;
                        cell += u'\n';
                        i += (i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
                    } else {
                        if (q == u'\n')
                            ++line;
                        cell += q;
                        ++i;
                    }
                    if (++recordChars > MaxRecordChars)
                        tooLong(opened);
                }
                if (!closed)
                    throw core::Error(
                        core::ErrorCode::InvalidValue,
                        u"   Le virgolette aperte alla riga %1 del file non si chiudono più: il "
                        u"file è incompleto o il carattere delle virgolette non è quello giusto.   "_s
                            .arg(opened));
                // Whatever follows the closing quote up to the separator belongs to the cell.
                continue;
            }
            if (c == sep) {
                record.cells << cell;
                cell.clear();
                ++i;
            } else if (c == u'\n' || c == u'\r') {
                record.cells << cell;
                i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
                ++line;
                endOfRecord = true;
            } else {
                cell += c;
                ++i;
            }
            if (++recordChars > MaxRecordChars)
                tooLong(record.line);
        }
        // A record of separators alone is dropped too, but its line has been counted.
        if (!blankRecord(record.cells))
            records << std::move(record);
    }
    return records;
}

} // namespace cardsin
