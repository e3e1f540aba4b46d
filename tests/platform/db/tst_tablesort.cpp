// The sort of a table's rows: the sort list, the order of every key in both directions, ties,
// NULLs, accents and long keys, and the order after changes.

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "tests/platform/db/openarchive.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;
namespace card = testschema::card;

// A row given as (Citta, Cognome_Nome, Prossimo_appuntamento); a null QString stores NULL.
struct SortRow
{
    QString citta, nome, prossimo;
};
Q_DECLARE_METATYPE(SortRow)

// The texts as the sort compares them: case and the accents of Latin-1 folded, other
// characters by code point.
static std::vector<uint> folded(const QString &v)
{
    // One letter for each code point from 0xC0 to 0xFF, 32 to a line, found at c - 0xC0: é is
    // 0xE9, place 41, and gives e. The marks * and / hold the places of the two signs in that
    // range, which have no letter and stay as they are. A letter added or dropped would shift the
    // ones after it.
    static const char base[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"
                               "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
    std::vector<uint> out;
    // toUcs4() joins surrogate pairs, so the comparison is by whole code points. By UTF-16 units a
    // character above 0xFFFF, whose first half lies between 0xD800 and 0xDBFF, would come before
    // one at 0xFF00.
    for (const uint c : v.toUcs4()) {
        if (c < 0x80)
            out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else if (c >= 0xC0 && c <= 0xFF && base[c - 0xC0] != '*' && base[c - 0xC0] != '/')
            out.push_back(uint(base[c - 0xC0]));
        else
            out.push_back(c);
    }
    return out;
}

// -1, 0, 1 with NULL first.
static int foldedCompare(const QString &a, const QString &b)
{
    // Two NULLs are equal, and a NULL is less than an empty text, since isNull() is false for the
    // latter. Without this test folded() would turn both into empty lists and make them equal.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    const auto fa = folded(a), fb = folded(b);
    return fa < fb ? -1 : (fb < fa ? 1 : 0);
}

class TestTableSort : public QObject
{
    Q_OBJECT

    using Open = OpenArchive;
    static QStringList names(db::Table &t) { return cardNames(t); }

private slots:
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void sortIsCaseAndAccentInsensitive()
    {
        Open o(0);
        db::Table &t = o.t();
        for (const QString &name :
             {u"zanetti"_s, u"Élite Srl"_s, u"Bianchi"_s, u"eco"_s, u"Anna"_s}) {
            t.insert();
            t.setValue(card::Cognome_Nome, name);
            t.post();
        }
        // This test sets no sort list: the order checked is the one the table has after reading
        // again. Folded, the names are anna, bianchi, eco, elite srl and zanetti, and c before l
        // puts eco ahead of Élite Srl.
        t.refresh();
        QCOMPARE(names(t),
                 (QStringList{u"Anna"_s, u"Bianchi"_s, u"eco"_s, u"Élite Srl"_s, u"zanetti"_s}));
    }

    void sortList_data()
    {
        QTest::addColumn<QStringList>("sortedBy");
        // The keys the rows must be in, in order; "-" marks a descending one. None: refused.
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("bracketed asc") << QStringList{u"[Citta] ASC"_s} << QStringList{u"Citta"_s};
        QTest::newRow("bare name") << QStringList{u"Citta"_s} << QStringList{u"Citta"_s};
        // A comma separates keys within one line, and a name without a direction counts as
        // ascending.
        QTest::newRow("two keys") << QStringList{u"Zona, [Cognome_Nome] DESC"_s}
                                  << QStringList{u"Zona"_s, u"-Cognome_Nome"_s};
        QTest::newRow("two keys, the first descending")
            << QStringList{u"[Zona] DESC, Cognome_Nome"_s}
            << QStringList{u"-Zona"_s, u"Cognome_Nome"_s};
        QTest::newRow("two lines, both descending")
            << QStringList{u"[Tipologia] DESC"_s, u"[Cognome_Nome] DESC"_s}
            << QStringList{u"-Tipologia"_s, u"-Cognome_Nome"_s};
        QTest::newRow("unknown field") << QStringList{u"Nope"_s} << QStringList();
        // The closing bracket ends the field name, and what follows is neither a direction nor a
        // comma, so the entry has to be refused as a whole and not cut down to Citta.
        QTest::newRow("injection")
            << QStringList{u"[Citta]; DROP TABLE Anagrafica"_s} << QStringList();
    }
    void sortList()
    {
        QFETCH(QStringList, sortedBy);
        QFETCH(QStringList, keys);
        Open o(30);
        db::Table &t = o.t();
        // This call is outside the check for an exception: a bad sort list is taken here and
        // refused only when applySort() works it out.
        t.setSortedBy(sortedBy);
        if (keys.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(core::Error, t.applySort());
            QCOMPARE(o.folder.scalar(u"SELECT count(*) FROM Anagrafica"_s), u"30"_s);
            return;
        }
        // Away from row 0 first, or the check on recNo() below would hold even if applySort() left
        // the position alone.
        t.moveTo(5);
        t.applySort();
        QCOMPARE(t.recNo(), 0);
        QCOMPARE(t.sortedBy(), sortedBy);
        // The sample cards leave no text empty: an empty one is NULL.
        auto at = [&t](int row, int field) {
            const QString text = t.textAt(row, field);
            return text.isEmpty() ? QString() : text;
        };
        int ties = 0;
        for (int i = 1; i < t.recordCount(); ++i) {
            int c = 0;
            // Goes on to the next key only while the ones before are equal, as a sort by several
            // keys does; c ends as the sign of the first key that differs, or 0 for a full tie.
            for (int k = 0; k < keys.size() && c == 0; ++k) {
                const bool descending = keys[k].startsWith(u'-');
                const int field = t.requireField(descending ? keys[k].mid(1) : keys[k]);
                c = foldedCompare(at(i - 1, field), at(i, field));
                // Turning the sign round also moves NULL from the first place to the last in a
                // descending key.
                if (descending)
                    c = -c;
                if (k == 0 && c == 0)
                    ++ties;
            }
            QVERIFY2(c <= 0, qPrintable(u"rows %1 and %2 out of order"_s.arg(i - 1).arg(i)));
        }
        if (keys.size() > 1)
            QVERIFY2(ties > 0, "the first key has ties, so the second one is put to the test");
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
            QVERIFY(
                t.textAt(i - 1, card::Citta).compare(t.textAt(i, card::Citta), Qt::CaseInsensitive)
                <= 0);
    }

    // The rows in one statement, labelled r1, r2... in Note.
    static void insertRows(TestFolder &folder, const QList<SortRow> &rows)
    {
        // Writes a value as an SQL literal: a null QString as NULL, an empty one as '' and
        // L'Aquila as 'L''Aquila'. The copy is needed because replace() changes the string it is
        // called on.
        auto lit = [](const QString &v) {
            return v.isNull() ? u"NULL"_s : u"'"_s + QString(v).replace(u'\'', u"''"_s) + u"'"_s;
        };
        QStringList values;
        // The first arg() fills %1 to %3 in one pass, and the second fills the lowest marker left,
        // %4. A row text holding a marker such as %1 would be caught by the second call, so the
        // test rows must have none.
        for (int i = 0; i < rows.size(); ++i)
            values << u"(%1, %2, %3, 'r%4')"_s
                          .arg(lit(rows[i].citta), lit(rows[i].nome), lit(rows[i].prossimo))
                          .arg(i + 1);
        // Goes straight into the archive, so the callers refresh() the table before they look at
        // the rows. The list must not be empty, or VALUES would have nothing after it.
        folder.sql(
            u"INSERT INTO Anagrafica (Citta, Cognome_Nome, Prossimo_appuntamento, Note) VALUES "_s
            + values.join(u", "));
    }

    // QTest runs only slots without parameters that return nothing, so this helper and
    // insertRows() may stand among the private slots without being taken for tests.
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
        // Folded, r1 and r5 are both roma, bianchi, so each of the four direction pairs below has
        // one full tie and must give r1 before r5. Milano has rossi in r2 and bianchi in r4, and
        // r3 is roma, abate.
        const QList<SortRow> twoKeys{{u"Roma"_s, u"Bianchi"_s, null},
                                     {u"Milano"_s, u"Rossi"_s, null},
                                     {u"Roma"_s, u"Abate"_s, null},
                                     {u"milano"_s, u"Bianchi"_s, null},
                                     {u"ROMA"_s, u"bianchi"_s, null}};
        QTest::newRow("ties keep the order of reading")
            << QList<SortRow>{{u"Roma"_s, null, null},
                              {u"Milano"_s, null, null},
                              {u"Roma"_s, null, null},
                              {u"milano"_s, null, null}}
            << u"Citta"_s << QStringList{u"r2"_s, u"r4"_s, u"r1"_s, u"r3"_s};
        const QList<SortRow> nulls{
            {u"A"_s, null, null}, {null, null, null}, {u""_s, null, null}, {null, null, null}};
        QTest::newRow("NULL first, then the empty text")
            << nulls << u"[Citta] ASC"_s << QStringList{u"r2"_s, u"r4"_s, u"r3"_s, u"r1"_s};
        // Not the ascending result read backwards: that would give r4 before r2. Only the keys are
        // turned round, and the two NULLs keep their reading order.
        QTest::newRow("descending: NULL last, ties still in reading order")
            << nulls << u"[Citta] DESC"_s << QStringList{u"r1"_s, u"r3"_s, u"r2"_s, u"r4"_s};
        QTest::newRow("accents and case folded")
            << QList<SortRow>{{u"Èrba"_s, null, null},
                              {u"erba"_s, null, null},
                              {u"Erbe"_s, null, null},
                              {u"erbà"_s, null, null},
                              {u"ERBA"_s, null, null}}
            << u"Citta"_s << QStringList{u"r1"_s, u"r2"_s, u"r4"_s, u"r5"_s, u"r3"_s};
        // Ł is code point 0x141, outside the folded range, so it is greater than z and follows
        // Zeta. It is not treated as an l next to Lodz.
        QTest::newRow("beyond Latin-1 after the plain letters")
            << QList<SortRow>{{u"Łódź"_s, null, null},
                              {u"Zeta"_s, null, null},
                              {u"Lodz"_s, null, null}}
            << u"Citta"_s << QStringList{u"r3"_s, u"r2"_s, u"r1"_s};
        QTest::newRow("two keys asc asc")
            << twoKeys << u"[Citta] ASC, [Cognome_Nome] ASC"_s
            << QStringList{u"r4"_s, u"r2"_s, u"r3"_s, u"r1"_s, u"r5"_s};
        QTest::newRow("two keys asc desc")
            << twoKeys << u"[Citta] ASC, [Cognome_Nome] DESC"_s
            << QStringList{u"r2"_s, u"r4"_s, u"r1"_s, u"r5"_s, u"r3"_s};
        QTest::newRow("two keys desc asc")
            << twoKeys << u"[Citta] DESC, [Cognome_Nome] ASC"_s
            << QStringList{u"r3"_s, u"r1"_s, u"r5"_s, u"r4"_s, u"r2"_s};
        QTest::newRow("two keys desc desc")
            << twoKeys << u"[Citta] DESC, [Cognome_Nome] DESC"_s
            << QStringList{u"r1"_s, u"r5"_s, u"r3"_s, u"r2"_s, u"r4"_s};
        // sortOrder() splits the text at the line break, so the table gets two entries; the result
        // must match the same keys joined by a comma in the desc asc row.
        QTest::newRow("two lines of the sort list")
            << twoKeys << u"[Citta] DESC\n[Cognome_Nome] ASC"_s
            << QStringList{u"r3"_s, u"r1"_s, u"r5"_s, u"r4"_s, u"r2"_s};
        // Keys that agree far beyond the eight-byte prefix and the kept key bytes.
        const QString longName =
            u"Società Cooperativa Agricola del Basso Friuli Occidentale e Orientale "_s;
        // The common part is 70 characters long. Folded, r2, r3 and r5 end in a and tie, r4 is the
        // bare beginning and so the least, and r1 with its b is the greatest.
        const QList<SortRow> longKeys{{null, longName + u"B"_s, null},
                                      {null, longName + u"A"_s, null},
                                      {null, longName + u"à"_s, null},
                                      {null, longName, null},
                                      {null, longName + u"A"_s, null}};
        QTest::newRow("long keys") << longKeys << u"Cognome_Nome"_s
                                   << QStringList{u"r4"_s, u"r2"_s, u"r3"_s, u"r5"_s, u"r1"_s};
        QTest::newRow("long keys descending")
            << longKeys << u"[Cognome_Nome] DESC"_s
            << QStringList{u"r1"_s, u"r2"_s, u"r3"_s, u"r5"_s, u"r4"_s};
        QTest::newRow("dates with times, NULL first")
            << QList<SortRow>{{null, null, u"2026-03-05 09:30:00"_s},
                              {null, null, null},
                              {null, null, u"2026-03-05 00:00:00"_s},
                              {null, null, u"2025-12-31 23:59:59"_s}}
            << u"Prossimo_appuntamento"_s << QStringList{u"r2"_s, u"r4"_s, u"r3"_s, u"r1"_s};
        const QList<SortRow> tiedOnBoth{{u"Roma"_s, u"Rossi"_s, null},
                                        {u"Milano"_s, u"Bianchi"_s, null},
                                        {u"roma"_s, u"ROSSI"_s, null},
                                        {u"Róma"_s, u"rossi"_s, null}};
        QTest::newRow("tied on both keys: the order of reading")
            << tiedOnBoth << u"[Citta] ASC, [Cognome_Nome] ASC"_s
            << QStringList{u"r2"_s, u"r1"_s, u"r3"_s, u"r4"_s};
        QTest::newRow("tied on both keys, both descending: still the order of reading")
            << tiedOnBoth << u"[Citta] DESC, [Cognome_Nome] DESC"_s
            << QStringList{u"r1"_s, u"r3"_s, u"r4"_s, u"r2"_s};
        // Four cards share Roma, so the second key alone decides among NULL, the empty text and
        // Abate. r4 is the only Milano and leads in both results, as the first key is ascending in
        // each.
        const QList<SortRow> secondNulls{{u"Roma"_s, null, null},
                                         {u"Roma"_s, u"Abate"_s, null},
                                         {u"Roma"_s, u""_s, null},
                                         {u"Milano"_s, null, null},
                                         {u"Roma"_s, null, null}};
        QTest::newRow("second key ascending: NULL, the empty text, a name")
            << secondNulls << u"Citta, Cognome_Nome"_s
            << QStringList{u"r4"_s, u"r1"_s, u"r5"_s, u"r3"_s, u"r2"_s};
        QTest::newRow("second key descending: NULLs last, in the order of reading")
            << secondNulls << u"Citta, [Cognome_Nome] DESC"_s
            << QStringList{u"r4"_s, u"r2"_s, u"r3"_s, u"r1"_s, u"r5"_s};
        const QList<SortRow> secondAccents{{u"Bari"_s, u"Èrba"_s, null},
                                           {u"Bari"_s, u"erbe"_s, null},
                                           {u"Como"_s, u"èrba"_s, null},
                                           {u"Bari"_s, u"Erba"_s, null}};
        QTest::newRow("accents in the second key, the first descending")
            << secondAccents << u"[Citta] DESC, [Cognome_Nome] ASC"_s
            << QStringList{u"r3"_s, u"r1"_s, u"r4"_s, u"r2"_s};
        QTest::newRow("accents in the second key, both descending")
            << secondAccents << u"[Citta] DESC, [Cognome_Nome] DESC"_s
            << QStringList{u"r3"_s, u"r2"_s, u"r1"_s, u"r4"_s};
        QTest::newRow("dates descending, NULL last")
            << QList<SortRow>{{null, null, u"2026-03-05 09:30:00"_s},
                              {null, null, null},
                              {null, null, u"2026-03-05 00:00:00"_s},
                              {null, null, u"2025-12-31 23:59:59"_s}}
            << u"[Prossimo_appuntamento] DESC"_s << QStringList{u"r1"_s, u"r3"_s, u"r4"_s, u"r2"_s};
        // The cities b, a, c would give r3, r1, r2 if sorted descending, so the expected list
        // shows that the identifier is the key.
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
            // Email is not a sort key, so the third round must give the same labels though the
            // first row was written again.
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
        // refresh() must keep the sort list and apply it by itself: there is no applySort() after
        // it.
        QCOMPARE(labels(t), expected);
    }

    // Many rows with ties, NULLs, accents and long common prefixes, against a plain stable
    // sort on the folded texts.
    void sortAgreesWithAPlainStableSort_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("a few hundred cards") << 600;
        // Enough for the keys and the ties to be worked on in ranges side by side.
        QTest::newRow("seventy thousand cards") << 70000;
    }
    void sortAgreesWithAPlainStableSort()
    {
        QFETCH(int, count);
        Open o(0);
        QRandomGenerator rng(11);
        // Eight entries but only five different values once folded: roma, milano, forli, the empty
        // text and NULL. Even 600 rows therefore have many ties on the first key.
        const QStringList cities{u"Roma"_s,  u"roma"_s,  u"Rôma"_s, u"Milano"_s,
                                 u"Forlì"_s, u"forli"_s, u""_s,     QString()};
        const QString longName = u"Impresa Edile Fratelli Bianchi e Figli di Bergamo Alta "_s;
        const QStringList names{u"Rossi"_s,        u"rossi"_s,        u"Rossì"_s,
                                u"Rossini"_s,      longName + u"B"_s, longName + u"b"_s,
                                longName + u"A"_s, longName,          u"Zoe"_s,
                                u"Ärger"_s,        u"Œuvre"_s,        QString()};
        QList<SortRow> rows;
        for (int i = 0; i < count; ++i)
            rows.append({cities[int(rng.bounded(cities.size()))],
                         names[int(rng.bounded(names.size()))]
                             + (rng.bounded(3) == 0 ? QString::number(rng.bounded(5)) : QString()),
                         QString()});
        insertRows(o.folder, rows);
        db::Table &t = o.t();
        t.refresh();
        // Folded once: NULL as an empty list before the empty text's {0}.
        auto fold = [](const QString &v) {
            // The leading number is 0 for NULL and 1 for a text, so NULL becomes {0}, the empty
            // text {1} and "a" {1, 97}. NULL is thus less than any text with no special case in
            // the comparison.
            std::vector<uint> f{v.isNull() ? 0u : 1u};
            const auto rest = folded(v);
            f.insert(f.end(), rest.begin(), rest.end());
            return f;
        };
        std::vector<std::vector<uint>> foldedCity, foldedName;
        for (const SortRow &r : rows) {
            foldedCity.push_back(fold(r.citta));
            foldedName.push_back(fold(r.nome));
        }
        auto cmpAt = [](const std::vector<uint> &a, const std::vector<uint> &b) {
            return a < b ? -1 : (b < a ? 1 : 0);
        };
        // The same table is sorted four times in a row, so ties must come out in the order of
        // reading and not in the order the previous sort left.
        for (const bool cityDesc : {false, true}) {
            for (const bool nameDesc : {false, true}) {
                QList<int> expected;
                for (int i = 0; i < rows.size(); ++i)
                    expected << i;
                std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                    int c = cmpAt(foldedCity[size_t(a)], foldedCity[size_t(b)]);
                    if (cityDesc)
                        c = -c;
                    if (c != 0)
                        return c < 0;
                    c = cmpAt(foldedName[size_t(a)], foldedName[size_t(b)]);
                    // Descending asks for c > 0 instead of negating c < 0: equal rows must give
                    // false in both directions, since stable_sort requires a strict order and
                    // keeps the reading order only of rows that compare equal.
                    return nameDesc ? c > 0 : c < 0;
                });
                QStringList want;
                for (int i : expected)
                    want << u"r%1"_s.arg(i + 1);
                t.setSortedBy({u"[Citta] %1, [Cognome_Nome] %2"_s.arg(
                    cityDesc ? u"DESC"_s : u"ASC"_s, nameDesc ? u"DESC"_s : u"ASC"_s)});
                t.applySort();
                QCOMPARE(labels(t), want);
            }
        }
    }

    // A card saved or added after the read takes its place in the next sort.
    void changedCardsTakeTheirPlaceInTheNextSort()
    {
        Open o(0);
        insertRows(o.folder,
                   {{u"Bari"_s, u"a"_s, {}}, {u"Como"_s, u"b"_s, {}}, {u"Lodi"_s, u"c"_s, {}}});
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
        // Row 0 is still r1, Bari: post() leaves a changed card where it is until the next
        // applySort(). Had r3 moved up when it became Asti, this would remove r3 instead.
        t.moveTo(0);
        t.remove();
        t.applySort();
        QCOMPARE(labels(t), (QStringList{u"r3"_s, u"r2"_s, u"r4"_s}));
        t.setSortedBy({u"[Citta] DESC"_s});
        t.applySort();
        QCOMPARE(labels(t), (QStringList{u"r4"_s, u"r2"_s, u"r3"_s}));
    }

    // A re-sort asks the filter again about the rows that changed since it last asked, and about
    // every row once the owner said the calculated values changed; the others keep their
    // outcome, so that a title click on a large file does not test every card again.
    void resortAsksTheFilterAboutChangedRows_data()
    {
        QTest::addColumn<QString>("change"); // edit, delete, invalidate
        QTest::addColumn<int>("shownAfter");
        QTest::addColumn<bool>("everyRowAsked");
        QTest::newRow("a card edited out of the filter") << u"edit"_s << 29 << false;
        QTest::newRow("a card deleted") << u"delete"_s << 29 << false;
        QTest::newRow("the calculated values invalidated") << u"invalidate"_s << 0 << true;
    }
    void resortAsksTheFilterAboutChangedRows()
    {
        QFETCH(QString, change);
        QFETCH(int, shownAfter);
        QFETCH(bool, everyRowAsked);
        Open o(30);
        db::Table &t = o.t();
        bool hideAll = false;
        int asked = 0;
        t.filterRecord = [&](const db::Record &r) {
            ++asked;
            return !hideAll && !r.text(card::Cognome_Nome).startsWith(u"XX"_s);
        };
        t.setFiltered(true);
        t.first();
        QCOMPARE(t.recordCount(), 30);
        // A first sort with the filter on settles the outcome of the thirty rows, so the second
        // one has earlier answers to reuse.
        t.setSortedBy({u"Citta"_s});
        t.applySort();
        if (change == u"edit") {
            t.moveTo(7);
            t.edit();
            t.setValue(card::Cognome_Nome, u"XX Fuori"_s);
            t.post();
        } else if (change == u"delete") {
            t.moveTo(7);
            t.remove();
        } else {
            // No row is touched here, so the table cannot notice that the answers are now
            // different; invalidateCalculated() is what makes it ask again.
            hideAll = true;
            t.invalidateCalculated();
        }
        // Reset after the change, so that only the questions of the re-sort are counted and not
        // those of post() or remove().
        asked = 0;
        t.setSortedBy({u"Cognome_Nome"_s});
        t.applySort();
        QCOMPARE(t.recordCount(), shownAfter);
        // Thirty or more calls stand for the whole table being asked. After an edit or a delete
        // the count must stay below 30; how many calls it takes is left open.
        QCOMPARE(asked >= 30, everyRowAsked);
    }
};

// Runs without a window system, as these tests use no widgets. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTableSort)
#include "tst_tablesort.moc"
