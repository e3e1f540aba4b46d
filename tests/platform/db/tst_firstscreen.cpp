// The first screen from the archive's stored keys of the sort's field: the rows it shows are the
// first rows of the full sort, whoever wrote the cards (the program, or a plain SQLite
// connection that knows nothing of the keys), and the rest follows them once it is read.

#include "platform/db/sortindex.h"
#include "platform/db/sqlite.h"
#include "tests/platform/db/openarchive.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
namespace card = testschema::card;

namespace {

// Checks that a deferred open, which shows a few cards from stored sort keys before reading the
// others, shows the same rows as a complete sort. Each test prepares a folder with an archive, has
// sortIndex::keep() make the keys, and changes cards through the program or by plain SQL. The
// order matters: cards written by plain SQL after keep() have stale keys, those written before it
// have fresh ones. Most tests end in checkFirstScreen(), which takes the expected order from a
// separate full read, compares the first screen with it, then completes the read and compares
// again.
const QString Cards = u"Anagrafica"_s;

// Must be the field the cards are sorted by, as the stored keys serve that sort only.
db::FieldDef nameField()
{
    return testschema::cardFields()[card::Cognome_Nome];
}

// Already quoted as an identifier, so it can go straight into the SQL of the tests.
QString keyTable()
{
    return db::quoteIdentifier(db::sortIndex::keyTable(Cards, u"Cognome_Nome"_s));
}

// Keeps null and empty apart: a null string becomes NULL, an empty one ''. Quotes are doubled, so
// 'Ndrangheta becomes '''Ndrangheta'. The copy is there because replace() changes the string it is
// called on.
QString literal(const QString &v)
{
    return v.isNull() ? u"NULL"_s : u"'"_s + QString(v).replace(u'\'', u"''"_s) + u"'"_s;
}

// Writes through plain SQL and not through a table, so no key is computed by the program for these
// cards.
void insertNames(const TestFolder &folder, const QStringList &names, const QString &password)
{
    for (const QString &name : names)
        folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome) VALUES (%1)"_s.arg(literal(name)),
                   password);
}

// The row ids of the view, in order.
QList<qint64> rowids(db::Table &t, int count)
{
    // Row ids are compared and not names, because cards with equal names would hide a wrong order
    // among themselves.
    QList<qint64> out;
    // Stops at the table's end, so a table with too few rows gives a shorter list and a failed
    // comparison, not a read past the last row.
    for (int i = 0; i < count && i < t.recordCount(); ++i)
        out << t.rowAt(i).rowid;
    return out;
}

// The order the whole read gives, from a table that reads every card.
QList<qint64> fullOrder(const TestFolder &folder, const QString &password)
{
    // An archive of its own, opened without a deferred read, so that the expected order owes
    // nothing to the table under test.
    testschema::Archive a;
    a.database().setDatabase(folder.archive());
    a.database().setDatabasePassword(password);
    a.database().connectArchive();
    a.cards().open();
    return rowids(a.cards(), a.cards().recordCount());
}

} // namespace

class TestFirstScreen : public QObject
{
    Q_OBJECT

    // Opens the cards as the start does and checks that the first screen is the start of the
    // full sort and that the rest follows it; fromKeys tells whether it came from the stored
    // keys.
    static void checkFirstScreen(const TestFolder &folder, const QString &password, bool fromKeys)
    {
        const QList<qint64> expected = fullOrder(folder, password);
        testschema::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().setDatabasePassword(password);
        a.database().connectArchive();
        db::Table &t = a.cards();
        // Has to come before open(), which does the reading.
        t.setDeferredRead(true);
        t.open();
        // Rows left to read are the sign that the keys were used; without them open() has read
        // every card and nothing is left.
        QCOMPARE(t.hasMoreRows(), fromKeys);
        const int shown = t.recordCount();
        if (fromKeys)
            QCOMPARE(shown, int(std::min<qsizetype>(db::Table::FirstScreenRows, expected.size())));
        QCOMPARE(rowids(t, shown), expected.mid(0, shown));
        // The spies start after open(), so they count only what completeRead() sends out.
        QSignalSpy appended(&t, &db::Table::rowsAppended);
        QSignalSpy reset(&t, &db::Table::viewReset);
        t.completeRead();
        QCOMPARE(rowids(t, t.recordCount()), expected);
        // The rest must be added below the rows already shown. A reset would make a view start
        // again, although its first rows have not changed.
        QCOMPARE(reset.count(), 0);
        // The whole rest arrives with one signal, and with none when the first screen already held
        // every card.
        QCOMPARE(appended.count(), fromKeys && expected.size() > shown ? 1 : 0);
    }

private slots:
    void firstScreenIsTheStartOfTheFullSort_data()
    {
        QTest::addColumn<QStringList>("names");
        // Written by a plain connection after the keys were made: their keys are stale.
        QTest::addColumn<bool>("writtenLater");
        // Reaches the archive as NULL, through literal(), while u""_s is written as an empty text.
        const QString null;
        // Groups of names that are hard to order: equal ones, some that differ only in case or
        // accent, some with no value, and long ones that part only in their last letters.
        const QList<std::pair<const char *, QStringList>> cases = {
            {"ties", {u"Rossi"_s, u"Rossi"_s, u"Bianchi"_s, u"Rossi"_s, u"Bianchi"_s}},
            {"case", {u"abate"_s, u"ABATE"_s, u"Abate"_s, u"aBate"_s, u"Abatè"_s}},
            {"accents", {u"Èrba"_s, u"erba"_s, u"Erbe"_s, u"erbà"_s, u"Ëve"_s, u"Ève"_s}},
            {"NULL and empty", {null, u""_s, null, u"A"_s, u""_s, u" "_s}},
            {"beyond Latin-1", {u"Łódź"_s, u"Lodz"_s, u"Ωmega"_s, u"Zeta"_s, u"Ŀ"_s}},
            {"long common start",
             {u"Società Cooperativa Agricola del Basso Friuli Occidentale B"_s,
              u"Società Cooperativa Agricola del Basso Friuli Occidentale A"_s,
              u"Società Cooperativa Agricola del Basso Friuli Occidentale"_s,
              u"Societa Cooperativa Agricola del Basso Friuli Occidentale à"_s}},
            {"blanks and signs", {u" Zeno"_s, u"'Ndrangheta"_s, u"0 Club"_s, u"-Aldo"_s}},
        };
        // Each group runs twice, with its keys fresh and with its keys stale; the order shown must
        // be the same.
        for (const auto &[name, names] : cases) {
            QTest::addRow("%s, keys made after", name) << names << false;
            QTest::addRow("%s, written by another tool", name) << names << true;
        }
    }
    void firstScreenIsTheStartOfTheFullSort()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, writtenLater);
        // More cards than a first screen, so that it shows only the first of them.
        TestFolder folder(300);
        if (!writtenLater)
            insertNames(folder, names, {});
        // Called between the two possible inserts: names written before it get their keys here,
        // names written after it are left stale.
        db::sortIndex::keep(folder.archive(), {}, Cards, nameField());
        if (writtenLater)
            insertNames(folder, names, {});
        checkFirstScreen(folder, {}, true);
        // A failed QCOMPARE leaves only checkFirstScreen(), not this function; without the check
        // the test would go on after the failure.
        if (QTest::currentTestFailed())
            return;
        // The upkeep computes the stale keys for good: the same screen from the index alone.
        db::sortIndex::keep(folder.archive(), {}, Cards, nameField());
        // A NULL chiave marks a key still to be computed. None may be left after keep(), not even
        // for cards whose name is NULL or empty, which need a real key too.
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM %1 WHERE chiave IS NULL"_s.arg(keyTable())),
                 u"0"_s);
        checkFirstScreen(folder, {}, true);
    }

    void anotherToolsWritesTakeTheirPlace_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("password");
        // The lowest key, with the id settling ties. It is a subquery, so the card is picked when
        // the statement runs, after the keys are made.
        const QString first = u"(SELECT id FROM %1 ORDER BY chiave, id LIMIT 1)"_s.arg(keyTable());
        // Both columns run backwards, to give the exact opposite end of the same order.
        const QString last =
            u"(SELECT id FROM %1 ORDER BY chiave DESC, id DESC LIMIT 1)"_s.arg(keyTable());
        QTest::newRow("a new first card")
            << QStringList{u"INSERT INTO Anagrafica (Cognome_Nome) VALUES ('Aaaa')"_s} << QString();
        QTest::newRow("the last card renamed to the first place")
            << QStringList{u"UPDATE Anagrafica SET Cognome_Nome = 'aaab' WHERE rowid = "_s + last}
            << QString();
        QTest::newRow("the first card renamed to the last place")
            << QStringList{u"UPDATE Anagrafica SET Cognome_Nome = 'zzzz' WHERE rowid = "_s + first}
            << QString();
        QTest::newRow("the first card deleted")
            << QStringList{u"DELETE FROM Anagrafica WHERE rowid = "_s + first} << QString();
        // ID_Anagrafica is the row id itself, so the key under the old id has to go and one under
        // 100000 has to appear.
        QTest::newRow("the first card's row id changed")
            << QStringList{u"UPDATE Anagrafica SET ID_Anagrafica = 100000 WHERE rowid = "_s + first}
            << QString();
        // SQLite runs delete triggers for a row removed by REPLACE only when recursive triggers
        // are on, so the old key of card 7 may still be there when the new row comes in.
        QTest::newRow("a card replaced in its place")
            << QStringList{u"INSERT OR REPLACE INTO Anagrafica (ID_Anagrafica, Cognome_Nome) "
                           u"VALUES (7, 'Aaac')"_s}
            << QString();
        QTest::newRow("a card with no name")
            << QStringList{u"INSERT INTO Anagrafica (Cognome_Nome) VALUES (NULL)"_s} << QString();
        // The first statement changes all the names at once, the second then changes card 3 again
        // while its key is already stale.
        QTest::newRow("every name changed, in a protected archive")
            << QStringList{u"UPDATE Anagrafica SET Cognome_Nome = upper(Cognome_Nome)"_s,
                           u"UPDATE Anagrafica SET Cognome_Nome = 'Aaad' WHERE rowid = 3"_s}
            << u"Segreta 2026"_s;
    }
    void anotherToolsWritesTakeTheirPlace()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, password);
        TestFolder folder(300, password);
        // Made before the statements run, so that they meet existing keys and have to keep them in
        // step.
        db::sortIndex::keep(folder.archive(), password, Cards, nameField());
        for (const QString &sql : statements)
            folder.sql(sql, password);
        checkFirstScreen(folder, password, true);
        // No key of a card that is gone, none missing.
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM %1"_s.arg(keyTable()), password),
                 folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, password));
    }

    void movingPastTheFirstScreenReadsTheRest_data()
    {
        QTest::addColumn<int>("step"); // 0: next(), 1: moveBy(), 2: moveTo()
        QTest::newRow("next") << 0;
        QTest::newRow("move by") << 1;
        QTest::newRow("move to") << 2;
    }
    void movingPastTheFirstScreenReadsTheRest()
    {
        QFETCH(int, step);
        TestFolder folder(300);
        db::sortIndex::keep(folder.archive(), {}, Cards, nameField());
        const QList<qint64> expected = fullOrder(folder, {});
        testschema::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        db::Table &t = a.cards();
        t.setDeferredRead(true);
        t.open();
        const int last = t.recordCount() - 1;
        // Without rows left to read, the moves below would not leave the first screen and would
        // prove nothing.
        QVERIFY(t.hasMoreRows());
        t.moveTo(last);
        if (step == 0)
            t.next();
        else if (step == 1)
            t.moveBy(1);
        else
            t.moveTo(last + 1);
        // A move by a single row past the screen is enough to bring in all the rest.
        QVERIFY(t.isComplete());
        // The read must not disturb the move: the place is the row right after the last one shown,
        // not that last row and not the end.
        QCOMPARE(t.recNo(), last + 1);
        QVERIFY(!t.eof());
        QCOMPARE(t.rowAt(t.recNo()).rowid, expected[last + 1]);
    }

    // Stale keys have to be computed when the cards are opened. With 6000 of them against 20 fresh
    // ones, the table drops the keys and reads every card at once, hence the false passed below.
    void tooManyStaleKeysReadEveryCard()
    {
        TestFolder folder(20);
        db::sortIndex::keep(folder.archive(), {}, Cards, nameField());
        // The names run from 'Nome 5999' down to 'Nome 0', so the order of writing differs from
        // the sorted one and can't pass for it.
        folder.sql(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                   u"WHERE i < 6000) INSERT INTO Anagrafica (Cognome_Nome) "
                   u"SELECT 'Nome ' || (6000 - i) FROM n"_s);
        checkFirstScreen(folder, {}, false);
    }

    // Cards saved through a table get their keys at the save itself: keep() is not called again
    // before the count of missing keys.
    void theProgramsSavesStoreTheirKeys()
    {
        TestFolder folder(300);
        db::sortIndex::keep(folder.archive(), {}, Cards, nameField());
        {
            // The inner block closes this archive before the folder is queried and opened again.
            testschema::Archive a;
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
            db::Table &t = a.cards();
            // A card well down the list, renamed so that it moves to the start.
            t.moveTo(250);
            t.edit();
            t.setValue(card::Cognome_Nome, u"Àaron"_s);
            t.post();
            t.insert();
            t.setValue(card::Cognome_Nome, u"aaron"_s);
            t.post();
            t.insert();
            t.post(); // no name at all
        }
        // Covers the changed card and both new ones, the nameless one included: each must have a
        // key that is not NULL.
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM %1 WHERE chiave IS NULL"_s.arg(keyTable())),
                 u"0"_s);
        checkFirstScreen(folder, {}, true);
    }

    void compactionKeepsTheKeysAndTheirTriggers_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << u"Segreta 2026"_s;
    }
    void compactionKeepsTheKeysAndTheirTriggers()
    {
        QFETCH(QString, password);
        TestFolder folder(300, password);
        db::sortIndex::keep(folder.archive(), password, Cards, nameField());
        // Compacting must carry over the keys and the three triggers that mark changes made by
        // plain SQL.
        db::Database::compact(folder.archive(), password);
        QCOMPARE(
            folder.scalar(u"SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"_s, password),
            u"3"_s);
        // Proves that the triggers still work and are not merely listed: this insert must leave
        // exactly one key to compute, which also shows that the older keys came through filled.
        insertNames(folder, {u"Aaaa"_s}, password);
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM %1 WHERE chiave IS NULL"_s.arg(keyTable()),
                               password),
                 u"1"_s);
        checkFirstScreen(folder, password, true);
    }
};

QTEST_GUILESS_MAIN(TestFirstScreen)
#include "tst_firstscreen.moc"
