#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace db {
class Record;
class Row;
class Table;
} // namespace db

namespace cards {

// The card list's row test. A row passes when the search text occurs in its row text: one
// blank before each of the 22 field texts, in field order, the print flag last as "True" or
// "False". Exact, case-sensitive comparison, or folded (textfold.h) on both sides when the
// search is set not to tell capitals and accents apart.
//
// rowText() and rowTest() are the rule itself. accept() gives the same answers fast: the card
// table keeps the row texts of the cards it read side by side, without the print flag; they
// are scanned once per search text, and the print flag at the end of each row is treated
// apart, since it changes with the selection. Cards saved since the read are tested one by one.
// The folded search scans the rows' own text without regard to ASCII capitals, which finds what
// lies in plain ASCII text (its fold is its lower case), and a folded copy of the text around
// the other characters, made once per read of the table, on a worker thread when prepare() asks
// for it in advance.
class CardSearch
{
public:
    CardSearch();
    ~CardSearch();
    Q_DISABLE_COPY_MOVE(CardSearch)

    static QString rowText(const db::Record &card);
    static bool rowTest(const QString &searchText, const db::Record &card, bool folded = false);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // Off: exact. The text is searched again the next time a row is tested.
    void setFolded(bool on);
    bool folded() const { return m_foldedMode; }
    bool accept(const db::Record &card);
    // accept() for every row of the table's read at once (db::Table::filterRead): marks[i] for
    // the row at position i.
    void acceptRead(const db::Table &table, quint8 *marks, size_t rows);
    // In the folded search, begins making the folded copy of the table's read on a worker
    // thread, unless it is made already; the first search that needs it waits for it. Meant
    // for when the table's read is complete and shown.
    void prepare(const db::Table &table);

    // Bytes held besides the table's own (for the memory benchmark).
    qsizetype cacheBytes() const;

private:
    struct Part
    {
        const char *begin;
        const char *end;
        bool caseless;
    };
    void scan(const db::Table &table);
    void fold(const db::Table &table);
    void stopFolding();
    // For a row of the read: the needle occurs in its text as the search sees it, or that text
    // ends with the given text.
    bool rowContains(const db::Row &row) const;
    bool rowEndsWith(const db::Row &row, const QByteArray &tail) const;
    bool textContains(QByteArrayView text) const;
    template<typename EndsWith> bool tailMatch(bool stampa, const EndsWith &endsWith) const;
    bool printFlag(const db::Table &table, const db::Row &row) const;
    void scanIfStale(const db::Table &table);

    QString m_text;
    QByteArray m_needle;
    bool m_needleAscii = true;
    bool m_foldedMode = false;

    const db::Table *m_table = nullptr;
    quint64 m_generation = 0;
    // Per row of the table's read: the needle occurs in its text.
    std::vector<quint8> m_hits;
    bool m_scanned = false;
    // The needle m_hits were scanned for, while they are up to date for it.
    QByteArray m_hitsNeedle;
    bool m_hitsValid = false;

    // Where the needle runs from the row's end into "True" / "False".
    bool m_inFlag[2] = {false, false};
    // The text reaches into a flag's words: the flag is read for each row.
    bool m_flagMatters = false;
    std::vector<QByteArray> m_heads[2];

    // The folded copy in use, and the one being made on the worker.
    struct FoldedCopy;
    std::unique_ptr<FoldedCopy> m_copy;
    struct Folding;
    std::unique_ptr<Folding> m_folding;
};

} // namespace cards
