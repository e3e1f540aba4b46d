/*
 * Packs table rows into two arenas, one of display text and one of metadata, and reads them back.
 * The text is a space and the shown form of each field, then an end byte and the row's index; the
 * metadata block holds field ends, null bits, extra bits and distances back to stored forms kept
 * beside the shown ones. Encoded rows only point at these bytes and need the arenas alive, except
 * those from encodeOwned(), which carry their own buffer.
 */
#include "platform/db/row.h"

#include "platform/db/dateformat.h"

#include <QUtf8StringView>

#include <atomic>
#include <bit>
#include <cstdlib>

namespace db {

// Arena ------------------------------------------------------------------------------------

void Arena::reserve(size_t bytes)
{
    // Allocates nothing: moveRow() takes this size for a chunk made while the arena has none, so
    // it outlives clear() and is ignored once a chunk exists.
    m_firstChunk = bytes;
}

void Arena::clear()
{
    m_chunks.clear();
    m_rowStart = 0;
}

void Arena::adopt(Arena &&other)
{
    // The chunks' memory keeps its address when its owner moves, so rows that point into the other
    // arena stay valid in this one.
    for (Chunk &c : other.m_chunks)
        m_chunks.push_back(std::move(c));
    other.clear();
    m_rowStart = 0;
}

void Arena::Free::operator()(char *p) const
{
    std::free(p);
}

// Opens a chunk for n more bytes and carries the unfinished row along, so that a row is
// contiguous. The size is at least twice the need: 100 bytes written and 50 more asked for give
// 300 or more.
void Arena::moveRow(size_t n)
{
    const size_t have = rowSize();
    size_t size = m_chunks.empty() && m_firstChunk ? m_firstChunk : m_chunkSize;
    size = std::max(size, (have + n) * 2);
    Chunk c;
    // No zeroing: the pages of a large chunk are only touched as rows are written.
    c.data.reset(static_cast<char *>(std::malloc(size)));
    if (!c.data)
        throw std::bad_alloc();
    c.size = size;
    // Serials are shared by all arenas, so an equal serial means the same chunk, even after a
    // clear(); the shared date forms rely on that.
    static std::atomic<quint64> serials{0};
    c.serial = ++serials;
    if (have)
        std::memcpy(c.data.get(), rowStart(), have);
    c.used = have;
    // The old chunk now ends where the moved row began, so chunks() and used() do not count those
    // bytes twice. This must come before push_back(), while back() is still the old chunk.
    if (!m_chunks.empty())
        m_chunks.back().used = m_rowStart;
    m_chunks.push_back(std::move(c));
    m_rowStart = 0;
}

std::vector<Arena::Span> Arena::chunks() const
{
    std::vector<Span> out;
    out.reserve(m_chunks.size());
    for (const Chunk &c : m_chunks)
        if (c.used)
            out.push_back({c.data.get(), c.used});
    return out;
}

size_t Arena::used() const
{
    size_t n = 0;
    for (const Chunk &c : m_chunks)
        n += c.used;
    return n;
}

// CalcValue --------------------------------------------------------------------------------

CalcValue &CalcValue::operator=(const QVariant &v)
{
    m_boxed.reset();
    m_value = 0;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        m_type = QMetaType::UnknownType;
        break;
    case QMetaType::Bool:
        m_type = QMetaType::Bool;
        m_value = v.toBool() ? 1 : 0;
        break;
    case QMetaType::Int:
        m_type = QMetaType::Int;
        m_value = v.toInt();
        break;
    default:
        m_type = QMetaType::UnknownType;
        // Other types go into a new box, not into the old one, which a copy may share. The type
        // stays UnknownType, so readers must test the box first.
        m_boxed = QExplicitlySharedDataPointer<Boxed>(new Boxed);
        m_boxed->value = v;
        break;
    }
    return *this;
}

QVariant CalcValue::toVariant() const
{
    if (m_boxed)
        return m_boxed->value;
    switch (m_type) {
    case QMetaType::Bool:
        return QVariant(m_value != 0);
    case QMetaType::Int:
        return QVariant(int(m_value));
    default:
        return {};
    }
}

bool CalcValue::toBool() const
{
    return m_boxed ? m_boxed->value.toBool() : m_value != 0;
}

// Row --------------------------------------------------------------------------------------

namespace {

// Writes the index after the end byte, three bits a byte, lowest first: 10 gives 0xfa, 0xf9, then
// 0xf8 for the higher digits. Bytes from 0xf8 up never occur in UTF-8, so field text cannot look
// like an index.
void writeIndex(char *end, quint32 index)
{
    for (int k = 0; k < Row::IndexDigits; ++k)
        end[1 + k] = char(0xf8 | ((index >> (3 * k)) & 7u));
}

} // namespace

void Row::renumber(quint32 newIndex)
{
    index = newIndex;
    // The arena's bytes are the table's own; only the view of them is const.
    writeIndex(const_cast<char *>(m_text) + m_textSize, newIndex);
}

QByteArrayView Row::bytes(int i) const
{
    const char *extra = extraBits();
    if (!bit(extra, i))
        return display(i);
    // The distance of this field's stored form is the k-th, k the extra fields before it.
    int k = 0;
    for (int b = 0; b < (i >> 3); ++b)
        k += std::popcount(quint8(extra[b]));
    // Only extra fields have a distance, so the position is a count of set bits: for field 10, all
    // of byte 0 and, through the mask 3, the two low bits of byte 1.
    k += std::popcount(quint8(quint8(extra[i >> 3]) & ((1u << (i & 7)) - 1u)));
    quint32 back;
    std::memcpy(&back, extra + bitmapSize(m_count) + 4 * k, 4);
    const char *kept = m_meta - back;
    quint32 size;
    std::memcpy(&size, kept, 4);
    return QByteArrayView(kept + 4, qsizetype(size));
}

// RowEncoder -------------------------------------------------------------------------------

RowEncoder::RowEncoder(const FieldDefs &fields)
    : m_fields(fields), m_ends(size_t(fields.size())),
      m_bits(size_t(2 * Row::bitmapSize(int(fields.size()))))
{
    m_extras.reserve(size_t(fields.size()));
    m_kept.reserve(size_t(fields.size()));
    for (const FieldDef &f : m_fields)
        if (f.kind == FieldKind::DateTime && !f.calculated) {
            // dateDisplay() masks hashes with the size less one, so the size must be a power of
            // two and not zero; doubling keeps it so.
            m_dates.resize(4096);
            break;
        }
}

QByteArrayView RowEncoder::dateDisplay(const char *data, qsizetype size, DateEntry **found)
{
    // Cards share few distinct days: remember the texts of the values met, in an open table
    // that grows up to a bound and then only answers.
    *found = nullptr;
    DateEntry *entry = nullptr;
    if (size <= qsizetype(sizeof(DateEntry::key))) {
        quint32 h = 2166136261u;
        for (qsizetype k = 0; k < size; ++k)
            h = (h ^ quint8(data[k])) * 16777619u;
        const size_t mask = m_dates.size() - 1;
        // Linear probing: a free slot, marked by key size 0xff, ends the search. One is always
        // met, since entries fill at most half the table.
        for (size_t slot = (h ^ (h >> 15)) & mask;; slot = (slot + 1) & mask) {
            DateEntry &e = m_dates[slot];
            if (e.keySize == 0xff) {
                if (m_dateCount * 2 < m_dates.size())
                    entry = &e;
                break;
            }
            if (e.keySize == size && std::memcmp(e.key, data, size_t(size)) == 0) {
                *found = &e;
                return QByteArrayView(e.text, e.textSize);
            }
        }
    }
    m_scratch = DateFormat::formatStored(QByteArrayView(data, size)).toUtf8();
    if (entry && m_scratch.size() <= qsizetype(sizeof(DateEntry::text))) {
        std::memcpy(entry->key, data, size_t(size));
        entry->keySize = quint8(size);
        std::memcpy(entry->text, m_scratch.constData(), size_t(m_scratch.size()));
        entry->textSize = quint8(m_scratch.size());
        ++m_dateCount;
        // In a table of 4096 the 2048th entry triggers the growth, if the bound allows it. Hashes
        // are not stored, so each key is hashed again, and the formula must stay the same as in
        // the search above.
        if (m_dateCount * 2 >= m_dates.size() && m_dates.size() < MaxDates) {
            std::vector<DateEntry> old(m_dates.size() * 2);
            old.swap(m_dates);
            ++m_rehashes;
            m_dateCount = 0;
            const size_t mask = m_dates.size() - 1;
            for (const DateEntry &e : old) {
                if (e.keySize == 0xff)
                    continue;
                quint32 h = 2166136261u;
                for (int k = 0; k < e.keySize; ++k)
                    h = (h ^ quint8(e.key[k])) * 16777619u;
                size_t slot = (h ^ (h >> 15)) & mask;
                while (m_dates[slot].keySize != 0xff)
                    slot = (slot + 1) & mask;
                m_dates[slot] = e;
                ++m_dateCount;
            }
            // The entry just added is in the new table, so this call finds it and returns its new
            // address.
            return dateDisplay(data, size, found);
        }
        *found = entry;
        return QByteArrayView(entry->text, entry->textSize);
    }
    return m_scratch;
}

Row RowEncoder::encode(const Value *values, Arena &text, Arena &meta, quint32 index)
{
    return encodeInto(values, text, meta, index, true, nullptr);
}

// The text is written first, because the lengths and extra fields met there settle the size of the
// meta block. With share, equal dates use one stored form per meta chunk; blockStart receives the
// first meta byte written for this row.
Row RowEncoder::encodeInto(const Value *values, Arena &text, Arena &meta, quint32 index, bool share,
                           const char **blockStart)
{
    const int n = int(m_fields.size());
    text.beginRow();
    m_extras.clear();
    quint32 textSize = 0;
    const int bitmap = Row::bitmapSize(n);
    // Null bits, then extra bits.
    std::fill(m_bits.begin(), m_bits.end(), '\0');
    char *bits = m_bits.data();
    const quint64 rehashes = m_rehashes;
    for (int i = 0; i < n; ++i) {
        const FieldDef &f = m_fields[i];
        const Value &v = values[i];
        char *p = text.extend(1);
        *p = ' ';
        ++textSize;
        if (f.calculated || v.null) {
            bits[i >> 3] = char(quint8(bits[i >> 3]) | (1u << (i & 7)));
        } else {
            QByteArrayView shown;
            bool extra = false;
            DateEntry *entry = nullptr;
            if (f.kind == FieldKind::DateTime) {
                shown = dateDisplay(v.data, v.size, &entry);
                extra = true;
            } else if (f.kind == FieldKind::Boolean) {
                const QByteArrayView b(v.data, v.size);
                shown = (b == "1" || b.compare("true", Qt::CaseInsensitive) == 0)
                            ? QByteArrayView("True")
                            : QByteArrayView("False");
                extra = true;
            } else if (QUtf8StringView(v.data, v.size).isValidUtf8()) {
                shown = QByteArrayView(v.data, v.size);
            } else {
                // As QString reads it: what does not decode becomes the replacement character.
                m_scratch = QString::fromUtf8(QByteArrayView(v.data, v.size)).toUtf8();
                shown = m_scratch;
                extra = true;
            }
            text.append(shown.data(), size_t(shown.size()));
            textSize += quint32(shown.size());
            if (extra) {
                const int j = bitmap * 8 + i;
                bits[j >> 3] = char(quint8(bits[j >> 3]) | (1u << (j & 7)));
                m_extras.push_back({v.data, quint32(v.size), share ? entry : nullptr});
            }
        }
        // The leading space counts in each end: "AB", null and "c" give the text " AB  c" and the
        // ends 3, 4, 6.
        m_ends[size_t(i)] = textSize;
    }
    // The end of the row and its index.
    char *end = text.extend(1 + Row::IndexDigits);
    end[0] = Row::RowEnd;
    writeIndex(end, index);

    // The stored forms go into the meta arena just before the block, in its chunk, so that
    // a 4-byte distance reaches them; one kept earlier in this chunk is used again.
    // Growing the table of dates moved its entries.
    if (rehashes != m_rehashes)
        for (Extra &e : m_extras)
            e.entry = nullptr;
    // One byte per field holds its length, two or four hold its cumulative end: the ends 3, 4, 6
    // become the lengths 2, 0, 1 in the narrow form.
    quint8 endBytes = 1;
    if (textSize > Row::NarrowTextLimit) {
        endBytes = 4;
    } else {
        for (int i = 0; i < n && endBytes == 1; ++i)
            if (m_ends[size_t(i)] - (i ? m_ends[size_t(i) - 1] : 0) - 1 > Row::ShortFieldLimit)
                endBytes = 2;
    }
    const size_t blockSize = size_t(n) * endBytes + size_t(2 * bitmap) + 4 * m_extras.size();
    // The serial is compared before the subtraction, which has a meaning only inside one chunk.
    // The limit of 2^31 leaves a margin in the 32-bit distance for what this row adds before its
    // block.
    auto keptHere = [&](const Extra &e) {
        return e.entry && e.entry->kept && e.entry->keptChunk == meta.chunkSerial()
               && size_t(meta.tail() - e.entry->kept) < (size_t(1) << 31);
    };
    // An upper bound: a new date that occurs twice in the row counts twice here, though the second
    // one can use the form kept for the first.
    auto room = [&] {
        size_t r = blockSize;
        for (const Extra &e : m_extras)
            if (!keptHere(e))
                r += 4 + e.size;
        return r;
    };
    meta.ensureRoom(room());
    // A fresh chunk may have come: it holds none of the shared forms yet. Its room is at
    // least what was asked for, so the second ask keeps it.
    meta.ensureRoom(room());
    const char *first = nullptr;
    m_kept.clear();
    // One pointer for each extra field, in field order, because bytes() finds its distance by
    // counting extra bits.
    for (const Extra &e : m_extras) {
        if (keptHere(e)) {
            m_kept.push_back(e.entry->kept);
            continue;
        }
        meta.beginRow();
        char *k = meta.extend(4 + e.size);
        std::memcpy(k, &e.size, 4);
        if (e.size)
            std::memcpy(k + 4, e.data, e.size);
        if (!first)
            first = k;
        m_kept.push_back(k);
        if (e.entry) {
            e.entry->kept = k;
            e.entry->keptChunk = meta.chunkSerial();
        }
    }
    meta.beginRow();
    char *block = meta.extend(blockSize);
    if (!first)
        first = block;
    if (endBytes == 4) {
        std::memcpy(block, m_ends.data(), 4 * size_t(n));
    } else if (endBytes == 2) {
        for (int i = 0; i < n; ++i) {
            const quint16 e = quint16(m_ends[size_t(i)]);
            std::memcpy(block + 2 * i, &e, 2);
        }
    } else {
        for (int i = 0; i < n; ++i)
            block[i] = char(quint8(m_ends[size_t(i)] - (i ? m_ends[size_t(i) - 1] : 0) - 1));
    }
    char *b = block + size_t(n) * endBytes;
    std::memcpy(b, bits, size_t(2 * bitmap));
    b += 2 * bitmap;
    for (const char *k : m_kept) {
        // A 19-byte form written right before the block starts 23 bytes back, the first 4 being
        // its size; bytes() steps back as far from m_meta.
        const quint32 back = quint32(block - k);
        std::memcpy(b, &back, 4);
        b += 4;
    }
    if (blockStart)
        *blockStart = first;

    Row row;
    row.m_meta = block;
    // Taken only now, since an extend() for a later field may have moved the row to another chunk.
    row.m_text = text.rowStart();
    row.m_textSize = textSize;
    row.m_count = quint16(n);
    row.m_endBytes = endBytes;
    row.index = index;
    return row;
}

Row RowEncoder::encodeOwned(const Value *values)
{
    Arena text(256), meta(256);
    const char *first = nullptr;
    // Not shared: date entries would be left pointing into arenas that end with this call, and
    // every stored form must lie between first and the block to be copied with it.
    Row shape = encodeInto(values, text, meta, 0, false, &first);
    // The stored forms, the block and the text, one after the other, the distances kept.
    const size_t metaSize = size_t(meta.rowStart() + meta.rowSize() - first);
    const size_t blockAt = size_t(shape.m_meta - first);
    const size_t textSize = text.rowSize();
    QByteArray own(qsizetype(metaSize + textSize), Qt::Uninitialized);
    std::memcpy(own.data(), first, metaSize);
    std::memcpy(own.data() + metaSize, text.rowStart(), textSize);
    Row row;
    row.m_own = QExplicitlySharedDataPointer<Row::Owned>(new Row::Owned);
    row.m_own->bytes = std::move(own);
    row.m_meta = row.m_own->bytes.constData() + blockAt;
    row.m_text = row.m_own->bytes.constData() + metaSize;
    row.m_textSize = shape.m_textSize;
    row.m_count = shape.m_count;
    row.m_endBytes = shape.m_endBytes;
    return row;
}

std::vector<RowEncoder::Value> RowEncoder::values(const Row &row) const
{
    std::vector<Value> out(size_t(m_fields.size()));
    // Null fields, and those beyond the end of a row with fewer fields, keep the default Value;
    // the others view the row's bytes and last no longer than these.
    for (int i = 0; i < row.fieldCount() && i < int(out.size()); ++i) {
        if (row.isNull(i))
            continue;
        const QByteArrayView b = row.bytes(i);
        out[size_t(i)] = {b.data(), b.size(), false};
    }
    return out;
}

} // namespace db
