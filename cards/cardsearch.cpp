#include "cards/cardsearch.h"

#include "cards/substring.h"
#include "cards/textfold.h"

#include "archive/schema.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

#include <atomic>
#include <thread>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace cards {
namespace {

// The row text ends with the blank before the print flag, so the flag's words follow it.
const QByteArray flagTexts[2] = {QByteArrayLiteral("False"), QByteArrayLiteral("True")};
const QByteArray foldedFlagTexts[2] = {QByteArrayLiteral("false"), QByteArrayLiteral("true")};

// Large reads are cut into parts at row ends, to be scanned or folded side by side.
constexpr size_t PartBytes = size_t(4) << 20;

template<typename Part> std::vector<Part> cutIntoParts(const std::vector<db::Arena::Span> &chunks)
{
    std::vector<Part> parts;
    for (const db::Arena::Span &chunk : chunks) {
        const char *p = chunk.data;
        const char *end = chunk.data + chunk.size;
        while (p < end) {
            const char *cut = end;
            if (size_t(end - p) > 2 * PartBytes) {
                const char *mark = static_cast<const char *>(
                    std::memchr(p + PartBytes, db::Row::RowEnd, size_t(end - p - PartBytes)));
                if (mark)
                    cut = mark + 1 + db::Row::IndexDigits;
            }
            parts.push_back({p, cut});
            p = cut;
        }
    }
    return parts;
}

// Runs work(k) for every k below count, on up to four threads.
template<typename Work> void sideBySide(size_t count, Work work)
{
    const size_t threads =
        std::min<size_t>({count, 4, std::max(1u, std::thread::hardware_concurrency())});
    if (threads <= 1) {
        for (size_t k = 0; k < count; ++k)
            work(k);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;)
            work(k);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread &t : pool)
        t.join();
}

// Marks the rows of [begin, end) (whole rows of the arena) whose text holds the needle.
void scanRange(const char *begin, const char *end, const QByteArray &needle, quint8 *hits,
               size_t hitCount)
{
    const char *p = begin;
    const size_t n = size_t(needle.size());
    while (p < end) {
        const char *found = findSubstring(p, size_t(end - p), needle.constData(), n);
        if (!found)
            break;
        // The needle never holds the row's end mark, so the match lies within one row.
        const char *rowEnd =
            static_cast<const char *>(std::memchr(found, db::Row::RowEnd, size_t(end - found)));
        if (!rowEnd)
            break;
        const quint32 index = db::Row::indexAfterEnd(rowEnd);
        if (index < hitCount)
            hits[index] = 1;
        p = rowEnd + 1 + db::Row::IndexDigits;
    }
}

} // namespace

QString CardSearch::rowText(const db::Record &card)
{
    QString text;
    const int n = card.table().fieldCount();
    for (int i = 0; i < n; ++i) {
        text += u' ';
        text += card.text(i);
    }
    return text;
}

bool CardSearch::rowTest(const QString &searchText, const db::Record &card, bool folded)
{
    if (searchText.isEmpty())
        return true;
    if (folded)
        return foldText(rowText(card)).contains(foldText(searchText), Qt::CaseSensitive);
    return rowText(card).contains(searchText, Qt::CaseSensitive);
}

void CardSearch::setText(const QString &text)
{
    m_text = text;
    m_needle = m_foldedMode ? foldUtf8(text.toUtf8()) : text.toUtf8();
    m_scanned = false;
    const QByteArray *flags = m_foldedMode ? foldedFlagTexts : flagTexts;
    for (int f = 0; f < 2; ++f) {
        // A text that folds to nothing (a lone accent) is in every row, as an empty one.
        m_inFlag[f] = flags[f].contains(m_needle);
        m_heads[f].clear();
        // The needle's last k bytes start the flag text and the rest ends the row.
        for (qsizetype k = 1; k < m_needle.size() && k <= flags[f].size(); ++k)
            if (m_needle.endsWith(flags[f].left(k)))
                m_heads[f].push_back(m_needle.left(m_needle.size() - k));
    }
    m_flagMatters = m_inFlag[0] || m_inFlag[1] || !m_heads[0].empty() || !m_heads[1].empty();
}

void CardSearch::setFolded(bool on)
{
    if (m_foldedMode == on)
        return;
    m_foldedMode = on;
    m_hitsValid = false;
    if (!on) {
        m_foldedTable = nullptr;
        m_foldedParts = {};
        m_foldedRowAt = {};
    }
    setText(m_text);
}

qsizetype CardSearch::cacheBytes() const
{
    qsizetype bytes = qsizetype(m_hits.capacity() + m_foldedRowAt.capacity() * sizeof(quint64));
    for (const QByteArray &part : m_foldedParts)
        bytes += part.capacity();
    return bytes;
}

void CardSearch::fold(const db::Table &table)
{
    if (m_foldedTable == &table && m_foldedGeneration == table.generation())
        return;
    m_foldedTable = nullptr;
    const std::vector<Part> parts = cutIntoParts<Part>(table.textChunks());
    std::vector<QByteArray> folded(parts.size());
    std::vector<quint64> rowAt(size_t(table.rowCount()), 0);
    sideBySide(parts.size(), [&](size_t k) {
        QByteArray &out = folded[k];
        appendFolded(QByteArrayView(parts[k].begin, parts[k].end), out);
        out.squeeze();
        // Each row's start, found from the marks after each row: every part has rows of
        // its own, so no two threads write the same entry.
        const char *begin = out.constData();
        const char *end = begin + out.size();
        const char *row = begin;
        while (row < end) {
            const char *mark =
                static_cast<const char *>(std::memchr(row, db::Row::RowEnd, size_t(end - row)));
            if (!mark || end - mark < 1 + db::Row::IndexDigits)
                break;
            const quint32 index = db::Row::indexAfterEnd(mark);
            if (index < rowAt.size())
                rowAt[index] = (quint64(k) << 32) | quint64(row - begin);
            row = mark + 1 + db::Row::IndexDigits;
        }
    });
    m_foldedParts = std::move(folded);
    m_foldedRowAt = std::move(rowAt);
    m_foldedTable = &table;
    m_foldedGeneration = table.generation();
}

QByteArrayView CardSearch::scannedText(const db::Row &row) const
{
    if (!m_foldedMode)
        return row.text();
    const quint64 at = m_foldedRowAt[row.index];
    const QByteArray &part = m_foldedParts[size_t(at >> 32)];
    const char *begin = part.constData() + (at & 0xffffffffu);
    const char *partEnd = part.constData() + part.size();
    // Rows lie in the copy in the order of reading: the next row's start, where it is in the
    // same part, tells where this one ends.
    if (row.index + 1 < m_foldedRowAt.size()) {
        const quint64 next = m_foldedRowAt[row.index + 1];
        if ((next >> 32) == (at >> 32)
            && (next & 0xffffffffu) >= (at & 0xffffffffu) + 1 + db::Row::IndexDigits
            && qsizetype(next & 0xffffffffu) <= part.size()) {
            const char *mark = part.constData() + (next & 0xffffffffu) - 1 - db::Row::IndexDigits;
            if (*mark == db::Row::RowEnd)
                return QByteArrayView(begin, mark);
        }
    }
    const char *mark =
        static_cast<const char *>(std::memchr(begin, db::Row::RowEnd, size_t(partEnd - begin)));
    return QByteArrayView(begin, mark ? mark : partEnd);
}

void CardSearch::scan(const db::Table &table)
{
    m_scanned = true;
    if (m_table != &table || m_generation != table.generation()) {
        m_table = &table;
        m_generation = table.generation();
        m_hitsValid = false;
    }
    if (m_foldedMode)
        fold(table);
    const size_t rows = size_t(table.rowCount());
    // A text that holds the previous one can only match where that one did.
    if (m_hitsValid && m_hits.size() == rows && !m_hitsNeedle.isEmpty()
        && m_needle.contains(m_hitsNeedle)) {
        // Many matches left: in ranges of rows side by side, each range writing its own
        // entries. Few: at once, as threads would cost more than they save.
        const size_t left = size_t(std::count(m_hits.begin(), m_hits.end(), quint8(1)));
        const size_t RangeRows = left > 50000 ? 65536 : std::max<size_t>(rows, 1);
        sideBySide((rows + RangeRows - 1) / RangeRows, [&](size_t k) {
            const size_t end = std::min(rows, (k + 1) * RangeRows);
            for (size_t i = k * RangeRows; i < end; ++i) {
                if (!m_hits[i])
                    continue;
                const QByteArrayView text = scannedText(table.row(int(i)));
                m_hits[i] = findSubstring(text.data(), size_t(text.size()), m_needle.constData(),
                                          size_t(m_needle.size()))
                                ? 1
                                : 0;
            }
        });
        m_hitsNeedle = m_needle;
        return;
    }
    m_hits.assign(rows, 0);
    m_hitsNeedle = m_needle;
    m_hitsValid = true;
    std::vector<Part> parts;
    if (m_foldedMode) {
        for (const QByteArray &part : m_foldedParts)
            parts.push_back({part.constData(), part.constData() + part.size()});
    } else {
        parts = cutIntoParts<Part>(table.textChunks());
    }
    // Each part marks rows of its own: no two threads write the same byte.
    sideBySide(parts.size(), [&](size_t k) {
        scanRange(parts[k].begin, parts[k].end, m_needle, m_hits.data(), rows);
    });
}

bool CardSearch::tailMatch(QByteArrayView rowText, bool stampa) const
{
    const int f = stampa ? 1 : 0;
    if (m_inFlag[f])
        return true;
    for (const QByteArray &head : m_heads[f])
        if (rowText.endsWith(head))
            return true;
    return false;
}

bool CardSearch::printFlag(const db::Table &table, const db::Row &row) const
{
    const int ordinal = table.calcOrdinal(archive::card::Stampa);
    return ordinal >= 0 && quint32(ordinal) < row.calcCount && row.calc[size_t(ordinal)].toBool();
}

void CardSearch::scanIfStale(const db::Table &table)
{
    if (!m_scanned || m_table != &table || m_generation != table.generation())
        scan(table);
}

bool CardSearch::accept(const db::Record &card)
{
    if (m_text.isEmpty())
        return true;
    // A text within both "True" and "False" (an "e", an "s") is in every row.
    if (m_inFlag[0] && m_inFlag[1])
        return true;
    const db::Row &row = card.row();
    const db::Table &table = card.table();
    // The print flag is read only where the text reaches into its words.
    bool stampa = false;
    if (m_flagMatters) {
        stampa = printFlag(table, row);
        // A text within "True" or "False" matches every row with that flag.
        if (m_inFlag[stampa ? 1 : 0])
            return true;
    }
    if (!row.isOwned()) {
        scanIfStale(table);
        if (row.index < m_hits.size())
            return m_hits[row.index]
                   || (!m_heads[stampa ? 1 : 0].empty() && tailMatch(scannedText(row), stampa));
    }
    // Not in the table's read (a card saved since): tested on its own.
    const QByteArray folded = m_foldedMode ? foldUtf8(row.text()) : QByteArray();
    const QByteArrayView text = m_foldedMode ? QByteArrayView(folded) : row.text();
    return findSubstring(text.data(), size_t(text.size()), m_needle.constData(),
                         size_t(m_needle.size()))
           || tailMatch(text, stampa);
}

void CardSearch::acceptRead(const db::Table &table, quint8 *marks, size_t rows)
{
    if (m_text.isEmpty() || (m_inFlag[0] && m_inFlag[1])) {
        std::memset(marks, 1, rows);
        return;
    }
    scanIfStale(table);
    rows = std::min(rows, m_hits.size());
    if (!m_flagMatters) {
        std::memcpy(marks, m_hits.data(), rows);
        return;
    }
    // The flag is read for every row: in ranges side by side, each writing its own marks.
    constexpr size_t RangeRows = 65536;
    sideBySide((rows + RangeRows - 1) / RangeRows, [&](size_t k) {
        for (size_t i = k * RangeRows, end = std::min(rows, (k + 1) * RangeRows); i < end; ++i) {
            const db::Row &row = table.row(int(i));
            const bool stampa = printFlag(table, row);
            marks[i] =
                m_inFlag[stampa ? 1 : 0] || m_hits[i]
                        || (!m_heads[stampa ? 1 : 0].empty() && tailMatch(scannedText(row), stampa))
                    ? 1
                    : 0;
        }
    });
}

} // namespace cards
