#pragma once

#include "platform/db/field.h"

#include <QByteArray>
#include <QByteArrayView>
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
    };
    void moveRow(size_t n);

    std::vector<Chunk> m_chunks;
    size_t m_chunkSize;
    size_t m_firstChunk = 0;
    size_t m_rowStart = 0;
};

// One row. Its stored fields are kept twice only where the display text differs (dates,
// text that is not UTF-8): the row text, one blank before each field's display text (an empty
// one for a calculated field), is what searching and displaying read, and it lies in the
// table's text arena next to every other row's, so that a search scans one buffer. Rows read
// from the archive point into the table's arenas; rows built by editing own their bytes.
class Row
{
public:
    Row() = default;

    int fieldCount() const { return m_count; }
    bool isNull(int i) const { return (word(i) & NullBit) != 0; }
    // The field as stored.
    QByteArrayView bytes(int i) const;
    // The field's display text.
    QByteArrayView display(int i) const
    {
        const quint32 begin = i == 0 ? 1 : (word(i - 1) & EndMask) + 1;
        return QByteArrayView(m_text + begin, qsizetype((word(i) & EndMask) - begin));
    }
    // The whole row text.
    QByteArrayView text() const { return QByteArrayView(m_text, qsizetype(m_textSize)); }
    // Built by editing, not part of the table's arenas.
    bool isOwned() const { return m_owned; }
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
    bool m_owned = false;

public:
    // Only the fields of the sort were read so far (a table's first screen).
    bool incomplete = false;
    // Calculated values, kept in the row itself: a pass over 100,000 rows must not chase a
    // pointer per row.
    static constexpr int MaxCalculated = 1;
    std::array<QVariant, MaxCalculated> calc;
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

private:
    static constexpr quint32 NullBit = 0x80000000u;
    static constexpr quint32 ExtraBit = 0x40000000u; // stored form kept apart from the display
    static constexpr quint32 EndMask = 0x3fffffffu;
    quint32 word(int i) const
    {
        quint32 w;
        std::memcpy(&w, m_meta + 4 * i, 4);
        return w;
    }

    quint32 m_textSize = 0;
    const char *m_meta = nullptr; // a word per field (null, extra, end in the text), then extras
    const char *m_text = nullptr;
    QByteArray m_own; // meta and text of an owned row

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
    void display(int field, const Value &v, QByteArray &out, bool *same);
    QByteArrayView dateDisplay(const char *data, qsizetype size);

    FieldDefs m_fields;
    std::vector<quint32> m_words;
    QByteArray m_scratch;
    struct DateEntry
    {
        char key[24];
        quint8 keySize = 0xff;
        char text[40];
        quint8 textSize = 0;
    };
    std::vector<DateEntry> m_dates;
    size_t m_dateCount = 0;
    static constexpr size_t MaxDates = size_t(1) << 17;
};

} // namespace db
