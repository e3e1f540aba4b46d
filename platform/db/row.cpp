#include "platform/db/row.h"

#include "platform/db/dateformat.h"

#include <QUtf8StringView>

#include <cstdlib>

namespace db {

// Arena ------------------------------------------------------------------------------------

void Arena::reserve(size_t bytes)
{
    m_firstChunk = bytes;
}

void Arena::clear()
{
    m_chunks.clear();
    m_rowStart = 0;
}

void Arena::adopt(Arena &&other)
{
    for (Chunk &c : other.m_chunks)
        m_chunks.push_back(std::move(c));
    other.clear();
    m_rowStart = 0;
}

void Arena::Free::operator()(char *p) const
{
    std::free(p);
}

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
    if (have)
        std::memcpy(c.data.get(), rowStart(), have);
    c.used = have;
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

// Row --------------------------------------------------------------------------------------

namespace {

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
    const quint32 w = word(i);
    if (!(w & ExtraBit))
        return display(i);
    // Extras follow the words, one length word and the bytes (padded to 4) per extra field.
    const char *p = m_meta + 4 * m_count;
    for (int k = 0; k < i; ++k) {
        if (word(k) & ExtraBit) {
            quint32 size;
            std::memcpy(&size, p, 4);
            p += 4 + ((size + 3) & ~3u);
        }
    }
    quint32 size;
    std::memcpy(&size, p, 4);
    return QByteArrayView(p + 4, qsizetype(size));
}

// RowEncoder -------------------------------------------------------------------------------

RowEncoder::RowEncoder(const FieldDefs &fields) : m_fields(fields), m_words(size_t(fields.size()))
{
    for (const FieldDef &f : m_fields)
        if (f.kind == FieldKind::DateTime && !f.calculated) {
            m_dates.resize(4096);
            break;
        }
}

QByteArrayView RowEncoder::dateDisplay(const char *data, qsizetype size)
{
    // Cards share few distinct days: remember the texts of the values met, in an open table
    // that grows up to a bound and then only answers.
    DateEntry *entry = nullptr;
    if (size <= qsizetype(sizeof(DateEntry::key))) {
        quint32 h = 2166136261u;
        for (qsizetype k = 0; k < size; ++k)
            h = (h ^ quint8(data[k])) * 16777619u;
        const size_t mask = m_dates.size() - 1;
        for (size_t slot = (h ^ (h >> 15)) & mask;; slot = (slot + 1) & mask) {
            DateEntry &e = m_dates[slot];
            if (e.keySize == 0xff) {
                if (m_dateCount * 2 < m_dates.size())
                    entry = &e;
                break;
            }
            if (e.keySize == size && std::memcmp(e.key, data, size_t(size)) == 0)
                return QByteArrayView(e.text, e.textSize);
        }
    }
    m_scratch = DateFormat::formatStored(QByteArrayView(data, size)).toUtf8();
    if (entry && m_scratch.size() <= qsizetype(sizeof(DateEntry::text))) {
        std::memcpy(entry->key, data, size_t(size));
        entry->keySize = quint8(size);
        std::memcpy(entry->text, m_scratch.constData(), size_t(m_scratch.size()));
        entry->textSize = quint8(m_scratch.size());
        ++m_dateCount;
        const QByteArrayView shown(entry->text, entry->textSize);
        if (m_dateCount * 2 >= m_dates.size() && m_dates.size() < MaxDates) {
            std::vector<DateEntry> old(m_dates.size() * 2);
            old.swap(m_dates);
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
            return dateDisplay(data, size);
        }
        return shown;
    }
    return m_scratch;
}

Row RowEncoder::encode(const Value *values, Arena &text, Arena &meta, quint32 index)
{
    const int n = int(m_fields.size());
    text.beginRow();
    meta.beginRow();
    meta.extend(size_t(4) * size_t(n));
    quint32 textSize = 0;
    for (int i = 0; i < n; ++i) {
        const FieldDef &f = m_fields[i];
        const Value &v = values[i];
        quint32 w = 0;
        char *p = text.extend(1);
        *p = ' ';
        ++textSize;
        if (f.calculated || v.null) {
            w = Row::NullBit;
        } else {
            QByteArrayView shown;
            bool extra = false;
            if (f.kind == FieldKind::DateTime) {
                shown = dateDisplay(v.data, v.size);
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
                w |= Row::ExtraBit;
                const quint32 size = quint32(v.size);
                const size_t padded = (size_t(size) + 3) & ~size_t(3);
                char *e = meta.extend(4 + padded);
                std::memcpy(e, &size, 4);
                if (size)
                    std::memcpy(e + 4, v.data, size);
                std::memset(e + 4 + size, 0, padded - size);
            }
        }
        m_words[size_t(i)] = w | textSize;
    }
    // The end of the row and its index.
    char *end = text.extend(1 + Row::IndexDigits);
    end[0] = Row::RowEnd;
    writeIndex(end, index);
    std::memcpy(meta.rowStart(), m_words.data(), 4 * size_t(n));

    Row row;
    row.m_meta = meta.rowStart();
    row.m_text = text.rowStart();
    row.m_textSize = textSize;
    row.m_count = quint16(n);
    row.index = index;
    return row;
}

Row RowEncoder::encodeOwned(const Value *values)
{
    Arena text(256), meta(256);
    Row shape = encode(values, text, meta, 0);
    const size_t metaSize = meta.rowSize(), textSize = text.rowSize();
    QByteArray own(qsizetype(metaSize + textSize), Qt::Uninitialized);
    std::memcpy(own.data(), meta.rowStart(), metaSize);
    std::memcpy(own.data() + metaSize, text.rowStart(), textSize);
    Row row;
    row.m_own = std::move(own);
    row.m_owned = true;
    row.m_meta = row.m_own.constData();
    row.m_text = row.m_own.constData() + metaSize;
    row.m_textSize = shape.m_textSize;
    row.m_count = shape.m_count;
    return row;
}

std::vector<RowEncoder::Value> RowEncoder::values(const Row &row) const
{
    std::vector<Value> out(size_t(m_fields.size()));
    for (int i = 0; i < row.fieldCount() && i < int(out.size()); ++i) {
        if (row.isNull(i))
            continue;
        const QByteArrayView b = row.bytes(i);
        out[size_t(i)] = {b.data(), b.size(), false};
    }
    return out;
}

} // namespace db
