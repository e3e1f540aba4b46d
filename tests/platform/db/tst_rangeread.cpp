// The card table read whole on several connections side by side holds exactly the rows that
// one connection reads: the same ids in the same order, every field stored and shown alike, and
// the row texts that the search scans marked with the right positions. A range that fails
// fails the whole read, and no writer commits while the ranges are read.

#include "platform/core/error.h"
#include "platform/db/rangeread.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "platform/db/tablestore.h"
#include "tests/platform/support/testschema.h"

#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;
using testschema::TestFolder;

namespace {

const QString Password = u"Segreta 2026"_s;

// Protected1k starts out as the same archive as Protected4k and is then converted by
// rewriteWithSmallPages().
enum class Kind { Plain, Protected4k, Protected1k };

QString passwordOf(Kind kind)
{
    return kind == Kind::Plain ? QString() : Password;
}

// The archive written again with pages of 1 KiB, as earlier builds wrote protected archives.
void rewriteWithSmallPages(const TestFolder &folder)
{
    const QString small = folder.file(u"piccole.mdb"_s);
    // Creates the empty target file: the handle below is opened without SQLITE_OPEN_CREATE, and
    // ATTACH follows the same flags, so it would not create one.
    QFile(small).open(QIODevice::WriteOnly);
    {
        sqlite3 *h = nullptr;
        sqlite3_open_v2(QFile::encodeName(folder.archive()).constData(), &h, SQLITE_OPEN_READWRITE,
                        nullptr);
        // Closes the handle at the end of this block, before the archive is removed and replaced.
        const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
        // The key has to be set before anything is read from the file, or SQLite can't make sense
        // of its pages.
        db::applyKey(h, Password.toUtf8());
        db::Statement attach(h, u"ATTACH DATABASE ? AS other KEY ?"_s);
        attach.bindText(1, QFile::encodeName(small));
        attach.bindText(2, Password.toUtf8());
        attach.step();
        // The page format can be chosen only while the attached database is still empty, so this
        // comes before the export.
        db::applyAttachedFormat3(h, "other", db::Format3DefaultPageSize);
        db::exec(h, u"SELECT sqlcipher_export('other')"_s);
        db::exec(h, u"DETACH DATABASE other"_s);
    }
    // QFile::rename() does not overwrite an existing file, so the old archive has to go first.
    QFile::remove(folder.archive());
    QVERIFY(QFile::rename(small, folder.archive()));
}

// Every row as the table holds it: id, position, each field (null, stored, shown), the whole
// text and the position written after it.
QList<QByteArray> describeRows(const db::Table &t)
{
    QList<QByteArray> out;
    for (int i = 0; i < t.rowCount(); ++i) {
        const db::Row &r = t.row(i);
        // A row whose fields were not all read is marked, so it can't pass for a complete one when
        // the descriptions are compared.
        QByteArray d = QByteArray::number(r.rowid) + ' ' + QByteArray::number(r.index) + ' '
                       + QByteArray::number(r.fieldCount()) + (r.incomplete ? " part" : "");
        for (int f = 0; f < r.fieldCount(); ++f)
            d += '|'
                 + (r.isNull(f) ? QByteArray("NULL")
                                : r.bytes(f).toByteArray() + "=>" + r.display(f).toByteArray());
        // Reads the position from behind the end of the text, where the search reads it too, so it
        // can differ from r.index above if the two were not written alike.
        d += "|" + r.text().toByteArray() + "#"
             + QByteArray::number(db::Row::indexAfterEnd(r.text().data() + r.text().size()));
        out << d;
    }
    return out;
}

// The row texts as the search finds them, scanning the text chunks: each text up to its end
// mark, by the position written after the mark.
QMap<quint32, QByteArray> scanChunks(const db::Table &t)
{
    QMap<quint32, QByteArray> found;
    for (const db::Arena::Span &chunk : t.textChunks()) {
        const char *p = chunk.data, *end = chunk.data + chunk.size;
        while (p < end) {
            // Chunks hold texts back to back as text, end mark, then the position in IndexDigits
            // characters. With the mark at offset 10, the next text starts at 11 + IndexDigits.
            const char *mark = static_cast<const char *>(std::memchr(p, db::Row::RowEnd, end - p));
            if (!mark) {
                // A key that no row has, so the comparison with rowTexts() fails and shows this
                // message.
                found.insert(std::numeric_limits<quint32>::max(), "text after the last row");
                break;
            }
            // Two texts with the same position overwrite each other, which leaves another position
            // missing and also fails the comparison.
            found.insert(db::Row::indexAfterEnd(mark), QByteArray(p, mark - p));
            p = mark + 1 + db::Row::IndexDigits;
        }
    }
    return found;
}

// What scanChunks() must find: each row's text under the row's place in the table.
QMap<quint32, QByteArray> rowTexts(const db::Table &t)
{
    QMap<quint32, QByteArray> texts;
    for (int i = 0; i < t.rowCount(); ++i)
        texts.insert(quint32(i), t.row(i).text().toByteArray());
    return texts;
}

struct Read
{
    QList<QByteArray> rows;
    // The number the read really used, not the number asked for.
    int connections = 0;
};

// The cards read whole (at open, or after a first screen as at start) on this many connections.
Read readCards(const TestFolder &folder, Kind kind, int connections, bool deferred)
{
    // The setting is global and outlives this call; cleanup() puts it back after each case.
    db::setReadConnections(connections);
    testschema::Archive a;
    a.database().setDatabase(folder.archive());
    a.database().setDatabasePassword(passwordOf(kind));
    a.database().connectArchive();
    db::Table &t = a.cards();
    // Has to be set before open(), which does the reading.
    t.setDeferredRead(deferred);
    t.open();
    // Brings in what a deferred open left out, so both ways of opening are described with all
    // their rows.
    t.completeRead();
    Read read{describeRows(t), db::lastReadConnections()};
    // QCOMPARE leaves its function with a bare return, which would not compile in one that returns
    // a Read; the lambda gives it a void function to leave.
    [&] { QCOMPARE(scanChunks(t), rowTexts(t)); }();
    return read;
}

} // namespace

class TestRangeRead : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each data row, failed ones included, so no count carries over to
    // the next.
    void cleanup() { db::setReadConnections(0); }

    void sameRowsAsOneConnection_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("cards");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("connections");
        // The distance between these two ids is 2^64 - 1, which does not fit in a qint64, so
        // ranges worked out by plain subtraction would overflow.
        const QString maxId = QString::number(std::numeric_limits<qint64>::max());
        const QString minId = QString::number(std::numeric_limits<qint64>::min());
        struct Shape
        {
            const char *name;
            int cards;
            QStringList changes;
        };
        // Each shape strains the split of ids into ranges: none or one row to share out, a hole of
        // 1201 ids from 900 to 2100, ids spread far apart (3 becomes 300000), negative and zero
        // ids, and 2999 rows gone with only the last one left. The changes count on ids that start
        // at 1.
        const QList<Shape> shapes = {
            {"empty", 0, {}},
            {"one row", 1, {}},
            {"many rows", 3000, {}},
            {"row id gaps",
             3000,
             {u"DELETE FROM Anagrafica WHERE rowid % 7 IN (0, 3) OR rowid BETWEEN 900 AND 2100"_s}},
            {"row ids changed",
             300,
             {u"UPDATE Anagrafica SET rowid = rowid * 100000 WHERE rowid % 3 = 0"_s,
              u"UPDATE Anagrafica SET rowid = %1 WHERE rowid = 1"_s.arg(maxId),
              u"UPDATE Anagrafica SET rowid = %1 WHERE rowid = 2"_s.arg(minId),
              u"UPDATE Anagrafica SET rowid = -5 WHERE rowid = 4"_s,
              u"UPDATE Anagrafica SET rowid = 0 WHERE rowid = 5"_s}},
            {"all but the last deleted", 3000, {u"DELETE FROM Anagrafica WHERE rowid < 3000"_s}},
            {"two rows at the ends of the ids",
             2,
             {u"UPDATE Anagrafica SET rowid = %1 WHERE rowid = 1"_s.arg(maxId),
              u"UPDATE Anagrafica SET rowid = %1 WHERE rowid = 2"_s.arg(minId)}},
        };
        const QList<std::pair<const char *, Kind>> kinds = {{"plain", Kind::Plain},
                                                            {"protected 4 KiB", Kind::Protected4k},
                                                            {"protected 1 KiB", Kind::Protected1k}};
        // Three kinds by seven shapes give 21 rows; the four added below make 25.
        for (const auto &[kindName, kind] : kinds)
            for (const Shape &s : shapes)
                QTest::addRow("%s, %s, 4 connections", kindName, s.name)
                    << kind << s.cards << s.changes << 4;
        // 3000 rows don't divide evenly by 7, so the ranges can't all be the same size.
        for (const int n : {2, 3, 7})
            QTest::addRow("plain, many rows, %d connections", n)
                << Kind::Plain << 3000 << QStringList() << n;
        // More connections than rows, so some ranges have nothing to read.
        QTest::addRow("plain, one row, 7 connections") << Kind::Plain << 1 << QStringList() << 7;
    }
    void sameRowsAsOneConnection()
    {
        QFETCH(Kind, kind);
        QFETCH(int, cards);
        QFETCH(QStringList, changes);
        QFETCH(int, connections);
        const TestFolder folder(cards, passwordOf(kind));
        for (const QString &change : changes)
            folder.sql(change, passwordOf(kind));
        // Counted with plain SQL before the pages are rewritten, so the size check below also
        // shows that the rewriting lost no row.
        const int count =
            folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, passwordOf(kind)).toInt();
        if (kind == Kind::Protected1k)
            rewriteWithSmallPages(folder);

        // The reference: one connection, everything read at open.
        const Read one = readCards(folder, kind, 1, false);
        QCOMPARE(one.connections, 1);
        QCOMPARE(one.rows.size(), qsizetype(count));
        for (const bool deferred : {false, true}) {
            const Read side = readCards(folder, kind, connections, deferred);
            // The number asked for must be used even for an empty table; otherwise the case would
            // compare one connection with itself.
            QCOMPARE(side.connections, connections);
            QCOMPARE(side.rows.size(), one.rows.size());
            // Compared one by one, so a failure shows the two rows that differ.
            for (qsizetype i = 0; i < one.rows.size(); ++i)
                QCOMPARE(side.rows[i], one.rows[i]);
        }
    }

    // A damaged page in the middle of the cards: the read fails as on one connection, and the
    // table holds none of the rows that read.
    void aFailingRangeFailsTheWholeRead_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("one connection") << 1;
        QTest::newRow("4 connections") << 4;
    }
    void aFailingRangeFailsTheWholeRead()
    {
        QFETCH(int, connections);
        const TestFolder folder(3000);
        {
            // The block closes the file, which flushes the damage to disk before the database
            // opens it.
            QFile file(folder.archive());
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 page = 4096, pages = file.size() / page;
            QVERIFY(pages > 20);
            // Whole-number arithmetic keeps the offset on a page boundary: with 100 pages, 100 * 3
            // / 5 is 60 and the offset 245760.
            QVERIFY(file.seek(pages * 3 / 5 * page));
            // Overwrites the start of the page's b-tree header. Its first byte gives the page
            // type, and 0xff is not a type SQLite knows, so reading the page reports corruption.
            file.write(QByteArray(8, '\xff'));
        }
        db::setReadConnections(connections);
        testschema::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        db::Table &t = a.cards();
        // Stays empty if open() does not throw, which then fails the comparison with Damaged.
        std::optional<core::ErrorCode> failure;
        try {
            t.open();
        } catch (const core::Error &e) {
            failure = e.code();
        }
        QCOMPARE(db::lastReadConnections(), connections);
        QVERIFY(failure == core::ErrorCode::Damaged);
        // A failed open must leave the table closed and empty, without the rows of the ranges that
        // did succeed.
        QVERIFY(!t.isOpen());
        QCOMPARE(t.rowCount(), 0);
    }

    // Another program's write waits until every range is read: the ranges read one state of
    // the file, and the write lands after.
    void aWriterWaitsForEveryRange()
    {
        const TestFolder folder(3000);
        // The name before the write, to compare with what the ranges read.
        const QString name =
            folder.scalar(u"SELECT Cognome_Nome FROM Anagrafica WHERE rowid = 2900"_s);
        db::Database database;
        database.setDatabase(folder.archive());
        database.connectArchive();
        std::vector<db::Connection> connections;
        for (int k = 0; k < 3; ++k) {
            connections.emplace_back(database.openReader());
            QVERIFY(connections.back());
        }
        db::RangeRead::Plan plan;
        plan.select = u"SELECT rowid, Cognome_Nome FROM Anagrafica"_s;
        plan.table = u"Anagrafica"_s;
        plan.fields = {{u"Cognome_Nome"_s, db::FieldKind::Text, 80, false}};
        // The field's place in the select: column 0 is the row id, so the name is column 1.
        plan.column = {1};
        plan.rows = 3000;
        sqlite3 *writer = nullptr;
        // No busy timeout is set on this handle, so a write that meets a lock returns SQLITE_BUSY
        // at once instead of waiting.
        sqlite3_open_v2(QFile::encodeName(folder.archive()).constData(), &writer,
                        SQLITE_OPEN_READWRITE, nullptr);
        const auto closeWriter = qScopeGuard([writer] { sqlite3_close_v2(writer); });
        const char *write = "UPDATE Anagrafica SET Cognome_Nome = 'Cambiato' WHERE rowid = 2900";
        std::vector<db::Row> rows;
        db::Arena text, meta;
        {
            db::RangeRead read(std::move(connections), plan);
            // Refused as soon as the constructor has returned: by then the read already holds its
            // lock on the file.
            QCOMPARE(sqlite3_exec(writer, write, nullptr, nullptr, nullptr), SQLITE_BUSY);
            QVERIFY(read.wait(std::numeric_limits<qint64>::max()));
            // Still refused after the last range is done: the end of the reading alone does not
            // let the writer in.
            QCOMPARE(sqlite3_exec(writer, write, nullptr, nullptr, nullptr), SQLITE_BUSY);
            read.take(rows, text, meta);
        }
        QCOMPARE(rows.size(), size_t(3000));
        // Ids start at 1 and come in order, so row 2900 is at index 2899.
        QCOMPARE(rows[2899].rowid, 2900);
        QCOMPARE(rows[2899].bytes(0).toByteArray(), name.toUtf8());
        // The read has gone out of scope and released its locks, so the same statement now goes
        // through.
        QCOMPARE(sqlite3_exec(writer, write, nullptr, nullptr, nullptr), SQLITE_OK);
    }
};

QTEST_GUILESS_MAIN(TestRangeRead)
#include "tst_rangeread.moc"
