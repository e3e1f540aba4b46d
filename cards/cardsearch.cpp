#include "cards/cardsearch.h"

#include "cards/substring.h"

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

bool CardSearch::rowTest(const QString &searchText, const db::Record &card)
{
    if (searchText.isEmpty())
        return true;
    return rowText(card).contains(searchText, Qt::CaseSensitive);
}

void CardSearch::setText(const QString &text)
{
    m_text = text;
    m_needle = text.toUtf8();
    m_scanned = false;
    for (int f = 0; f < 2; ++f) {
        m_inFlag[f] = flagTexts[f].contains(m_needle);
        m_heads[f].clear();
        // The needle's last k bytes start the flag text and the rest ends the row.
        for (qsizetype k = 1; k < m_needle.size() && k <= flagTexts[f].size(); ++k)
            if (m_needle.endsWith(flagTexts[f].left(k)))
                m_heads[f].push_back(m_needle.left(m_needle.size() - k));
    }
}

void CardSearch::scan(const db::Table &table)
{
    m_scanned = true;
    if (m_table != &table || m_generation != table.generation()) {
        m_table = &table;
        m_generation = table.generation();
        m_hitsValid = false;
    }
    const size_t rows = size_t(table.rowCount());
    // A text that holds the previous one can only match where that one did.
    if (m_hitsValid && m_hits.size() == rows && !m_hitsNeedle.isEmpty()
        && m_needle.contains(m_hitsNeedle)) {
        for (size_t i = 0; i < rows; ++i) {
            if (!m_hits[i])
                continue;
            const QByteArrayView text = table.row(int(i)).text();
            m_hits[i] = findSubstring(text.data(), size_t(text.size()), m_needle.constData(),
                                      size_t(m_needle.size()))
                            ? 1
                            : 0;
        }
        m_hitsNeedle = m_needle;
        return;
    }
    m_hits.assign(rows, 0);
    m_hitsNeedle = m_needle;
    m_hitsValid = true;
    // Large reads are cut into parts at row ends and scanned side by side.
    constexpr size_t PartBytes = size_t(4) << 20;
    struct Part
    {
        const char *begin;
        const char *end;
    };
    std::vector<Part> parts;
    for (const db::Arena::Span &chunk : table.textChunks()) {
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
    const size_t threads =
        std::min<size_t>({parts.size(), 4, std::max(1u, std::thread::hardware_concurrency())});
    if (threads <= 1) {
        for (const Part &part : parts)
            scanRange(part.begin, part.end, m_needle, m_hits.data(), rows);
        return;
    }
    // Each part marks rows of its own: no two threads write the same byte.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < parts.size();)
            scanRange(parts[k].begin, parts[k].end, m_needle, m_hits.data(), rows);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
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

bool CardSearch::accept(const db::Record &card)
{
    if (m_text.isEmpty())
        return true;
    const int ordinal = card.table().calcOrdinal(archive::card::Stampa);
    const db::Row &flagged = card.row();
    const bool stampa = ordinal >= 0 && quint32(ordinal) < flagged.calcCount
                        && flagged.calc[size_t(ordinal)].toBool();
    // A text within "True" or "False" matches every row with that flag, whatever else it holds.
    if (m_inFlag[stampa ? 1 : 0])
        return true;
    const db::Row &row = card.row();
    const db::Table &table = card.table();
    const QByteArrayView text = row.text();
    if (!row.isOwned()) {
        if (!m_scanned || m_table != &table || m_generation != table.generation())
            scan(table);
        if (row.index < m_hits.size())
            return m_hits[row.index] || tailMatch(text, stampa);
    }
    // Not in the table's read (a card saved since): tested on its own.
    return findSubstring(text.data(), size_t(text.size()), m_needle.constData(),
                         size_t(m_needle.size()))
           || tailMatch(text, stampa);
}

} // namespace cards
