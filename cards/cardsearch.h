#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace db {
class Record;
class Row;
class Table;
} // namespace db

namespace cards {

// The card list's row test. A row passes when the search text occurs in its row text: one
// blank before each of the 22 field texts, in field order, the print flag last as "True" or
// "False". Exact, case-sensitive comparison.
//
// rowText() and rowTest() are the rule itself. accept() gives the same answers fast: it keeps
// the row texts without the print flag in one buffer, scans it once per search text, and
// treats the print flag at the end of each row separately, since it changes with the
// selection. Rows changed since they were indexed are tested by the rule directly.
class CardSearch
{
public:
    static QString rowText(const db::Record &card);
    static bool rowTest(const QString &searchText, const db::Record &card);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    bool accept(const db::Record &card);
    // Indexes every row of the table's view now, so that the first search is as fast as the
    // others. Optional: rows are indexed on demand otherwise.
    void prepareIndex(const db::Table &table);

    // Bytes held by the cached row texts (for the memory benchmark).
    qsizetype cacheBytes() const { return m_buffer.capacity(); }

private:
    struct Slot
    {
        quint32 offset;
        quint32 length;
        qint64 rowid;
        quint32 version;
    };
    void prepare(const db::Table &table);
    void rebuild(const db::Table &table);
    void scan();
    quint32 addSlot(const db::Table &table, const db::Row &row);
    QByteArray prefixText(const db::Table &table, const db::Row &row);
    bool isIndexed(const db::Row &row) const;
    bool tailMatch(const Slot &slot, bool stampa) const;

    QString m_text;
    QByteArray m_needle;
    bool m_scanned = false;

    const db::Table *m_table = nullptr;
    quint64 m_generation = 0;
    QByteArray m_buffer;
    std::vector<Slot> m_slots;
    std::vector<quint8> m_hits;
    // The needle m_hits were scanned for, while every slot's hit is up to date for it.
    QByteArray m_hitsNeedle;
    bool m_hitsValid = false;
    qsizetype m_dead = 0;
    QHash<QByteArray, QByteArray> m_dates;

    // Where the needle runs from the row's end into " True" / " False".
    bool m_inFlag[2] = {false, false};
    std::vector<QByteArray> m_heads[2];
};

} // namespace cards
