#include "cards/cardsearch.h"

#include "cards/substring.h"
#include "cards/textfold.h"

#include "archive/schema.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

#include <atomic>
#include <future>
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

template<typename Part>
std::vector<Part> cutIntoParts(const std::vector<db::Arena::Span> &chunks, bool caseless)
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
            parts.push_back({p, cut, caseless});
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

const char *find(bool caseless, const char *haystack, size_t size, const QByteArray &needle)
{
    return caseless
               ? findSubstringCaseless(haystack, size, needle.constData(), size_t(needle.size()))
               : findSubstring(haystack, size, needle.constData(), size_t(needle.size()));
}

// Marks the rows of [begin, end) (whole rows of the arena) whose text holds the needle.
void scanRange(const char *begin, const char *end, bool caseless, const QByteArray &needle,
               quint8 *hits, size_t hitCount)
{
    const char *p = begin;
    while (p < end) {
        const char *found = find(caseless, p, size_t(end - p), needle);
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

bool plainAscii(QByteArrayView text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    quint64 any = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; p < end; ++p)
        any |= quint8(*p);
    return (any & 0x8080808080808080ull) == 0;
}

inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

} // namespace

// A row's fold differs from its text in lower case only where the text is not ASCII: what the
// needle matches elsewhere is found in the row's own text without regard to ASCII capitals. The
// copy holds, for each row that is not plain ASCII, the folded text around the other characters:
// Window folded bytes before and after each one's fold, windows that meet joined, apart by
// WindowGap, the row's mark after them. A needle of up to Window + 1 bytes that takes in the
// fold of such a character (or the place of one that folds to nothing) lies within its window.
struct CardSearch::FoldedCopy
{
    static constexpr quint64 Plain = ~quint64(0);
    static constexpr qsizetype Window = 32;
    static constexpr char WindowGap = '\xfe';
    const db::Table *table = nullptr;
    quint64 generation = 0;
    // The windows of the rows, in parts cut at row ends.
    std::vector<QByteArray> parts;
    // Per row of the read: where its windows start (part in the high half, offset in the low
    // one), or Plain.
    std::vector<quint64> rowAt;

    // From the text of a table's read; null when stop was set meanwhile.
    static std::unique_ptr<FoldedCopy> make(const std::vector<db::Arena::Span> &chunks, size_t rows,
                                            const std::atomic<bool> *stop);
    // The windows of a row, up to its mark.
    QByteArrayView windows(quint64 at) const
    {
        const QByteArray &part = parts[size_t(at >> 32)];
        const char *begin = part.constData() + (at & 0xffffffffu);
        const char *end = part.constData() + part.size();
        const char *mark =
            static_cast<const char *>(std::memchr(begin, db::Row::RowEnd, size_t(end - begin)));
        return QByteArrayView(begin, mark ? mark : end);
    }
};

// The copy being made on the worker, for the read of one table. The table says before its
// read's text goes, and the worker is stopped then.
struct CardSearch::Folding
{
    const db::Table *table = nullptr;
    quint64 generation = 0;
    std::atomic<bool> stop{false};
    std::future<std::unique_ptr<FoldedCopy>> result;
    QMetaObject::Connection dropped;
};

std::unique_ptr<CardSearch::FoldedCopy>
CardSearch::FoldedCopy::make(const std::vector<db::Arena::Span> &chunks, size_t rows,
                             const std::atomic<bool> *stop)
{
    auto copy = std::make_unique<FoldedCopy>();
    const std::vector<Part> parts = cutIntoParts<Part>(chunks, false);
    copy->parts.resize(parts.size());
    copy->rowAt.assign(rows, Plain);
    // Every part has rows of its own, so no two threads write the same entry.
    sideBySide(parts.size(), [&](size_t k) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        QByteArray &out = copy->parts[k];
        QByteArray folded;
        folded.reserve(1 << 16);
        std::vector<std::pair<qsizetype, qsizetype>> windows; // in the row's fold
        const char *row = parts[k].begin;
        const char *end = parts[k].end;
        while (row < end) {
            const char *mark =
                static_cast<const char *>(std::memchr(row, db::Row::RowEnd, size_t(end - row)));
            if (!mark || end - mark < 1 + db::Row::IndexDigits)
                break;
            const char *next = mark + 1 + db::Row::IndexDigits;
            const QByteArrayView text(row, mark);
            row = next;
            if (plainAscii(text))
                continue;
            // The row folded, ASCII in lower case and each run of other bytes (whole characters)
            // as the fold has it, noting the window around each run's fold.
            folded.resize(0);
            windows.clear();
            for (qsizetype i = 0; i < text.size();) {
                qsizetype j = i;
                while (j < text.size() && quint8(text[j]) < 0x80)
                    ++j;
                if (j > i) {
                    const qsizetype at = folded.size();
                    folded.resize(at + (j - i));
                    char *w = folded.data() + at;
                    for (qsizetype b = i; b < j; ++b)
                        *w++ = lowerAscii(text[b]);
                    i = j;
                    continue;
                }
                while (j < text.size() && quint8(text[j]) >= 0x80)
                    ++j;
                const qsizetype from = std::max<qsizetype>(0, folded.size() - Window);
                appendFolded(text.sliced(i, j - i), folded);
                const qsizetype to = folded.size() + Window;
                if (!windows.empty() && from <= windows.back().second)
                    windows.back().second = to;
                else
                    windows.emplace_back(from, to);
                i = j;
            }
            const quint32 index = db::Row::indexAfterEnd(mark);
            if (index < rows)
                copy->rowAt[index] = (quint64(k) << 32) | quint64(out.size());
            for (size_t w = 0; w < windows.size(); ++w) {
                if (w > 0)
                    out += WindowGap;
                const qsizetype to = std::min(windows[w].second, folded.size());
                out.append(folded.constData() + windows[w].first, to - windows[w].first);
            }
            out.append(mark, next - mark);
        }
        out.squeeze();
    });
    if (stop && stop->load())
        return nullptr;
    return copy;
}

CardSearch::CardSearch() = default;

CardSearch::~CardSearch()
{
    stopFolding();
}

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
    m_needleAscii = plainAscii(m_needle);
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
        stopFolding();
        m_copy.reset();
    }
    setText(m_text);
}

qsizetype CardSearch::cacheBytes() const
{
    qsizetype bytes = qsizetype(m_hits.capacity());
    if (m_copy) {
        bytes += qsizetype(m_copy->rowAt.capacity() * sizeof(quint64));
        for (const QByteArray &part : m_copy->parts)
            bytes += part.capacity();
    }
    return bytes;
}

void CardSearch::prepare(const db::Table &table)
{
    if (!m_foldedMode || !table.isOpen() || !table.isComplete())
        return;
    if (m_copy && m_copy->table == &table && m_copy->generation == table.generation())
        return;
    if (m_folding && m_folding->table == &table && m_folding->generation == table.generation())
        return;
    stopFolding();
    auto folding = std::make_unique<Folding>();
    folding->table = &table;
    folding->generation = table.generation();
    folding->dropped =
        QObject::connect(&table, &db::Table::readAboutToBeDropped, [this] { stopFolding(); });
    folding->result =
        std::async(std::launch::async,
                   [chunks = table.textChunks(), rows = size_t(table.rowCount()),
                    stop = &folding->stop] { return FoldedCopy::make(chunks, rows, stop); });
    m_folding = std::move(folding);
}

void CardSearch::stopFolding()
{
    if (!m_folding)
        return;
    m_folding->stop = true;
    QObject::disconnect(m_folding->dropped);
    m_folding->result.wait();
    m_folding.reset();
}

void CardSearch::fold(const db::Table &table)
{
    if (m_copy && m_copy->table == &table && m_copy->generation == table.generation())
        return;
    std::unique_ptr<FoldedCopy> copy;
    if (m_folding && m_folding->table == &table && m_folding->generation == table.generation()) {
        // Made on the worker, or being made: wait for it.
        const std::unique_ptr<Folding> folding = std::move(m_folding);
        QObject::disconnect(folding->dropped);
        copy = folding->result.get();
    }
    stopFolding();
    if (!copy) {
        m_copy.reset();
        copy = FoldedCopy::make(table.textChunks(), size_t(table.rowCount()), nullptr);
    }
    copy->table = &table;
    copy->generation = table.generation();
    m_copy = std::move(copy);
}

bool CardSearch::textContains(QByteArrayView text) const
{
    return find(false, text.data(), size_t(text.size()), m_needle) != nullptr;
}

bool CardSearch::rowContains(const db::Row &row) const
{
    if (!m_foldedMode)
        return textContains(row.text());
    if (m_needleAscii
        && find(true, row.text().data(), size_t(row.text().size()), m_needle) != nullptr)
        return true;
    const quint64 at =
        row.index < m_copy->rowAt.size() ? m_copy->rowAt[row.index] : FoldedCopy::Plain;
    if (at == FoldedCopy::Plain)
        return false;
    if (m_needle.size() <= FoldedCopy::Window + 1)
        return textContains(m_copy->windows(at));
    // Longer than the windows reach: the row is folded again.
    return textContains(foldUtf8(row.text()));
}

bool CardSearch::rowEndsWith(const db::Row &row, const QByteArray &tail) const
{
    const QByteArrayView text = row.text();
    if (!m_foldedMode)
        return text.endsWith(tail);
    if (text.size() >= tail.size() && plainAscii(text.last(tail.size()))) {
        for (qsizetype k = 0; k < tail.size(); ++k)
            if (lowerAscii(text[text.size() - tail.size() + k]) != tail[k])
                return false;
        return true;
    }
    return foldUtf8(text).endsWith(tail);
}

template<typename EndsWith> bool CardSearch::tailMatch(bool stampa, const EndsWith &endsWith) const
{
    const int f = stampa ? 1 : 0;
    if (m_inFlag[f])
        return true;
    for (const QByteArray &head : m_heads[f])
        if (endsWith(head))
            return true;
    return false;
}

void CardSearch::scan(const db::Table &table)
{
    if (m_table != &table || m_generation != table.generation()) {
        m_table = &table;
        m_generation = table.generation();
        m_hitsValid = false;
    }
    if (m_foldedMode)
        fold(table);
    m_scanned = true;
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
            for (size_t i = k * RangeRows; i < end; ++i)
                if (m_hits[i])
                    m_hits[i] = rowContains(table.row(int(i))) ? 1 : 0;
        });
        m_hitsNeedle = m_needle;
        return;
    }
    m_hits.assign(rows, 0);
    m_hitsNeedle = m_needle;
    m_hitsValid = true;
    std::vector<Part> parts;
    if (!m_foldedMode) {
        parts = cutIntoParts<Part>(table.textChunks(), false);
        // Each part marks rows of its own.
        sideBySide(parts.size(), [&](size_t k) {
            scanRange(parts[k].begin, parts[k].end, false, m_needle, m_hits.data(), rows);
        });
        return;
    }
    // What lies in ASCII text is found in the rows' own text (only a needle of plain ASCII
    // can be), the rest in the windows. A needle longer than they reach is looked for by its
    // start, in both, and the rows so found are tested whole. A row may be marked from both
    // texts: every write is the same 1.
    const bool longNeedle = m_needle.size() > FoldedCopy::Window + 1;
    const QByteArray needle = longNeedle ? m_needle.left(FoldedCopy::Window + 1) : m_needle;
    std::vector<quint8> maybe(longNeedle ? rows : 0, 0);
    quint8 *marks = longNeedle ? maybe.data() : m_hits.data();
    if (plainAscii(needle))
        parts = cutIntoParts<Part>(table.textChunks(), true);
    for (const QByteArray &part : m_copy->parts)
        parts.push_back({part.constData(), part.constData() + part.size(), false});
    sideBySide(parts.size(), [&](size_t k) {
        scanRange(parts[k].begin, parts[k].end, parts[k].caseless, needle, marks, rows);
    });
    if (!longNeedle)
        return;
    constexpr size_t RangeRows = 65536;
    sideBySide((rows + RangeRows - 1) / RangeRows, [&](size_t k) {
        for (size_t i = k * RangeRows, end = std::min(rows, (k + 1) * RangeRows); i < end; ++i)
            if (maybe[i])
                m_hits[i] = rowContains(table.row(int(i))) ? 1 : 0;
    });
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
                   || (!m_heads[stampa ? 1 : 0].empty()
                       && tailMatch(stampa,
                                    [&](const QByteArray &t) { return rowEndsWith(row, t); }));
    }
    // Not in the table's read (a card saved since): tested on its own.
    const QByteArray folded = m_foldedMode ? foldUtf8(row.text()) : QByteArray();
    const QByteArrayView text = m_foldedMode ? QByteArrayView(folded) : row.text();
    return textContains(text)
           || tailMatch(stampa, [&](const QByteArray &t) { return text.endsWith(t); });
}

void CardSearch::acceptRead(const db::Table &table, quint8 *marks, size_t rows)
{
    // An empty read may come with no marks at all: memset and memcpy are not given a null.
    if (rows == 0)
        return;
    if (m_text.isEmpty() || (m_inFlag[0] && m_inFlag[1])) {
        std::memset(marks, 1, rows);
        return;
    }
    scanIfStale(table);
    rows = std::min(rows, m_hits.size());
    if (!m_flagMatters) {
        if (rows)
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
                        || (!m_heads[stampa ? 1 : 0].empty()
                            && tailMatch(stampa,
                                         [&](const QByteArray &t) { return rowEndsWith(row, t); }))
                    ? 1
                    : 0;
        }
    });
}

} // namespace cards
