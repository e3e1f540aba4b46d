#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <QVariant>

#include <cstdint>

namespace db {

// One row as read: the stored fields packed as UTF-8 in one buffer, so that a table of
// 100,000 cards costs little more than its text.
class Row
{
public:
    Row() = default;
    explicit Row(int fieldCount);

    int fieldCount() const { return m_count; }
    bool isNull(int i) const { return (header()[i] & NullBit) != 0; }
    QByteArrayView bytes(int i) const;
    void set(int i, QByteArrayView utf8, bool isNull);

    qint64 rowid = 0;
    // Bumped at every save, so that caches of derived text can tell a stale entry.
    quint32 version = 0;
    // Free for one cache of the table's owner (a slot number); 0 when unset. Kept through
    // sorting and saving, reset when the table is read again.
    mutable quint32 tag = 0;
    // The calculated values were computed in this epoch of the table; 0 never.
    quint32 calcEpoch = 0;
    // Position in the order of reading; rows saved later come after every row read.
    quint32 seq = 0;
    // Calculated values, kept in the row itself: a pass over 100,000 rows must not chase a
    // pointer per row.
    static constexpr int MaxCalculated = 2;
    std::array<QVariant, MaxCalculated> calc;
    int calcCount = 0;

private:
    static constexpr quint32 NullBit = 0x80000000u;
    const quint32 *header() const { return reinterpret_cast<const quint32 *>(m_data.constData()); }
    quint32 end(int i) const { return header()[i] & ~NullBit; }

    int m_count = 0;
    // m_count end offsets (with the null bit), then the field bytes.
    QByteArray m_data;

    friend class RowBuilder;
};

// Builds a row field after field without repacking.
class RowBuilder
{
public:
    // Packs into scratch, which keeps its capacity from row to row; take() copies out
    // exactly what the row needs.
    RowBuilder(int fieldCount, QByteArray &scratch);
    void append(const char *data, int size, bool isNull);
    Row take();

private:
    QByteArray &m_scratch;
    int m_count;
    int m_next = 0;
};

} // namespace db
