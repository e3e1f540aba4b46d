#include "archive/archive.h"
#include "platform/db/dateformat.h"
#include "platform/core/error.h"
#include "tests/support/testarchive.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using archive::card::Field;
namespace card = archive::card;

// A row given as (Citta, Cognome_Nome, Prossimo_appuntamento); a null QString stores NULL.
struct SortRow
{
    QString citta, nome, prossimo;
};
Q_DECLARE_METATYPE(SortRow)

// Deferred: the first read gives the order and the count; every row read on demand or by
// the rest of the read is the row a full read gives.
struct Deferred
{
    TestFolder folder;
    archive::Archive full, deferred;
    explicit Deferred(int cards) : folder(cards)
    {
        for (archive::Archive *a : {&full, &deferred}) {
            a->cards().setDeferredRead(a == &deferred);
            a->database().setDatabase(folder.archive());
            a->database().connectArchive();
            a->openTables();
        }
    }
};
static void compareViews(db::Table &a, db::Table &b, int rows)
{
    QCOMPARE(a.recordCount(), b.recordCount());
    for (int i = 0; i < std::min(rows, a.recordCount()); ++i)
        for (int f = 0; f < a.fieldCount(); ++f)
            QCOMPARE(b.textAt(i, f), a.textAt(i, f));
}


class TestTable : public QObject
{
    Q_OBJECT

    struct Open
    {
        TestFolder folder;
        archive::Archive a;
        explicit Open(int cards = 20) : folder(cards)
        {
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
        }
        db::Table &t() { return a.cards(); }
    };

    static QStringList names(db::Table &t)
    {
        QStringList out;
        for (int i = 0; i < t.recordCount(); ++i)
            out << t.textAt(i, card::Cognome_Nome);
        return out;
    }

private slots:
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
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(n, sorted);
        QCOMPARE(o.a.tipologia().textAt(0, archive::categoryField::Valore), u"Cliente"_s);
    }

    void sortIsCaseAndAccentInsensitive()
    {
        Open o(0);
        db::Table &t = o.t();
        for (const QString &name : {u"zanetti"_s, u"Élite Srl"_s, u"Bianchi"_s, u"eco"_s, u"Anna"_s}) {
            t.insert();
            t.setValue(card::Cognome_Nome, name);
            t.post();
        }
        t.refresh();
        QCOMPARE(names(t), (QStringList{u"Anna"_s, u"Bianchi"_s, u"eco"_s, u"Élite Srl"_s, u"zanetti"_s}));
    }

    void sortList_data()
    {
        QTest::addColumn<QStringList>("sortedBy");
        QTest::addColumn<bool>("valid");
        QTest::newRow("bracketed asc") << QStringList{u"[Citta] ASC"_s} << true;
        QTest::newRow("bare name") << QStringList{u"Citta"_s} << true;
        QTest::newRow("two keys") << QStringList{u"Zona, [Cognome_Nome] DESC"_s} << true;
        QTest::newRow("unknown field") << QStringList{u"Nope"_s} << false;
        QTest::newRow("injection") << QStringList{u"[Citta]; DROP TABLE Anagrafica"_s} << false;
    }
    void sortList()
    {
        QFETCH(QStringList, sortedBy);
        QFETCH(bool, valid);
        Open o(30);
        db::Table &t = o.t();
        t.setSortedBy(sortedBy);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(core::Error, t.applySort());
            QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica"_s), u"30"_s);
            return;
        }
        t.moveTo(5);
        t.applySort();
        QCOMPARE(t.recNo(), 0);
        const int key = t.fieldIndex(sortedBy.first().split(u',').first().remove(u'[').remove(u']').remove(u" ASC"_s).trimmed());
        for (int i = 1; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i - 1, key).compare(t.textAt(i, key), Qt::CaseInsensitive) <= 0);
        QCOMPARE(t.sortedBy(), sortedBy);
    }

    void emptySortListGoesBackToTheOrderOfReading()
    {
        Open o(25);
        db::Table &t = o.t();
        t.setSortedBy({});
        t.applySort();
        for (int i = 1; i < t.recordCount(); ++i)
            QVERIFY(t.valueAt(i - 1, card::ID_Anagrafica).toLongLong()
                    < t.valueAt(i, card::ID_Anagrafica).toLongLong());
    }

    void throwingFilterLeavesNoStaleCursor()
    {
        Open o(10);
        db::Table &t = o.t();
        t.last();
        int calls = 0;
        t.filterRecord = [&](const db::Record &) -> bool {
            if (++calls == 2)
                throw core::Error(core::ErrorCode::Generic, u"   prova   "_s);
            return true;
        };
        t.setFiltered(true);
        QVERIFY_THROWS_EXCEPTION(core::Error, t.first());
        QCOMPARE(t.recordCount(), 0);
        QCOMPARE(t.recNo(), -1);
        QVERIFY(t.text(card::Cognome_Nome).isEmpty());
        t.filterRecord = {};
        t.first();
        QCOMPARE(t.recordCount(), 10);
    }

    void cursorIsValidWhenARemovalIsAnnounced()
    {
        Open o(3);
        db::Table &t = o.t();
        QStringList seen;
        connect(&t, &db::Table::rowRemoved, this, [&](int) {
            QVERIFY(t.recNo() < t.recordCount());
            seen << t.text(card::Cognome_Nome);
        });
        t.last();
        t.remove();
        t.last();
        t.append();
        t.cancel();
        QCOMPARE(seen.size(), 2);
    }

    void foreignIntegerTextIsNotRewritten()
    {
        Open o(1);
        o.folder.sql(u"UPDATE Zona SET Ordine = '12abc' WHERE rowid = 1"_s);
        db::Table &z = o.a.zona();
        z.refresh();
        z.first();
        for (int i = 0; i < z.recordCount(); ++i) {
            z.moveTo(i);
            if (z.text(archive::categoryField::Ordine) == u"12abc")
                break;
        }
        z.edit();
        z.setValue(archive::categoryField::Valore, u"Altra"_s);
        z.post();
        QCOMPARE(o.folder.scalar(u"SELECT Ordine FROM Zona WHERE Zona = 'Altra'"_s), u"12abc"_s);
    }

    void eventOrderAndStates()
    {
        Open o(3);
        db::Table &t = o.t();
        QStringList events;
        t.beforeInsert = [&](db::Table &) { events << u"beforeInsert"_s; };
        t.onNewRecord = [&](db::Table &tt) {
            events << u"newRecord"_s;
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
        QVERIFY(t.value(card::ID_Anagrafica).toLongLong() > 0);
        QCOMPARE(t.text(card::Scheda_creata), u"02/01/2026"_s);

        t.beforeDelete = [&](db::Table &) {
            events << u"beforeDelete"_s;
            throw core::Abort();
        };
        QVERIFY_THROWS_EXCEPTION(core::Abort, t.remove());
        QCOMPARE(t.recordCount(), 4);
        QCOMPARE(t.state(), db::TableState::Browse);
        t.beforeDelete = {};
        const QString id = t.text(card::ID_Anagrafica);
        t.remove();
        QCOMPARE(t.recordCount(), 3);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE ID_Anagrafica = "_s + id), u"0"_s);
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
        QVERIFY_THROWS_EXCEPTION(core::Abort, t.remove());
        QCOMPARE(t.state(), db::TableState::Edit);
        QVERIFY(t.modified());
        QCOMPARE(t.text(card::Fax), u"0521 999"_s);
        QCOMPARE(t.recordCount(), 3);

        allow = true;
        t.remove();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 2);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE ID_Anagrafica = "_s + id), u"0"_s);
    }

    void implicitSaveOrCancelOnMove()
    {
        Open o(5);
        db::Table &t = o.t();
        // An untouched new row disappears on a move.
        t.insert();
        t.next();
        QCOMPARE(t.recordCount(), 5);
        QCOMPARE(t.state(), db::TableState::Browse);
        // A changed row is saved by a move, first() and a sort alike.
        for (int step = 0; step < 3; ++step) {
            t.moveTo(1);
            t.edit();
            const QString value = u"Via Nuova %1"_s.arg(step);
            t.setValue(card::Indirizzo, value);
            const QString id = t.text(card::ID_Anagrafica);
            if (step == 0)
                t.next();
            else if (step == 1)
                t.first();
            else
                t.applySort();
            QCOMPARE(t.state(), db::TableState::Browse);
            QCOMPARE(o.folder.scalar(u"SELECT Indirizzo FROM Anagrafica WHERE ID_Anagrafica = "_s + id), value);
        }
    }

    void saveDoesNotResort()
    {
        Open o(0);
        db::Table &t = o.t();
        for (const QString &name : {u"Bruno"_s, u"Conti"_s}) {
            t.insert();
            t.setValue(card::Cognome_Nome, name);
            t.post();
        }
        t.first();
        QCOMPARE(names(t), (QStringList{u"Bruno"_s, u"Conti"_s}));
        t.moveTo(1);
        t.insert(); // at the cursor
        t.setValue(card::Cognome_Nome, u"Zeta"_s);
        t.post();
        QCOMPARE(names(t), (QStringList{u"Bruno"_s, u"Zeta"_s, u"Conti"_s}));
        t.moveTo(0);
        t.edit();
        t.setValue(card::Cognome_Nome, u"Verdi"_s);
        t.post();
        QCOMPARE(names(t), (QStringList{u"Verdi"_s, u"Zeta"_s, u"Conti"_s}));
        t.refresh();
        QCOMPARE(names(t), (QStringList{u"Conti"_s, u"Verdi"_s, u"Zeta"_s}));
    }

    void filterAndCalcFieldsOnFirst()
    {
        Open o(40);
        db::Table &t = o.t();
        QString needle;
        int calcCalls = 0;
        t.calcFields = [&](db::Record &r) {
            ++calcCalls;
            r.setCalculated(card::Stampa, r.isNull(card::Tipologia));
        };
        bool calcBeforeFilter = true;
        t.filterRecord = [&](const db::Record &r) -> bool {
            calcBeforeFilter = calcBeforeFilter && r.value(card::Stampa).isValid();
            return needle.isEmpty() || r.text(card::Cognome_Nome).contains(needle);
        };
        t.setFiltered(true);
        needle = t.textAt(3, card::Cognome_Nome).left(5);
        t.first();
        QVERIFY(calcCalls >= 40);
        QVERIFY2(calcBeforeFilter, "calculated fields come before the filter");
        QVERIFY(t.recordCount() > 0);
        for (int i = 0; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i, card::Cognome_Nome).contains(needle));
        needle = u"nessuno al mondo"_s;
        t.first();
        QVERIFY(t.isEmpty());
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
        archive::Archive first, second;
        for (archive::Archive *a : {&first, &second}) {
            a->database().setDatabase(folder.archive());
            a->database().connectArchive();
            a->openTables();
        }
        db::Table &t1 = first.cards(), &t2 = second.cards();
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
        QCOMPARE(t1.state(), db::TableState::Edit);
        QCOMPARE(t1.text(card::Note), u"mia nota"_s);
        // A row deleted meanwhile is a conflict too.
        t1.cancel();
        t2.remove();
        t1.edit();
        t1.setValue(card::Note, u"x"_s);
        QVERIFY_THROWS_EXCEPTION(core::Error, t1.post());
        QCOMPARE(t1.state(), db::TableState::Edit);
    }

    void valuesAreCheckedAtSave_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name at size") << int(card::Cognome_Nome) << QString(100, u'è') << true;
        QTest::newRow("name over size") << int(card::Cognome_Nome) << QString(101, u'a') << false;
        QTest::newRow("contatto over 10") << int(card::Contatto) << u"Telefonata!"_s << false;
        QTest::newRow("memo long") << int(card::Note) << QString(100000, u'n') << true;
    }
    void valuesAreCheckedAtSave()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        Open o(1);
        db::Table &t = o.t();
        t.edit();
        t.setValue(field, value);
        if (accepted) {
            t.post();
            QCOMPARE(o.folder.scalar(u"SELECT %1 FROM Anagrafica"_s.arg(t.fields()[field].name)), value);
        } else {
            try {
                t.post();
                QFAIL("too long a text must be refused");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::FieldTooLong);
            }
            QCOMPARE(t.state(), db::TableState::Edit);
            QCOMPARE(t.text(field), value);
        }
    }

    void integerRangeOfOrdine()
    {
        Open o(0);
        db::Table &z = o.a.zona();
        z.insert();
        QVERIFY_THROWS_EXCEPTION(core::Error, z.setValue(archive::categoryField::Ordine, u"40000"_s));
        QVERIFY_THROWS_EXCEPTION(core::Error, z.setValue(archive::categoryField::Ordine, u"1,5"_s));
        z.setValue(archive::categoryField::Ordine, u"-32768"_s);
        z.setValue(archive::categoryField::Valore, u"Sud"_s);
        z.post();
        QCOMPARE(o.folder.scalar(u"SELECT Ordine FROM Zona WHERE Zona = 'Sud'"_s), u"-32768"_s);
    }

    void datesKeepTimeAndEmpty()
    {
        Open o(1);
        db::Table &t = o.t();
        t.edit();
        t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 3, 4), QTime(15, 30, 5)));
        t.setValue(card::Primo_contatto, QVariant());
        t.post();
        QCOMPARE(t.text(card::Prossimo_appuntamento), u"04/03/2027 15:30:05"_s);
        QVERIFY(t.isNull(card::Primo_contatto));
        QCOMPARE(o.folder.scalar(u"SELECT Prossimo_appuntamento FROM Anagrafica"_s), u"2027-03-04 15:30:05"_s);
        QVERIFY(o.folder.scalar(u"SELECT Primo_contatto IS NULL FROM Anagrafica"_s) == u"1"_s);
    }

    void extraColumnIgnoredMissingFieldRefused()
    {
        {
            TestFolder folder(2);
            folder.sql(u"ALTER TABLE Anagrafica ADD COLUMN Segreto VARCHAR(20)"_s);
            folder.sql(u"UPDATE Anagrafica SET Segreto = 'intatto'"_s);
            archive::Archive a;
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
            a.cards().edit();
            a.cards().setValue(card::Note, u"cambiata"_s);
            a.cards().post();
            QCOMPARE(a.cards().fieldCount(), int(card::FieldCount));
            QCOMPARE(folder.scalar(u"SELECT group_concat(Segreto) FROM Anagrafica"_s), u"intatto,intatto"_s);
        }
        TestFolder folder(2);
        folder.sql(u"CREATE TABLE A2 AS SELECT ID_Anagrafica, Cognome_Nome FROM Anagrafica"_s);
        folder.sql(u"DROP TABLE Anagrafica"_s);
        folder.sql(u"ALTER TABLE A2 RENAME TO Anagrafica"_s);
        archive::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        try {
            a.openTables();
            QFAIL("a missing field must make opening fail");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Schema);
        }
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
        QCOMPARE(inserted.at(0).at(0).toInt(), 5);
        QCOMPARE(t.recNo(), 5);
        QVERIFY(t.isPendingInsert(5));
        QCOMPARE(t.textAt(2, card::Cognome_Nome), names(t).at(2));
        t.cancel();
        QCOMPARE(t.recordCount(), 5);
        QCOMPARE(t.recNo(), 4);
        t.append();
        t.setValue(card::Cognome_Nome, u"Aaa In Fondo"_s);
        t.post();
        QCOMPARE(t.recNo(), 5);
        QCOMPARE(t.textAt(5, card::Cognome_Nome), u"Aaa In Fondo"_s);
        t.moveTo(0);
        t.append(); // on an empty new row at the end, then moved away: dropped
        t.moveTo(1);
        QCOMPARE(t.recordCount(), 6);
    }

    void sortAfterDeleteKeepsTheOtherRows()
    {
        Open o(10);
        db::Table &t = o.t();
        t.moveTo(3);
        const QString gone = t.text(card::ID_Anagrafica);
        t.remove();
        t.setSortedBy({u"Citta"_s});
        t.applySort();
        QCOMPARE(t.recordCount(), 9);
        for (int i = 0; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i, card::ID_Anagrafica) != gone);
        for (int i = 1; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i - 1, card::Citta).compare(t.textAt(i, card::Citta), Qt::CaseInsensitive) <= 0);
    }

    // The rows in one statement, labelled r1, r2... in Note.
    static void insertRows(TestFolder &folder, const QList<SortRow> &rows)
    {
        auto lit = [](const QString &v) {
            return v.isNull() ? u"NULL"_s : u"'"_s + QString(v).replace(u'\'', u"''"_s) + u"'"_s;
        };
        QStringList values;
        for (int i = 0; i < rows.size(); ++i)
            values << u"(%1, %2, %3, 'r%4')"_s.arg(lit(rows[i].citta), lit(rows[i].nome), lit(rows[i].prossimo))
                          .arg(i + 1);
        folder.sql(u"INSERT INTO Anagrafica (Citta, Cognome_Nome, Prossimo_appuntamento, Note) VALUES "_s
                   + values.join(u", "));
    }
    static QStringList labels(db::Table &t)
    {
        QStringList out;
        for (int i = 0; i < t.recordCount(); ++i)
            out << t.textAt(i, card::Note);
        return out;
    }

    void sortOrder_data()
    {
        QTest::addColumn<QList<SortRow>>("rows");
        QTest::addColumn<QString>("sortedBy");
        QTest::addColumn<QStringList>("expected");
        const QString null;
        const QList<SortRow> twoKeys{{u"Roma"_s, u"Bianchi"_s, null}, {u"Milano"_s, u"Rossi"_s, null},
                                     {u"Roma"_s, u"Abate"_s, null}, {u"milano"_s, u"Bianchi"_s, null},
                                     {u"ROMA"_s, u"bianchi"_s, null}};
        QTest::newRow("ties keep the order of reading")
            << QList<SortRow>{{u"Roma"_s, null, null}, {u"Milano"_s, null, null}, {u"Roma"_s, null, null},
                              {u"milano"_s, null, null}}
            << u"Citta"_s << QStringList{u"r2"_s, u"r4"_s, u"r1"_s, u"r3"_s};
        const QList<SortRow> nulls{{u"A"_s, null, null}, {null, null, null}, {u""_s, null, null}, {null, null, null}};
        QTest::newRow("NULL first, then the empty text") << nulls << u"[Citta] ASC"_s
                                                         << QStringList{u"r2"_s, u"r4"_s, u"r3"_s, u"r1"_s};
        QTest::newRow("descending: NULL last, ties still in reading order")
            << nulls << u"[Citta] DESC"_s << QStringList{u"r1"_s, u"r3"_s, u"r2"_s, u"r4"_s};
        QTest::newRow("accents and case folded")
            << QList<SortRow>{{u"Èrba"_s, null, null}, {u"erba"_s, null, null}, {u"Erbe"_s, null, null},
                              {u"erbà"_s, null, null}, {u"ERBA"_s, null, null}}
            << u"Citta"_s << QStringList{u"r1"_s, u"r2"_s, u"r4"_s, u"r5"_s, u"r3"_s};
        QTest::newRow("beyond Latin-1 after the plain letters")
            << QList<SortRow>{{u"Łódź"_s, null, null}, {u"Zeta"_s, null, null}, {u"Lodz"_s, null, null}}
            << u"Citta"_s << QStringList{u"r3"_s, u"r2"_s, u"r1"_s};
        QTest::newRow("two keys asc asc") << twoKeys << u"[Citta] ASC, [Cognome_Nome] ASC"_s
                                          << QStringList{u"r4"_s, u"r2"_s, u"r3"_s, u"r1"_s, u"r5"_s};
        QTest::newRow("two keys asc desc") << twoKeys << u"[Citta] ASC, [Cognome_Nome] DESC"_s
                                           << QStringList{u"r2"_s, u"r4"_s, u"r1"_s, u"r5"_s, u"r3"_s};
        QTest::newRow("two keys desc asc") << twoKeys << u"[Citta] DESC, [Cognome_Nome] ASC"_s
                                           << QStringList{u"r3"_s, u"r1"_s, u"r5"_s, u"r4"_s, u"r2"_s};
        QTest::newRow("two keys desc desc") << twoKeys << u"[Citta] DESC, [Cognome_Nome] DESC"_s
                                            << QStringList{u"r1"_s, u"r5"_s, u"r3"_s, u"r2"_s, u"r4"_s};
        QTest::newRow("two lines of the sort list") << twoKeys << u"[Citta] DESC\n[Cognome_Nome] ASC"_s
                                                    << QStringList{u"r3"_s, u"r1"_s, u"r5"_s, u"r4"_s, u"r2"_s};
        // Keys that agree far beyond the eight-byte prefix and the kept key bytes.
        const QString longName = u"Società Cooperativa Agricola del Basso Friuli Occidentale e Orientale "_s;
        const QList<SortRow> longKeys{{null, longName + u"B"_s, null}, {null, longName + u"A"_s, null},
                                      {null, longName + u"à"_s, null}, {null, longName, null},
                                      {null, longName + u"A"_s, null}};
        QTest::newRow("long keys") << longKeys << u"Cognome_Nome"_s
                                   << QStringList{u"r4"_s, u"r2"_s, u"r3"_s, u"r5"_s, u"r1"_s};
        QTest::newRow("long keys descending") << longKeys << u"[Cognome_Nome] DESC"_s
                                              << QStringList{u"r1"_s, u"r2"_s, u"r3"_s, u"r5"_s, u"r4"_s};
        QTest::newRow("dates with times, NULL first")
            << QList<SortRow>{{null, null, u"2026-03-05 09:30:00"_s}, {null, null, null},
                              {null, null, u"2026-03-05 00:00:00"_s}, {null, null, u"2025-12-31 23:59:59"_s}}
            << u"Prossimo_appuntamento"_s << QStringList{u"r2"_s, u"r4"_s, u"r3"_s, u"r1"_s};
        QTest::newRow("identifier descending")
            << QList<SortRow>{{u"b"_s, null, null}, {u"a"_s, null, null}, {u"c"_s, null, null}}
            << u"[ID_Anagrafica] DESC"_s << QStringList{u"r3"_s, u"r2"_s, u"r1"_s};
    }
    void sortOrder()
    {
        QFETCH(QList<SortRow>, rows);
        QFETCH(QString, sortedBy);
        QFETCH(QStringList, expected);
        Open o(0);
        insertRows(o.folder, rows);
        db::Table &t = o.t();
        t.refresh();
        t.setSortedBy(sortedBy.split(u'\n'));
        // The first sort, the same from the kept order, and after a card changed.
        for (int round = 0; round < 3; ++round) {
            if (round == 2) {
                t.moveTo(0);
                t.edit();
                t.setValue(card::Email, u"x@y.it"_s);
                t.post();
            }
            t.applySort();
            QCOMPARE(labels(t), expected);
        }
        // Read again from the archive: the same order.
        t.refresh();
        QCOMPARE(labels(t), expected);
    }

    // Many rows with ties, NULLs, accents and long common prefixes, against a plain stable
    // sort on the folded texts.
    void sortAgreesWithAPlainStableSort()
    {
        Open o(0);
        QRandomGenerator rng(11);
        const QStringList cities{u"Roma"_s, u"roma"_s, u"Rôma"_s, u"Milano"_s, u"Forlì"_s, u"forli"_s, u""_s, QString()};
        const QString longName = u"Impresa Edile Fratelli Bianchi e Figli di Bergamo Alta "_s;
        const QStringList names{u"Rossi"_s, u"rossi"_s, u"Rossì"_s, u"Rossini"_s, longName + u"B"_s,
                                longName + u"b"_s, longName + u"A"_s, longName, u"Zoe"_s, u"Ärger"_s,
                                u"Œuvre"_s, QString()};
        QList<SortRow> rows;
        for (int i = 0; i < 600; ++i)
            rows.append({cities[int(rng.bounded(cities.size()))], names[int(rng.bounded(names.size()))]
                                                                      + (rng.bounded(3) == 0 ? QString::number(rng.bounded(5)) : QString()),
                         QString()});
        insertRows(o.folder, rows);
        db::Table &t = o.t();
        t.refresh();
        auto fold = [](const QString &v) {
            static const char base[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"
                                       "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
            std::vector<uint> out;
            for (const uint c : v.toUcs4()) {
                if (c < 0x80)
                    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
                else if (c >= 0xC0 && c <= 0xFF && base[c - 0xC0] != '*' && base[c - 0xC0] != '/')
                    out.push_back(uint(base[c - 0xC0]));
                else
                    out.push_back(c);
            }
            return out;
        };
        // -1, 0, 1 with NULL first.
        auto cmp = [&](const QString &a, const QString &b) {
            if (a.isNull() || b.isNull())
                return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
            const auto fa = fold(a), fb = fold(b);
            return fa < fb ? -1 : (fb < fa ? 1 : 0);
        };
        for (const bool cityDesc : {false, true}) {
            for (const bool nameDesc : {false, true}) {
                QList<int> expected;
                for (int i = 0; i < rows.size(); ++i)
                    expected << i;
                std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                    int c = cmp(rows[a].citta, rows[b].citta);
                    if (cityDesc)
                        c = -c;
                    if (c != 0)
                        return c < 0;
                    c = cmp(rows[a].nome, rows[b].nome);
                    return nameDesc ? c > 0 : c < 0;
                });
                QStringList want;
                for (int i : expected)
                    want << u"r%1"_s.arg(i + 1);
                t.setSortedBy({u"[Citta] %1, [Cognome_Nome] %2"_s.arg(cityDesc ? u"DESC"_s : u"ASC"_s,
                                                                      nameDesc ? u"DESC"_s : u"ASC"_s)});
                t.applySort();
                QCOMPARE(labels(t), want);
            }
        }
    }

    // A card saved or added after the read takes its place in the next sort.
    void changedCardsTakeTheirPlaceInTheNextSort()
    {
        Open o(0);
        insertRows(o.folder, {{u"Bari"_s, u"a"_s, {}}, {u"Como"_s, u"b"_s, {}}, {u"Lodi"_s, u"c"_s, {}}});
        db::Table &t = o.t();
        t.refresh();
        t.setSortedBy({u"Citta"_s});
        t.applySort();
        QCOMPARE(labels(t), (QStringList{u"r1"_s, u"r2"_s, u"r3"_s}));
        t.moveTo(2);
        t.edit();
        t.setValue(card::Citta, u"Asti"_s);
        t.post();
        t.append();
        t.setValue(card::Citta, u"Cuneo"_s);
        t.setValue(card::Note, u"r4"_s);
        t.post();
        t.moveTo(0);
        t.remove();
        t.applySort();
        QCOMPARE(labels(t), (QStringList{u"r3"_s, u"r2"_s, u"r4"_s}));
        t.setSortedBy({u"[Citta] DESC"_s});
        t.applySort();
        QCOMPARE(labels(t), (QStringList{u"r4"_s, u"r2"_s, u"r3"_s}));
    }

    void deferredReadShowsWhatAFullReadShows()
    {
        Deferred d(300);
        db::Table &t = d.deferred.cards();
        QVERIFY(!t.isComplete());
        QCOMPARE(t.recNo(), 0);
        // The first screen and the current card, read by row id.
        compareViews(d.full.cards(), t, 30);
        QCOMPARE(t.text(card::Indirizzo), d.full.cards().text(card::Indirizzo));
        QVERIFY(!t.isComplete());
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
        t.moveTo(7);
        switch (action) {
        case 0: t.first(); break;
        case 1: t.last(); break;
        case 2: t.setSortedBy({u"Citta"_s}); t.applySort(); d.full.cards().setSortedBy({u"Citta"_s}); d.full.cards().applySort(); break;
        case 3: t.edit(); t.cancel(); break;
        case 4: t.insert(); t.cancel(); break;
        case 5: t.refresh(); break;
        }
        QVERIFY(t.isComplete());
        if (action != 5) {
            QCOMPARE(started.count(), 1);
            QCOMPARE(finished.count(), 1);
        }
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
        QVERIFY(t.isComplete());
        t.setValue(card::Cognome_Nome, u"AAAA Prima"_s);
        t.post();
        t.setSortedBy({u"[Cognome_Nome] DESC"_s});
        t.applySort();
        t.last();
        QCOMPARE(t.text(card::ID_Anagrafica), id);
        QCOMPARE(t.text(card::Cognome_Nome), u"AAAA Prima"_s);

        Deferred other(40);
        db::Table &u = other.deferred.cards();
        QCOMPARE(u.recordCount(), 40);
        other.folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome) VALUES ('AAAA Nuovo')"_s);
        other.folder.sql(u"DELETE FROM Anagrafica WHERE rowid = (SELECT max(rowid) FROM Anagrafica WHERE Cognome_Nome <> 'AAAA Nuovo')"_s);
        QSignalSpy reset(&u, &db::Table::viewReset);
        u.completeRead();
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
        o.a.database().disconnectArchive();
        QVERIFY(!o.t().isOpen());
        QVERIFY(!o.a.zona().isOpen());
        QVERIFY(spy.count() >= 1);
        QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica WHERE Note = 'persa'"_s), u"0"_s);
    }
};

QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
