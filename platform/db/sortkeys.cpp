// The sort of a table's rows: the sort list parsed, a byte key per field whose byte order is
// the field's order, and a stable sort on those keys.

#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/sidebyside.h"
#include "platform/db/sortindex.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>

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
    keys->offset[0] = 0;
    // The rows in a few ranges side by side, each with bytes of its own, joined in order.
    struct Part
    {
        size_t begin, end;
        std::string bytes;
    };
    std::vector<Part> parts;
    const size_t ranges = sideBySide(n);
    for (size_t r = 0; r < ranges; ++r)
        parts.push_back({n * r / ranges, n * (r + 1) / ranges, {}});
    const bool cuttable = !f.calculated && f.kind != FieldKind::Integer
                          && f.kind != FieldKind::AutoNumber && f.kind != FieldKind::DateTime;
    runSideBySide(parts.size(), [&](size_t r) {
        Part &part = parts[r];
        part.bytes.reserve((part.end - part.begin) * 16);
        for (size_t i = part.begin; i < part.end; ++i) {
            const Row &row = m_rows[i];
            const size_t start = part.bytes.size();
            appendKey(part.bytes, row, field, f, f.calculated ? decode(row, field) : QVariant(),
                      ColumnKeys::KeyBytes);
            const size_t size = part.bytes.size() - start;
            const auto byte = [&](size_t b) {
                return b < size ? quint64(static_cast<unsigned char>(part.bytes[start + b])) : 0u;
            };
            quint64 prefix = 0, prefix2 = 0;
            for (size_t b = 0; b < 8; ++b)
                prefix = (prefix << 8) | byte(b);
            for (size_t b = 8; b < 16; ++b)
                prefix2 = (prefix2 << 8) | byte(b);
            keys->prefix[i] = prefix;
            keys->prefix2[i] = prefix2;
            const bool cut = cuttable && row.fieldCount() != 0 && !row.isNull(field)
                             && size > ColumnKeys::KeyBytes;
            // Offsets within the part for now.
            keys->offset[i + 1] = quint32(part.bytes.size()) | (cut ? 0x80000000u : 0u);
        }
    });
    size_t total = 0;
    for (const Part &part : parts)
        total += part.bytes.size();
    if (total >= 0x80000000u)
        throw core::Error(core::ErrorCode::Generic,
                          u"   Troppi dati da ordinare nella tabella %1.   "_s.arg(m_tableName));
    keys->bytes.reserve(total);
    for (const Part &part : parts) {
        const quint32 base = quint32(keys->bytes.size());
        keys->bytes += part.bytes;
        if (base)
            for (size_t i = part.begin; i < part.end; ++i)
                keys->offset[i + 1] += base;
    }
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

// Sorts a table's rows by a sort list, in phases: the rows still there, the calculated values
// the keys need, the keys of each field, a radix sort on the first key's first sixteen bytes,
// and the runs of rows those bytes do not tell apart settled by whole comparison.
class RowSorter
{
public:
    RowSorter(Table &table, const std::vector<Table::SortKey> &keys) : t(table), m_keys(keys) {}

    std::vector<int> order()
    {
        const std::vector<quint32> live = liveRows();
        if (m_keys.empty()) // the order of reading
            return {live.begin(), live.end()};
        computeCalculated();
        for (const Table::SortKey &k : m_keys)
            m_columns.push_back(t.columnKeys(k.field));
        std::vector<Entry> entries = firstKeyEntries(live);
        radixSort(entries);
        settleTies(entries);
        std::vector<int> order(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            order[i] = int(entries[i].row);
        return order;
    }

private:
    // A row's place by its first key: that key's first sixteen bytes as two numbers, turned
    // round for a descending key.
    struct Entry
    {
        quint64 prefix;
        quint64 prefix2;
        quint32 row;
    };

    // The rows in the order of reading, deleted ones left out.
    std::vector<quint32> liveRows() const
    {
        std::vector<quint32> live;
        live.reserve(t.m_rows.size());
        for (size_t i = 0; i < t.m_rows.size(); ++i)
            if (t.m_rows[i].fieldCount() != 0)
                live.push_back(quint32(i));
        return live;
    }

    void computeCalculated()
    {
        for (const Table::SortKey &k : m_keys)
            if (t.m_fields[k.field].calculated) {
                for (Row &row : t.m_rows)
                    t.computeCalc(row);
                return;
            }
    }

    std::vector<Entry> firstKeyEntries(const std::vector<quint32> &live) const
    {
        const Table::ColumnKeys &first = *m_columns[0];
        const bool desc = m_keys[0].descending;
        std::vector<Entry> entries(live.size());
        for (size_t i = 0; i < live.size(); ++i) {
            const quint64 p = first.prefix[live[i]], p2 = first.prefix2[live[i]];
            entries[i] = {desc ? ~p : p, desc ? ~p2 : p2, live[i]};
        }
        return entries;
    }

    // Stable, one byte at a time from the last; a byte that every entry shares costs one
    // counting pass.
    static void radixSort(std::vector<Entry> &a)
    {
        const size_t m = a.size();
        std::vector<Entry> b(m);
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
                continue;
            for (int d = 0; d < 256; ++d)
                count[d + 1] += count[d];
            for (const Entry &e : a)
                b[count[digit(e)]++] = e;
            a.swap(b);
        }
    }

    // The runs that share the sixteen bytes, in full order: the rest of the first key, the other
    // keys, and the order of reading. Runs are apart from each other, so a few ranges of them
    // are sorted side by side.
    void settleTies(std::vector<Entry> &a) const
    {
        const Table::ColumnKeys &first = *m_columns[0];
        const bool deep = m_columns.size() > 1;
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t i = 0; i < a.size();) {
            size_t j = i + 1;
            while (j < a.size() && a[j].prefix == a[i].prefix && a[j].prefix2 == a[i].prefix2)
                ++j;
            if (j - i > 1 && runNeedsSorting(a, i, j, first, deep))
                runs.emplace_back(i, j);
            i = j;
        }
        const size_t ranges = sideBySide(a.size());
        runSideBySide(ranges, [&](size_t r) {
            std::string keyA, keyB;
            const size_t from = a.size() * r / ranges, to = a.size() * (r + 1) / ranges;
            for (const auto &[i, j] : runs) {
                if (i < from || i >= to)
                    continue;
                std::stable_sort(a.begin() + qsizetype(i), a.begin() + qsizetype(j),
                                 [&](const Entry &x, const Entry &y) {
                                     for (size_t c = 0; c < m_columns.size(); ++c)
                                         if (const int d = compare(c, x.row, y.row, keyA, keyB);
                                             d != 0)
                                             return d < 0;
                                     return x.row < y.row;
                                 });
            }
        });
    }

    // Keys shorter than the prefixes are whole in them: equal prefixes mean equal keys. A run
    // of one and the same whole value (a town shared by many cards) is in the order of reading
    // already.
    static bool runNeedsSorting(const std::vector<Entry> &a, size_t i, size_t j,
                                const Table::ColumnKeys &first, bool deep)
    {
        const QByteArrayView k0 = first.key(a[i].row);
        bool same = !deep && !first.cut(a[i].row);
        for (size_t k = i + 1; same && k < j; ++k)
            same = !first.cut(a[k].row) && first.key(a[k].row) == k0;
        return !same && (k0.size() > 16 || deep || first.cut(a[i].row));
    }

    // Rows a and b by the key of column c; a key cut short in both is made whole again.
    int compare(size_t c, quint32 a, quint32 b, std::string &keyA, std::string &keyB) const
    {
        const Table::ColumnKeys &col = *m_columns[c];
        const QByteArrayView ka = col.key(a), kb = col.key(b);
        int r = std::memcmp(ka.data(), kb.data(), size_t(std::min(ka.size(), kb.size())));
        if (r == 0) {
            if (col.cut(a) && col.cut(b)) {
                keyA.clear();
                keyB.clear();
                const int field = m_keys[c].field;
                const FieldDef &f = t.m_fields[field];
                appendKey(keyA, t.m_rows[a], field, f, QVariant());
                appendKey(keyB, t.m_rows[b], field, f, QVariant());
                r = keyA.compare(keyB);
            } else {
                r = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
            }
        }
        return m_keys[c].descending ? -r : r;
    }

    Table &t;
    const std::vector<Table::SortKey> &m_keys;
    std::vector<std::shared_ptr<const Table::ColumnKeys>> m_columns;
};

// The sort list as a name of its order, for the orders remembered; empty when the order is not
// to be remembered (a calculated field's values change without the rows changing).
std::string Table::orderName(const std::vector<SortKey> &keys) const
{
    std::string name;
    for (const SortKey &k : keys) {
        if (m_fields[k.field].calculated)
            return {};
        name += std::to_string(k.field) + (k.descending ? "d," : "a,");
    }
    return name.empty() ? std::string("-") : name;
}

void Table::sortRows(const std::vector<SortKey> &keys)
{
    const std::string name = orderName(keys);
    for (const auto &[remembered, order] : m_orders)
        if (!name.empty() && remembered == name) {
            m_order = order;
            return;
        }
    m_order = RowSorter(*this, keys).order();
    if (!name.empty()) {
        m_orders.emplace_back(name, m_order);
        while (m_orders.size() > 8)
            m_orders.erase(m_orders.begin());
    }
}

} // namespace db
