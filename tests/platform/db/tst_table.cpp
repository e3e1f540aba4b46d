// The table's states, cursor, view and hooks, and its reading from and saving to the archive.
// The sort and the field values have tests of their own.

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "tests/platform/db/openarchive.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using testschema::card::Field;
namespace card = testschema::card;

// Deferred: the first read gives the order and the count; every row read on demand or by
// the rest of the read is the row a full read gives.
struct Deferred
{
    // Declared first and so destroyed last: both archives work on files in this folder.
    TestFolder folder;
    testschema::Archive full, deferred;
    explicit Deferred(int cards) : folder(cards)
    {
        for (testschema::Archive *a : {&full, &deferred}) {
            // Set before the tables are opened, since opening does the first read. Only the second
            // archive defers; the first is the reference for what the rows must be.
            a->cards().setDeferredRead(a == &deferred);
            a->database().setDatabase(folder.archive());
            a->database().connectArchive();
            a->openTables();
        }
    }
};
// Compares the display text of the first rows, at most as many as there are. On a table whose read
// is not complete, asking for the text is also what makes it read those rows on demand.
static void compareViews(db::Table &a, db::Table &b, int rows)
{
    QCOMPARE(a.recordCount(), b.recordCount());
    for (int i = 0; i < std::min(rows, a.recordCount()); ++i)
        for (int f = 0; f < a.fieldCount(); ++f)
            QCOMPARE(b.textAt(i, f), a.textAt(i, f));
}

// Each test builds an archive of its own, so none depends on rows left by another. The table is
// driven through its public calls, while what reached the file is checked with SQL run through the
// folder, not with what the table holds in memory.
class TestTable : public QObject
{
    Q_OBJECT

    using Open = OpenArchive;
    static QStringList names(db::Table &t) { return cardNames(t); }

private slots:
    // The date texts expected below, such as 02/01/2026, depend on this format.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void opensInDefaultOrderOnFirstRow()
    {
        Open o(50);
        db::Table &t = o.t();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 50);
        QCOMPARE(t.recNo(), 0);
        const QStringList n = names(t);
        QStringList sorted = n;
        // A stable sort keeps names that differ only in case in the table's own order, so such
        // ties cannot make the comparison fail.
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        QCOMPARE(n, sorted);
        QCOMPARE(o.a.tipologia().textAt(0, testschema::categoryField::Valore), u"Cliente"_s);
    }

    void throwingFilterLeavesNoStaleCursor()
    {
        Open o(10);
        db::Table &t = o.t();
        // Puts the cursor on row 9, an index that is out of range once the view is empty.
        t.last();
        int calls = 0;
        t.filterRecord = [&](const db::Record &) -> bool {
            // The first row has been accepted when the second one throws, yet the view must end up
            // empty and not hold that one row.
            if (++calls == 2)
                throw core::Error(core::ErrorCode::Generic, u"   prova   "_s);
            return true;
        };
        t.setFiltered(true);
        QVERIFY_THROWS_EXCEPTION(core::Error, t.first());
        QCOMPARE(t.recordCount(), 0);
        QCOMPARE(t.recNo(), -1);
        QVERIFY(t.text(card::Cognome_Nome).isEmpty());
        // Filtering stays on; with no function set, it lets the rows through.
        t.filterRecord = {};
        t.first();
        QCOMPARE(t.recordCount(), 10);
    }

    void cursorIsValidWhenARemovalIsAnnounced()
    {
        Open o(3);
        db::Table &t = o.t();
        QStringList seen;
        // Runs inside remove() and cancel(), when listeners may already read the current row.
        // Removing the last of 3 rows leaves 2, so a cursor still at 2 would point past the end.
        connect(&t, &db::Table::rowRemoved, this, [&](int) {
            QVERIFY(t.recNo() < t.recordCount());
            seen << t.text(card::Cognome_Nome);
        });
        t.last();
        t.remove();
        t.last();
        t.append();
        t.cancel();
        // One announcement from the deletion and one from cancelling the appended row.
        QCOMPARE(seen.size(), 2);
    }

    void eventOrderAndStates()
    {
        Open o(3);
        db::Table &t = o.t();
        QStringList events;
        t.beforeInsert = [&](db::Table &) { events << u"beforeInsert"_s; };
        t.onNewRecord = [&](db::Table &tt) {
            events << u"newRecord"_s;
            // A value set by this hook is a default: it is saved with the row but does not mark it
            // as modified, so an untouched new row can still be dropped.
            tt.setValue(card::Scheda_creata, QDate(2026, 1, 2));
        };
        t.beforePost = [&](db::Table &) { events << u"beforePost"_s; };
        t.beforeDelete = [&](db::Table &) { events << u"beforeDelete"_s; };
        t.insert();
        QCOMPARE(t.state(), db::TableState::Insert);
        QVERIFY2(!t.modified(), "what the new-record hook sets is no change of the user's");
        QCOMPARE(t.recordCount(), 4);
        t.setValue(card::Cognome_Nome, u"Nuovo"_s);
        t.post();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(events, (QStringList{u"beforeInsert"_s, u"newRecord"_s, u"beforePost"_s}));
        // The key given to the new row is readable right after the post, without a refresh.
        QVERIFY(t.value(card::ID_Anagrafica).toLongLong() > 0);
        QCOMPARE(t.text(card::Scheda_creata), u"02/01/2026"_s);

        t.beforeDelete = [&](db::Table &) {
            events << u"beforeDelete"_s;
            // Throwing from the hook is how a deletion is vetoed: the exception reaches the caller
            // of remove(), and the row and state stay as they were.
            throw core::Abort();
        };
        QVERIFY_THROWS_EXCEPTION(core::Abort, t.remove());
        QCOMPARE(t.recordCount(), 4);
        QCOMPARE(t.state(), db::TableState::Browse);
        t.beforeDelete = {};
        // Taken before the deletion, after which the cursor is on another row.
        const QString id = t.text(card::ID_Anagrafica);
        t.remove();
        QCOMPARE(t.recordCount(), 3);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE ID_Anagrafica = "_s + id),
                 u"0"_s);
    }

    void refusedDeleteKeepsTheEdit()
    {
        Open o(3);
        db::Table &t = o.t();
        bool allow = false;
        t.beforeDelete = [&](db::Table &tt) {
            // The question is asked over the card as typed.
            QCOMPARE(tt.text(card::Fax), u"0521 999"_s);
            if (!allow)
                throw core::Abort();
        };
        const QString id = t.text(card::ID_Anagrafica);
        t.edit();
        t.setValue(card::Fax, u"0521 999"_s);
        // The hook runs before the edit is given up, so a refusal leaves the state, the modified
        // flag and the typed text in place.
        QVERIFY_THROWS_EXCEPTION(core::Abort, t.remove());
        QCOMPARE(t.state(), db::TableState::Edit);
        QVERIFY(t.modified());
        QCOMPARE(t.text(card::Fax), u"0521 999"_s);
        QCOMPARE(t.recordCount(), 3);

        allow = true;
        // When allowed, the deletion ends the edit as well; there is no need to post or cancel
        // first.
        t.remove();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 2);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE ID_Anagrafica = "_s + id),
                 u"0"_s);
    }

    void implicitSaveOrCancelOnMove()
    {
        Open o(5);
        db::Table &t = o.t();
        // An untouched new row disappears on a move.
        t.insert();
        // The insert made 6 rows; leaving the new one unmodified drops it without saving, so 5
        // remain.
        t.next();
        QCOMPARE(t.recordCount(), 5);
        QCOMPARE(t.state(), db::TableState::Browse);
        // A changed row is saved by a move, first() and a sort alike.
        for (int step = 0; step < 3; ++step) {
            t.moveTo(1);
            t.edit();
            const QString value = u"Via Nuova %1"_s.arg(step);
            t.setValue(card::Indirizzo, value);
            // Read before the move, since text() follows the cursor and would then give another
            // card's id.
            const QString id = t.text(card::ID_Anagrafica);
            if (step == 0)
                t.next();
            else if (step == 1)
                t.first();
            else
                t.applySort();
            QCOMPARE(t.state(), db::TableState::Browse);
            // Asks the file, as the table would show the new address even if it had not been
            // saved.
            QCOMPARE(
                o.folder.scalar(u"SELECT Indirizzo FROM Anagrafica WHERE ID_Anagrafica = "_s + id),
                value);
        }
    }

    void saveDoesNotResort()
    {
        // Starts empty, so the view holds just the names entered here.
        Open o(0);
        db::Table &t = o.t();
        for (const QString &name : {u"Bruno"_s, u"Conti"_s}) {
            t.insert();
            t.setValue(card::Cognome_Nome, name);
            t.post();
        }
        // Brings the two rows into name order, whichever places the inserts gave them.
        t.first();
        QCOMPARE(names(t), (QStringList{u"Bruno"_s, u"Conti"_s}));
        t.moveTo(1);
        t.insert(); // at the cursor
        // The row takes index 1 and pushes Conti to 2. By name it belongs last, so its place shows
        // that the post did not sort.
        t.setValue(card::Cognome_Nome, u"Zeta"_s);
        t.post();
        QCOMPARE(names(t), (QStringList{u"Bruno"_s, u"Zeta"_s, u"Conti"_s}));
        t.moveTo(0);
        t.edit();
        // Renames Bruno on row 0; Verdi stays first although it sorts after Conti.
        t.setValue(card::Cognome_Nome, u"Verdi"_s);
        t.post();
        QCOMPARE(names(t), (QStringList{u"Verdi"_s, u"Zeta"_s, u"Conti"_s}));
        // Reading again does sort: Conti, Verdi, Zeta.
        t.refresh();
        QCOMPARE(names(t), (QStringList{u"Conti"_s, u"Verdi"_s, u"Zeta"_s}));
    }

    void filterAndCalcFieldsOnFirst()
    {
        Open o(40);
        db::Table &t = o.t();
        // Captured by reference: changing it alters what the filter accepts, but the view follows
        // only at the next first().
        QString needle;
        int calcCalls = 0;
        t.calcFields = [&](db::Record &r) {
            ++calcCalls;
            r.setCalculated(card::Stampa, r.isNull(card::Tipologia));
        };
        bool calcBeforeFilter = true;
        t.filterRecord = [&](const db::Record &r) -> bool {
            // Once false it stays false, so a single row filtered before its calculation fails the
            // test.
            calcBeforeFilter = calcBeforeFilter && r.value(card::Stampa).isValid();
            return needle.isEmpty() || r.text(card::Cognome_Nome).contains(needle);
        };
        t.setFiltered(true);
        // Taken from a row in the view, so at least that row must match.
        needle = t.textAt(3, card::Cognome_Nome).left(5);
        t.first();
        // At least once for each of the 40 rows; the exact number of calls is not part of the
        // rule.
        QVERIFY(calcCalls >= 40);
        QVERIFY2(calcBeforeFilter, "calculated fields come before the filter");
        QVERIFY(t.recordCount() > 0);
        for (int i = 0; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i, card::Cognome_Nome).contains(needle));
        needle = u"nessuno al mondo"_s;
        t.first();
        QVERIFY(t.isEmpty());
        // An empty view has no current row: the cursor is -1 and both ends are reported at once.
        QCOMPARE(t.recNo(), -1);
        QVERIFY(t.eof() && t.bof());
        needle.clear();
        t.first();
        QCOMPARE(t.recordCount(), 40);
        QCOMPARE(t.text(card::Stampa), t.isNull(card::Tipologia) ? u"True"_s : u"False"_s);
    }

    void conflictBetweenTwoConnections()
    {
        TestFolder folder(3);
        testschema::Archive first, second;
        for (testschema::Archive *a : {&first, &second}) {
            a->database().setDatabase(folder.archive());
            a->database().connectArchive();
            a->openTables();
        }
        db::Table &t1 = first.cards(), &t2 = second.cards();
        // Both edits begin on the same card before either is saved, so the first table's edit
        // starts from values that the second then replaces in the file.
        t1.edit();
        t1.setValue(card::Note, u"mia nota"_s);
        t2.edit();
        t2.setValue(card::Note, u"altra nota"_s);
        t2.post();
        try {
            t1.post();
            QFAIL("the second save must be refused");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Conflict);
            QVERIFY(e.text().startsWith(u"   ") && e.text().endsWith(u"   "));
        }
        // A refused save keeps the edit open with the typed text, so the user can still copy it or
        // cancel.
        QCOMPARE(t1.state(), db::TableState::Edit);
        QCOMPARE(t1.text(card::Note), u"mia nota"_s);
        // A row deleted meanwhile is a conflict too.
        t1.cancel();
        // Deletes the same card through the other connection; the first table still shows it and
        // can begin an edit, and only the post finds it gone.
        t2.remove();
        t1.edit();
        t1.setValue(card::Note, u"x"_s);
        QVERIFY_THROWS_EXCEPTION(core::Error, t1.post());
        QCOMPARE(t1.state(), db::TableState::Edit);
    }

    void extraColumnIgnoredMissingFieldRefused()
    {
        {
            TestFolder folder(2);
            // A column that the program has no field for. Saving a card must neither show it nor
            // overwrite it.
            folder.sql(u"ALTER TABLE Anagrafica ADD COLUMN Segreto VARCHAR(20)"_s);
            folder.sql(u"UPDATE Anagrafica SET Segreto = 'intatto'"_s);
            testschema::Archive a;
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
            a.cards().edit();
            a.cards().setValue(card::Note, u"cambiata"_s);
            a.cards().post();
            QCOMPARE(a.cards().fieldCount(), int(card::FieldCount));
            // One value from each of the two cards: both are intact, the saved one included.
            QCOMPARE(folder.scalar(u"SELECT group_concat(Segreto) FROM Anagrafica"_s),
                     u"intatto,intatto"_s);
        }
        TestFolder folder(2);
        // Rebuilds the table under its own name with two columns, so the table is found but most
        // of its fields are not.
        folder.sql(u"CREATE TABLE A2 AS SELECT ID_Anagrafica, Cognome_Nome FROM Anagrafica"_s);
        folder.sql(u"DROP TABLE Anagrafica"_s);
        folder.sql(u"ALTER TABLE A2 RENAME TO Anagrafica"_s);
        testschema::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        try {
            a.openTables();
            QFAIL("a missing field must make opening fail");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Schema);
        }
        // This table was opened before the failing one, and the failure does not close it.
        QVERIFY(a.tipologia().isOpen());
    }

    void appendBeginsTheRowAfterTheLast()
    {
        Open o(5);
        db::Table &t = o.t();
        t.moveTo(2);
        QSignalSpy inserted(&t, &db::Table::rowInserted);
        t.append();
        QCOMPARE(inserted.size(), 1);
        // The signal carries the zero-based index of the new row: 5, after rows 0 to 4.
        QCOMPARE(inserted.at(0).at(0).toInt(), 5);
        QCOMPARE(t.recNo(), 5);
        QVERIFY(t.isPendingInsert(5));
        QCOMPARE(t.textAt(2, card::Cognome_Nome), names(t).at(2));
        t.cancel();
        QCOMPARE(t.recordCount(), 5);
        // Cancelling leaves the cursor on the last remaining row, not on row 2 where it stood
        // before the append.
        QCOMPARE(t.recNo(), 4);
        t.append();
        // By name this would come first; finding it at index 5 shows that the row stays where it
        // was appended.
        t.setValue(card::Cognome_Nome, u"Aaa In Fondo"_s);
        t.post();
        QCOMPARE(t.recNo(), 5);
        QCOMPARE(t.textAt(5, card::Cognome_Nome), u"Aaa In Fondo"_s);
        t.moveTo(0);
        t.append(); // on an empty new row at the end, then moved away: dropped
        t.moveTo(1);
        QCOMPARE(t.recordCount(), 6);
    }

    void deferredReadShowsWhatAFullReadShows()
    {
        Deferred d(300);
        db::Table &t = d.deferred.cards();
        // The event loop has not run since the tables were opened, so the rest of the read has had
        // no chance to go on.
        QVERIFY(!t.isComplete());
        QCOMPARE(t.recNo(), 0);
        // The first screen and the current card, read by row id.
        compareViews(d.full.cards(), t, 30);
        QCOMPARE(t.text(card::Indirizzo), d.full.cards().text(card::Indirizzo));
        // Reading single rows on demand does not complete the read.
        QVERIFY(!t.isComplete());
        // Attached before the event loop runs, so that a reset at any moment of the remaining read
        // is counted.
        QSignalSpy reset(&t, &db::Table::viewReset);
        // The rest comes on the event loop, without a reset of the view.
        QTRY_VERIFY(t.isComplete());
        QCOMPARE(reset.count(), 0);
        compareViews(d.full.cards(), t, 300);
    }

    void whatNeedsEveryRowCompletesTheReadFirst_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("first") << 0;
        QTest::newRow("last") << 1;
        QTest::newRow("sort") << 2;
        QTest::newRow("edit") << 3;
        QTest::newRow("insert") << 4;
        QTest::newRow("refresh") << 5;
    }
    void whatNeedsEveryRowCompletesTheReadFirst()
    {
        QFETCH(int, action);
        Deferred d(120);
        db::Table &t = d.deferred.cards();
        QSignalSpy started(&t, &db::Table::waitStarted), finished(&t, &db::Table::waitFinished);
        // Leaves the first row, so that first() has a cursor to bring back.
        t.moveTo(7);
        switch (action) {
        case 0:
            t.first();
            break;
        case 1:
            t.last();
            break;
        case 2:
            t.setSortedBy({u"Citta"_s});
            t.applySort();
            // The reference gets the same sort, as the final comparison goes row by row.
            d.full.cards().setSortedBy({u"Citta"_s});
            d.full.cards().applySort();
            break;
        case 3:
            t.edit();
            // Cancelled, here and after the insert, so that the rows still match the reference.
            t.cancel();
            break;
        case 4:
            t.insert();
            t.cancel();
            break;
        case 5:
            t.refresh();
            break;
        }
        QVERIFY(t.isComplete());
        // Finishing the pending read is announced as one wait, with one start and one end. A
        // refresh is not held to these counts.
        if (action != 5) {
            QCOMPARE(started.count(), 1);
            QCOMPARE(finished.count(), 1);
        }
        // The last row of the whole view, not of the part read so far.
        if (action == 1)
            QCOMPARE(t.recNo(), t.recordCount() - 1);
        compareViews(d.full.cards(), t, 120);
    }

    // A card changed while the rest is read, by this table or by another program, is in the
    // next sort and in the view.
    void changesDuringTheDeferredReadAreKept()
    {
        Deferred d(80);
        db::Table &t = d.deferred.cards();
        t.moveTo(3);
        const QString id = t.text(card::ID_Anagrafica);
        t.edit();
        // The edit has completed the read by itself, before any value changes.
        QVERIFY(t.isComplete());
        t.setValue(card::Cognome_Nome, u"AAAA Prima"_s);
        t.post();
        // In descending order the new name comes last, which last() then finds: the sort used the
        // saved name, not the one from the first read.
        t.setSortedBy({u"[Cognome_Nome] DESC"_s});
        t.applySort();
        t.last();
        QCOMPARE(t.text(card::ID_Anagrafica), id);
        QCOMPARE(t.text(card::Cognome_Nome), u"AAAA Prima"_s);

        Deferred other(40);
        db::Table &u = other.deferred.cards();
        QCOMPARE(u.recordCount(), 40);
        // One card is added and one deleted behind the table's back, so the count stays 40 and
        // cannot by itself reveal the change.
        other.folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome) VALUES ('AAAA Nuovo')"_s);
        // The new card is left out of the choice because it may have the highest row id, and
        // deleting it would undo the insert.
        other.folder.sql(
            u"DELETE FROM Anagrafica WHERE rowid = (SELECT max(rowid) FROM Anagrafica WHERE Cognome_Nome <> 'AAAA Nuovo')"_s);
        QSignalSpy reset(&u, &db::Table::viewReset);
        u.completeRead();
        // The rows are no longer those of the first read, so the view is reset once; an
        // undisturbed read completes without a reset.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(u.recordCount(), 40);
        QCOMPARE(u.textAt(0, card::Cognome_Nome), u"AAAA Nuovo"_s);
    }

    void disconnectClosesTablesAndDropsEdit()
    {
        Open o(2);
        o.t().edit();
        o.t().setValue(card::Note, u"persa"_s);
        QSignalSpy spy(&o.t(), &db::Table::stateChanged);
        // Closing does not save as a move does: the pending edit is dropped, and the note must not
        // be found in the file.
        o.a.database().disconnectArchive();
        QVERIFY(!o.t().isOpen());
        // Tables with no edit under way are closed too.
        QVERIFY(!o.a.zona().isOpen());
        QVERIFY(spy.count() >= 1);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE Note = 'persa'"_s),
                 u"0"_s);
    }
};

// Provides an application object without a display; the deferred read needs its event loop to go
// on.
QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
