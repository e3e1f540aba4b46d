#include "cards/cardsearch.h"

#include "cards/substring.h"

#include "archive/schema.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

#include <QUtf8StringView>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace cards {
namespace {

constexpr char Separator = '\xff'; // never part of UTF-8 text
const QByteArray flagTexts[2] = {QByteArrayLiteral(" False"), QByteArrayLiteral(" True")};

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

QByteArray CardSearch::prefixText(const db::Table &table, const db::Row &row)
{
    QByteArray out;
    out.reserve(1024);
    for (int i = 0; i < archive::card::Stampa; ++i) {
        out += ' ';
        if (row.isNull(i))
            continue;
        if (table.fields()[i].kind == db::FieldKind::DateTime) {
            const QByteArrayView stored = row.bytes(i);
            auto it = m_dates.constFind(stored.toByteArray());
            if (it == m_dates.cend())
                it = m_dates.insert(stored.toByteArray(), table.displayText(row, i).toUtf8());
            out += *it;
        } else if (QUtf8StringView(row.bytes(i).data(), row.bytes(i).size()).isValidUtf8()) {
            out += row.bytes(i);
        } else {
            // As the rule sees it: what does not decode becomes the replacement character.
            out += QString::fromUtf8(row.bytes(i)).toUtf8();
        }
    }
    return out;
}

quint32 CardSearch::addSlot(const db::Table &table, const db::Row &row)
{
    const QByteArray text = prefixText(table, row);
    Slot slot{quint32(m_buffer.size()), quint32(text.size()), row.rowid, row.version};
    m_buffer += text;
    m_buffer += Separator;
    m_slots.push_back(slot);
    m_hits.push_back(0);
    row.tag = quint32(m_slots.size()); // slot number + 1
    return quint32(m_slots.size() - 1);
}

void CardSearch::prepareIndex(const db::Table &table)
{
    prepare(table);
    for (int i = 0; i < table.recordCount(); ++i) {
        if (table.isPendingInsert(i))
            continue;
        const db::Row &row = table.rowAt(i);
        if (!isIndexed(row))
            addSlot(table, row);
    }
    m_hitsValid = false;
    m_scanned = false;
}

bool CardSearch::isIndexed(const db::Row &row) const
{
    const quint32 tag = row.tag;
    return tag != 0 && tag <= m_slots.size() && m_slots[tag - 1].rowid == row.rowid
           && m_slots[tag - 1].version == row.version;
}

void CardSearch::rebuild(const db::Table &table)
{
    m_table = &table;
    m_generation = table.generation();
    m_buffer.clear();
    m_slots.clear();
    m_hits.clear();
    m_dead = 0;
    m_scanned = false;
    m_hitsValid = false;
    // Rows are indexed as the table's filter asks for them.
}

void CardSearch::prepare(const db::Table &table)
{
    if (m_table != &table || m_generation != table.generation()
        || m_dead > m_buffer.size() / 2 + (1 << 20))
        rebuild(table);
}

void CardSearch::scan()
{
    m_scanned = true;
    if (m_buffer.isEmpty() || m_needle.isEmpty()) {
        std::fill(m_hits.begin(), m_hits.end(), 0);
        return;
    }
    // A text that holds the previous one can only match where that one did.
    if (m_hitsValid && !m_hitsNeedle.isEmpty() && m_needle.contains(m_hitsNeedle)) {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (!m_hits[i])
                continue;
            const Slot &slot = m_slots[i];
            m_hits[i] = findSubstring(m_buffer.constData() + slot.offset, slot.length,
                                      m_needle.constData(), size_t(m_needle.size()))
                            ? 1
                            : 0;
        }
        m_hitsNeedle = m_needle;
        return;
    }
    std::fill(m_hits.begin(), m_hits.end(), 0);
    m_hitsNeedle = m_needle;
    m_hitsValid = true;
    const char *base = m_buffer.constData();
    const char *end = base + m_buffer.size();
    const char *p = base;
    const size_t n = size_t(m_needle.size());
    size_t slot = 0;
    while (p < end) {
        const char *found = findSubstring(p, size_t(end - p), m_needle.constData(), n);
        if (!found)
            break;
        const quint32 offset = quint32(found - base);
        // Slots lie in the buffer in increasing order; a hit is usually a few slots on.
        size_t probe = slot;
        while (probe + 1 < m_slots.size() && probe < slot + 8 && m_slots[probe + 1].offset <= offset)
            ++probe;
        if (probe + 1 < m_slots.size() && m_slots[probe + 1].offset <= offset) {
            auto it = std::upper_bound(m_slots.begin() + qsizetype(probe), m_slots.end(), offset,
                                       [](quint32 o, const Slot &s) { return o < s.offset; });
            probe = size_t(it - m_slots.begin()) - 1;
        }
        slot = probe;
        m_hits[slot] = 1;
        p = base + m_slots[slot].offset + m_slots[slot].length + 1;
    }
}

bool CardSearch::tailMatch(const Slot &slot, bool stampa) const
{
    const int f = stampa ? 1 : 0;
    if (m_inFlag[f])
        return true;
    const char *rowEnd = m_buffer.constData() + slot.offset + slot.length;
    for (const QByteArray &head : m_heads[f])
        if (qsizetype(slot.length) >= head.size()
            && std::memcmp(rowEnd - head.size(), head.constData(), size_t(head.size())) == 0)
            return true;
    return false;
}

bool CardSearch::accept(const db::Record &card)
{
    if (m_text.isEmpty())
        return true;
    prepare(card.table());
    const bool stampa = card.value(archive::card::Stampa).toBool();
    // A text within " True" or " False" matches every row with that flag, whatever else it holds.
    if (m_inFlag[stampa ? 1 : 0])
        return true;
    quint32 tag = card.row().tag;
    if (!isIndexed(card.row())) {
        if (tag != 0 && tag <= m_slots.size())
            m_dead += m_slots[tag - 1].length + 1;
        const quint32 slot = addSlot(card.table(), card.row());
        // A row indexed after the scan is tested on its own.
        const Slot &s = m_slots[slot];
        const QByteArrayView text(m_buffer.constData() + s.offset, s.length);
        m_hits[slot] = findSubstring(text.data(), size_t(text.size()), m_needle.constData(),
                                     size_t(m_needle.size()))
                           ? 1
                           : 0;
        if (m_hitsNeedle != m_needle)
            m_hitsValid = false;
        return m_hits[slot] || tailMatch(s, stampa);
    }
    if (!m_scanned)
        scan();
    const Slot &s = m_slots[tag - 1];
    return m_hits[tag - 1] || tailMatch(s, stampa);
}

} // namespace cards
