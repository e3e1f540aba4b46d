#pragma once

#include "platform/db/field.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QVariant>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace db {

// Append-only storage for the rows of one read: large chunks that never move, so that a row
// can point into them. The row being written moves to a fresh chunk as a whole when it does
// not fit, so that every row is contiguous.
class Arena
{
public:
    explicit Arena(size_t chunkSize = size_t(1) << 24) : m_chunkSize(chunkSize) {}
    Arena(Arena &&) noexcept = default;
    Arena &operator=(Arena &&) noexcept = default;

    // The first chunk's size: a good estimate leaves a single chunk. Its untouched pages cost
    // no memory.
    void reserve(size_t bytes);
    void clear();
    // Takes the chunks of another arena after its own; rows keep pointing at their bytes.
    void adopt(Arena &&other);

    void beginRow() { m_rowStart = m_chunks.empty() ? 0 : m_chunks.back().used; }
    // Room for n more bytes of the row being written; pointers into that row are valid only
    // until the next call.
    char *extend(size_t n)
    {
        if (m_chunks.empty() || m_chunks.back().used + n > m_chunks.back().size)
            moveRow(n);
        Chunk &c = m_chunks.back();
        char *p = c.data.get() + c.used;
        c.used += n;
        return p;
    }
    void append(const char *data, size_t n)
    {
        if (n)
            std::memcpy(extend(n), data, n);
    }
    char *rowStart() { return m_chunks.back().data.get() + m_rowStart; }
    size_t rowSize() const { return m_chunks.empty() ? 0 : m_chunks.back().used - m_rowStart; }
    // Between rows: the next n bytes written go to the current chunk, or all of them to a
    // fresh one.
    void ensureRoom(size_t n)
    {
        beginRow();
        if (m_chunks.empty() || m_chunks.back().used + n > m_chunks.back().size)
            moveRow(n);
    }
    // Names the chunk being written, never the same for two chunks of any arena; 0 for none.
    quint64 chunkSerial() const { return m_chunks.empty() ? 0 : m_chunks.back().serial; }
    // Where the next byte goes in the current chunk.
    const char *tail() const
    {
        return m_chunks.empty() ? nullptr : m_chunks.back().data.get() + m_chunks.back().used;
    }

    struct Span
    {
        const char *data;
        size_t size;
    };
    std::vector<Span> chunks() const;
    // Bytes in use and bytes held (the untouched part of a reserved chunk included).
    size_t used() const;

private:
    struct Free
    {
        void operator()(char *p) const;
    };
    struct Chunk
    {
        std::unique_ptr<char, Free> data;
        size_t size = 0;
        size_t used = 0;
        quint64 serial = 0;
    };
    void moveRow(size_t n);

    std::vector<Chunk> m_chunks;
    size_t m_chunkSize;
    size_t m_firstChunk = 0;
    size_t m_rowStart = 0;
};

// A calculated value in 16 bytes: NULL, a yes/no or a whole number of 32 bits is kept inline
// (what the calculated fields of a card hold), anything else in a shared copy.
class CalcValue
{
public:
    CalcValue() = default;
    CalcValue(const QVariant &v) { *this = v; }
    CalcValue &operator=(const QVariant &v);
    QVariant toVariant() const;
    bool toBool() const;

private:
    struct Boxed : QSharedData
    {
        QVariant value;
    };
    qint32 m_type = QMetaType::UnknownType; // of the inline value; unused when boxed
    qint32 m_value = 0;
    QExplicitlySharedDataPointer<Boxed> m_boxed;
};

// One row. Its stored fields are kept twice only where the display text differs (dates,
// text that is not UTF-8): the row text, one blank before each field's display text (an empty
// one for a calculated field), is what searching and displaying read, and it lies in the
// table's text arena next to every other row's, so that a search scans one buffer. Rows read
// from the archive point into the table's arenas; rows built by editing own their bytes.
//
// The row's meta block: the length of each field's display text (1 byte, where every one is
// shorter than 256 bytes), or else its end in the row text (2 bytes, or 4 in a row whose text
// passes 64 KiB); a bit per field for NULL, a bit per field whose stored form
// differs from its display, and for each of those the distance back from the block to the
// stored form (a 4-byte length, then the bytes) in the same chunk of the meta arena. Stored
// forms that repeat (the days of the dates) are kept once per chunk and shared by the rows.
class Row
{
public:
    Row() = default;

    int fieldCount() const { return m_count; }
    bool isNull(int i) const { return bit(nullBits(), i); }
    // The field as stored.
    QByteArrayView bytes(int i) const;
    // The field's display text.
    QByteArrayView display(int i) const
    {
        if (m_endBytes == 1) {
            // Lengths: the text starts after the blanks and the texts of the fields before.
            const auto *length = reinterpret_cast<const quint8 *>(m_meta);
            quint32 begin = quint32(i) + 1;
            for (int k = 0; k < i; ++k)
                begin += length[k];
            return QByteArrayView(m_text + begin, qsizetype(length[i]));
        }
        const quint32 begin = i == 0 ? 1 : end(i - 1) + 1;
        return QByteArrayView(m_text + begin, qsizetype(end(i) - begin));
    }
    // The whole row text.
    QByteArrayView text() const { return QByteArrayView(m_text, qsizetype(m_textSize)); }
    // Built by editing, not part of the table's arenas.
    bool isOwned() const { return bool(m_own); }
    // A row with new field values takes the place of the row it replaces: its id, version,
    // position and calculated values.
    void takePlaceOf(const Row &old)
    {
        rowid = old.rowid;
        version = old.version;
        index = old.index;
        calcEpoch = old.calcEpoch;
        calc = old.calc;
        calcCount = old.calcCount;
    }

    // A row of an arena put at another position of the table's rows (reads joined): its index,
    // and the one written after its text.
    void renumber(quint32 newIndex);

    qint64 rowid = 0;
    // Bumped at every save, so that caches of derived text can tell a stale entry.
    quint32 version = 0;
    // Position in the table's rows, which keep the order of reading; rows saved later come
    // after every row read.
    quint32 index = 0;
    // The calculated values were computed in this epoch of the table; 0 never.
    quint32 calcEpoch = 0;

private:
    // What a pass over every row reads comes first, in the row's first cache line.
    quint16 m_count = 0;
    // Per field: 1 byte, its display text's length (every one shorter than 256 bytes); 2 or 4
    // bytes, the end of its display text in the row text.
    quint8 m_endBytes = 2;

public:
    // Only the fields of the sort were read so far (a table's first screen).
    bool incomplete = false;
    // Calculated values, kept in the row itself: a pass over 100,000 rows must not chase a
    // pointer per row.
    static constexpr int MaxCalculated = 1;
    std::array<CalcValue, MaxCalculated> calc;
    quint32 calcCount = 0;

    // After the text of each row in the arena: this byte, then the row's index in base 8 as
    // IndexDigits bytes from 0xF8 on. None of them occurs in UTF-8, so a text found in the
    // arena never runs into them, and the next RowEnd after a match names its row.
    static constexpr char RowEnd = '\xff';
    static constexpr int IndexDigits = 11;
    static quint32 indexAfterEnd(const char *end)
    {
        quint32 v = 0;
        for (int k = IndexDigits - 1; k >= 0; --k)
            v = (v << 3) | (quint8(end[1 + k]) & 7u);
        return v;
    }
    // The longest row text whose ends take 2 bytes each, and the longest display text of a
    // field that a row of 1-byte lengths holds.
    static constexpr quint32 NarrowTextLimit = 0xffff;
    static constexpr quint32 ShortFieldLimit = 0xff;

private:
    // For 2- and 4-byte ends.
    quint32 end(int i) const
    {
        if (m_endBytes == 4) {
            quint32 e;
            std::memcpy(&e, m_meta + 4 * i, 4);
            return e;
        }
        quint16 e;
        std::memcpy(&e, m_meta + 2 * i, 2);
        return e;
    }
    static int bitmapSize(int count) { return (count + 7) / 8; }
    const char *nullBits() const { return m_meta + m_endBytes * m_count; }
    const char *extraBits() const { return nullBits() + bitmapSize(m_count); }
    static bool bit(const char *bits, int i) { return (quint8(bits[i >> 3]) >> (i & 7)) & 1u; }

    quint32 m_textSize = 0;
    const char *m_meta = nullptr;
    const char *m_text = nullptr;
    // The stored forms, meta and text of an owned row, shared by its copies.
    struct Owned : QSharedData
    {
        QByteArray bytes;
    };
    QExplicitlySharedDataPointer<Owned> m_own;

    friend class RowEncoder;
};

// Turns stored values into rows: the display texts of dates through the current date format
// (remembered for the values met), text that is not UTF-8 shown as the rule of QString reads it.
class RowEncoder
{
public:
    explicit RowEncoder(const FieldDefs &fields);

    struct Value
    {
        const char *data = nullptr;
        qsizetype size = 0;
        bool null = true;
    };
    // A row in the arenas; values has one entry per field (ignored for calculated fields).
    Row encode(const Value *values, Arena &text, Arena &meta, quint32 index);
    // A row that owns its bytes.
    Row encodeOwned(const Value *values);
    // The values of a row, for encoding it again with some of them changed.
    std::vector<Value> values(const Row &row) const;

private:
    struct DateEntry
    {
        char key[24];
        quint8 keySize = 0xff;
        char text[40];
        quint8 textSize = 0;
        // The stored form kept in the meta arena, in the chunk of this serial.
        const char *kept = nullptr;
        quint64 keptChunk = 0;
    };
    Row encodeInto(const Value *values, Arena &text, Arena &meta, quint32 index, bool share,
                   const char **blockStart);
    QByteArrayView dateDisplay(const char *data, qsizetype size, DateEntry **entry);

    FieldDefs m_fields;
    std::vector<quint32> m_ends;
    std::vector<char> m_bits;
    quint64 m_rehashes = 0;
    // The fields whose stored form is kept apart, in order: where it comes from, and the
    // entry that shares it (null when not shared).
    struct Extra
    {
        const char *data;
        quint32 size;
        DateEntry *entry;
    };
    std::vector<Extra> m_extras;
    std::vector<const char *> m_kept;
    QByteArray m_scratch;
    std::vector<DateEntry> m_dates;
    size_t m_dateCount = 0;
    static constexpr size_t MaxDates = size_t(1) << 17;
};

} // namespace db
