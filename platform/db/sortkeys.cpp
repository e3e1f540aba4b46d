// The sort of a table's rows: the sort list parsed, a byte key per field whose byte order is
// the field's order, and a stable sort on those keys.

#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/sortindex.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;

namespace db {
namespace {

// Case- and accent-insensitive weight of the character at p, advancing p: ASCII lowered, the
// Latin-1 letters of Italian text as their plain letter, other characters their code point.
inline uint32_t foldNext(const unsigned char *&p, const unsigned char *end)
{
    const unsigned char c = *p++;
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    uint32_t cp = 0;
    int extra = 0;
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else {
        cp = c & 0x07;
        extra = 3;
    }
    while (extra-- > 0 && p < end)
        cp = (cp << 6) | (*p++ & 0x3F);
    if (cp >= 0xC0 && cp <= 0xFF) {
        static const char base[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"  // C0-DF
                                   "aaaaaaaceeeeiiiidnooooo/ouuuuyty"; // E0-FF
        const char b = base[cp - 0xC0];
        if (b != '*' && b != '/')
            return uint32_t(b);
    }
    return cp;
}

} // namespace

std::vector<Table::SortKey> Table::parseSort() const
{
    std::vector<SortKey> keys;
    for (const QString &line : m_sortedBy) {
        for (QString entry : line.split(u',', Qt::SkipEmptyParts)) {
            entry = entry.trimmed();
            bool descending = false;
            if (entry.endsWith(u" DESC", Qt::CaseInsensitive)) {
                descending = true;
                entry.chop(5);
            } else if (entry.endsWith(u" ASC", Qt::CaseInsensitive)) {
                entry.chop(4);
            }
            entry = entry.trimmed();
            if (entry.startsWith(u'[') && entry.endsWith(u']'))
                entry = entry.mid(1, entry.size() - 2);
            const int field = fieldIndex(entry);
            if (field < 0)
                throw core::Error(core::ErrorCode::Schema,
                                  u"   Ordinamento non valido: il campo %1 non "
                                  u"esiste nella tabella %2.   "_s.arg(entry, m_tableName));
            keys.push_back({field, descending});
        }
    }
    return keys;
}

// A byte string whose plain byte order is the wanted ascending order of one stored value:
// NULL first, texts folded for case and accents, numbers big-endian with the sign flipped. No
// key is a prefix of another of the same field, so keys of several fields compare one after the
// other, and a descending field compares its keys the other way round. A text key is cut after
// about `limit` bytes.
static void appendStoredKey(std::string &key, const FieldDef &f, QByteArrayView bytes, bool null,
                            size_t limit = std::string::npos)
{
    const size_t start = key.size();
    if (null) {
        key += char(0);
        return;
    }
    key += char(1);
    switch (f.kind) {
    case FieldKind::AutoNumber:
    case FieldKind::Integer: {
        const quint64 v = quint64(parseInt(bytes)) ^ (quint64(1) << 63);
        for (int shift = 56; shift >= 0; shift -= 8)
            key += char((v >> shift) & 0xff);
        break;
    }
    case FieldKind::DateTime:
        key.append(bytes.data(), size_t(bytes.size()));
        key += char(0);
        break;
    default: {
        auto p = reinterpret_cast<const unsigned char *>(bytes.data());
        const auto end = p + bytes.size();
        // At most three key bytes per byte of text, and the terminator.
        const size_t room =
            std::min(size_t(bytes.size()) * 3, limit == std::string::npos ? limit : limit + 3) + 1;
        const size_t base = key.size();
        key.resize(base + room);
        char *out = key.data() + base;
        char *const first = out;
        const size_t budget = limit == std::string::npos ? limit : limit - (base - start);
        while (p < end && size_t(out - first) < budget) {
            const uint32_t w = foldNext(p, end);
            if (w < 0x80) {
                *out++ = char(w ? w : 1);
            } else {
                // Beyond Latin-1: order by code point, after the plain letters.
                *out++ = char(0x80 | ((w >> 14) & 0x7f));
                *out++ = char(0x80 | ((w >> 7) & 0x7f));
                *out++ = char(0x80 | (w & 0x7f));
            }
        }
        *out++ = char(0);
        key.resize(base + size_t(out - first));
        break;
    }
    }
}

std::string sortKey(const FieldDef &field, QByteArrayView stored, bool null)
{
    std::string key;
    appendStoredKey(key, field, stored, null);
    return key;
}

// The key of a row's field (see appendStoredKey); nothing for a deleted row.
static void appendKey(std::string &key, const Row &row, int field, const FieldDef &f,
                      const QVariant &calculated, size_t limit = std::string::npos)
{
    if (row.fieldCount() == 0)
        return;
    if (f.calculated) {
        key += calculated.isValid() ? char(1) : char(0);
        key += calculated.toBool() ? char(1) : char(0);
        return;
    }
    const bool null = row.isNull(field);
    appendStoredKey(key, f, null ? QByteArrayView() : row.bytes(field), null, limit);
}

// The keys of one field for every row, built once: the first eight bytes as a number, which
// settles most comparisons, and the first KeyBytes bytes, which settle nearly all others.
// Only rows whose keys are longer and agree that far fold their texts again.
struct Table::ColumnKeys
{
    static constexpr size_t KeyBytes = 48;
    int field = -1;
    std::vector<quint64> prefix, prefix2; // key bytes 0-7 and 8-15
    std::vector<quint32> offset;          // one more than rows; the top bit marks a cut key
    std::string bytes;

    QByteArrayView key(size_t row) const
    {
        const quint32 b = offset[row] & 0x7fffffffu, e = offset[row + 1] & 0x7fffffffu;
        return QByteArrayView(bytes.data() + b, e - b);
    }
    bool cut(size_t row) const { return (offset[row + 1] & 0x80000000u) != 0; }
};

std::shared_ptr<const Table::ColumnKeys> Table::columnKeys(int field)
{
    for (size_t k = 0; k < m_keys.size(); ++k) {
        if (m_keys[k]->field == field) {
            // Most recently used last.
            std::rotate(m_keys.begin() + qsizetype(k), m_keys.begin() + qsizetype(k) + 1,
                        m_keys.end());
            return m_keys.back();
        }
    }
    const FieldDef &f = m_fields[field];
    auto keys = std::make_shared<ColumnKeys>();
    keys->field = field;
    const size_t n = m_rows.size();
    keys->prefix.resize(n);
    keys->prefix2.resize(n);
    keys->offset.resize(n + 1);
    keys->bytes.reserve(n * 16);
    keys->offset[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const Row &row = m_rows[i];
        const size_t start = keys->bytes.size();
        appendKey(keys->bytes, row, field, f, f.calculated ? decode(row, field) : QVariant(),
                  ColumnKeys::KeyBytes);
        const size_t size = keys->bytes.size() - start;
        quint64 prefix = 0, prefix2 = 0;
        for (size_t b = 0; b < 8; ++b)
            prefix = (prefix << 8)
                     | (b < size ? static_cast<unsigned char>(keys->bytes[start + b]) : 0u);
        for (size_t b = 8; b < 16; ++b)
            prefix2 = (prefix2 << 8)
                      | (b < size ? static_cast<unsigned char>(keys->bytes[start + b]) : 0u);
        keys->prefix[i] = prefix;
        keys->prefix2[i] = prefix2;
        const bool cut = !f.calculated && f.kind != FieldKind::Integer
                         && f.kind != FieldKind::AutoNumber && f.kind != FieldKind::DateTime
                         && row.fieldCount() != 0 && !row.isNull(field)
                         && size > ColumnKeys::KeyBytes;
        keys->offset[i + 1] = quint32(keys->bytes.size()) | (cut ? 0x80000000u : 0u);
    }
    if (keys->bytes.size() >= 0x80000000u)
        throw core::Error(core::ErrorCode::Generic,
                          u"   Troppi dati da ordinare nella tabella %1.   "_s.arg(m_tableName));
    // Calculated values change without the rows changing: their keys are not kept.
    if (!f.calculated) {
        m_keys.push_back(keys);
        while (m_keys.size() > 2)
            m_keys.erase(m_keys.begin());
    }
    return keys;
}

void Table::dropSortCaches()
{
    m_keys.clear();
    m_orders.clear();
}

// Whether row a goes before row b in the order of the sort; rows that sort alike keep the
// order of reading, as in sortRows().
bool Table::sortsBefore(const std::vector<SortKey> &keys, int a, int b)
{
    std::string keyA, keyB;
    for (const SortKey &k : keys) {
        const FieldDef &f = m_fields[k.field];
        Row &ra = m_rows[size_t(a)], &rb = m_rows[size_t(b)];
        if (f.calculated) {
            computeCalc(ra);
            computeCalc(rb);
        }
        keyA.clear();
        keyB.clear();
        appendKey(keyA, ra, k.field, f, f.calculated ? decode(ra, k.field) : QVariant());
        appendKey(keyB, rb, k.field, f, f.calculated ? decode(rb, k.field) : QVariant());
        const int r = keyA.compare(keyB);
        if (r != 0)
            return k.descending ? r > 0 : r < 0;
    }
    return a < b;
}

// Puts one row read again in its place in the order: a new row by a binary search, a changed
// one only when it no longer sorts between its neighbours. False when it stayed where it was.
bool Table::placeInOrder(int index, bool isNew)
{
    const auto keys = parseSort();
    // The rows deleted since the last sort would mislead the search.
    std::erase_if(m_order,
                  [&](int i) { return i != index && m_rows[size_t(i)].fieldCount() == 0; });
    if (!isNew) {
        const auto it = std::find(m_order.begin(), m_order.end(), index);
        if (it != m_order.end()) {
            const bool afterPrevious = it == m_order.begin() || sortsBefore(keys, *(it - 1), index);
            const bool beforeNext = it + 1 == m_order.end() || sortsBefore(keys, index, *(it + 1));
            if (afterPrevious && beforeNext)
                return false;
            m_order.erase(it);
        }
    }
    const auto at = std::upper_bound(m_order.begin(), m_order.end(), index,
                                     [&](int x, int y) { return sortsBefore(keys, x, y); });
    m_order.insert(at, index);
    return true;
}

void Table::sortRows(const std::vector<SortKey> &keys)
{
    std::string spec;
    bool cacheable = true;
    for (const SortKey &k : keys) {
        spec += std::to_string(k.field) + (k.descending ? "d," : "a,");
        if (m_fields[k.field].calculated)
            cacheable = false;
    }
    if (cacheable) {
        for (auto &entry : m_orders) {
            if (entry.first == spec) {
                m_order = entry.second;
                return;
            }
        }
    }
    const size_t n = m_rows.size();
    std::vector<quint32> live;
    live.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (m_rows[i].fieldCount() != 0)
            live.push_back(quint32(i));
    if (keys.empty()) {
        // With no keys the rows go back to the order of reading.
        m_order.assign(live.begin(), live.end());
        return;
    }
    for (const SortKey &k : keys)
        if (m_fields[k.field].calculated)
            for (size_t i = 0; i < n; ++i)
                computeCalc(m_rows[i]);
    std::vector<std::shared_ptr<const ColumnKeys>> columns;
    for (const SortKey &k : keys)
        columns.push_back(columnKeys(k.field));
    std::string keyA, keyB;
    auto compareField = [&](size_t c, quint32 a, quint32 b) -> int {
        const ColumnKeys &col = *columns[c];
        const QByteArrayView ka = col.key(a), kb = col.key(b);
        int r = std::memcmp(ka.data(), kb.data(), size_t(std::min(ka.size(), kb.size())));
        if (r == 0) {
            if (col.cut(a) && col.cut(b)) {
                keyA.clear();
                keyB.clear();
                const FieldDef &f = m_fields[keys[c].field];
                appendKey(keyA, m_rows[a], keys[c].field, f, QVariant());
                appendKey(keyB, m_rows[b], keys[c].field, f, QVariant());
                r = keyA.compare(keyB);
            } else {
                r = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
            }
        }
        return keys[c].descending ? -r : r;
    };

    // A stable radix sort on the first field's first sixteen key bytes, then the runs that
    // share them in full order: the rest of the first key, the other keys, and the order of
    // reading.
    struct Entry
    {
        quint64 prefix;
        quint64 prefix2;
        quint32 row;
    };
    const ColumnKeys &first = *columns[0];
    const bool desc = keys[0].descending;
    const size_t m = live.size();
    std::vector<Entry> a(m), b(m);
    for (size_t i = 0; i < m; ++i) {
        const quint64 p = first.prefix[live[i]], p2 = first.prefix2[live[i]];
        a[i] = {desc ? ~p : p, desc ? ~p2 : p2, live[i]};
    }
    for (int pass = 0; pass < 16; ++pass) {
        const int shift = 8 * (pass % 8);
        const bool low = pass < 8;
        auto digit = [&](const Entry &e) {
            return size_t(((low ? e.prefix2 : e.prefix) >> shift) & 0xff);
        };
        size_t count[257] = {};
        for (const Entry &e : a)
            ++count[digit(e) + 1];
        if (m == 0 || count[digit(a[0]) + 1] == m)
            continue; // every entry has the same byte here
        for (int d = 0; d < 256; ++d)
            count[d + 1] += count[d];
        for (const Entry &e : a)
            b[count[digit(e)]++] = e;
        a.swap(b);
    }
    const bool deep = columns.size() > 1;
    for (size_t i = 0; i < m;) {
        size_t j = i + 1;
        while (j < m && a[j].prefix == a[i].prefix && a[j].prefix2 == a[i].prefix2)
            ++j;
        if (j - i > 1) {
            // Keys shorter than the prefixes are whole in them: equal prefixes mean equal keys.
            const QByteArrayView k0 = first.key(a[i].row);
            // A run of one and the same whole value (a town shared by many cards) is in the
            // order of reading already.
            bool same = !deep && !first.cut(a[i].row);
            for (size_t k = i + 1; same && k < j; ++k)
                same = !first.cut(a[k].row) && first.key(a[k].row) == k0;
            if (!same && (k0.size() > 16 || deep || first.cut(a[i].row)))
                std::stable_sort(a.begin() + qsizetype(i), a.begin() + qsizetype(j),
                                 [&](const Entry &x, const Entry &y) {
                                     for (size_t c = 0; c < columns.size(); ++c) {
                                         const int r = compareField(c, x.row, y.row);
                                         if (r != 0)
                                             return r < 0;
                                     }
                                     return x.row < y.row;
                                 });
        }
        i = j;
    }
    m_order.resize(m);
    for (size_t i = 0; i < m; ++i)
        m_order[i] = int(a[i].row);
    if (cacheable) {
        m_orders.emplace_back(std::move(spec), m_order);
        while (m_orders.size() > 8)
            m_orders.erase(m_orders.begin());
    }
}

} // namespace db
