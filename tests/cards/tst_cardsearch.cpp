/*
 * Tests the card search from its byte finders and text folding up to whole searches over a card
 * table. SearchedArchive opens an archive whose table is filtered by a CardSearch; its find
 * methods set the text, go to the first row and collect what the table then shows. Most of the
 * larger tests compare that with the plain rule, CardSearch::rowTest or rowText, applied card by
 * card. The search text stays in force between calls, so a test that has to walk every card clears
 * it first. Dates in the row text depend on the format that initTestCase sets before the tests
 * run.
 */
#include "archive/archive.h"
#include "cards/cardsearch.h"
#include "cards/substring.h"
#include "cards/textfold.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "printing/printflag.h"
#include "tests/support/testarchive.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
namespace card = archive::card;

// The card table set up as the main window does: print flag at its start values, then the
// search's row test.
struct SearchedArchive
{
    // Members are destroyed in reverse order, so the archive goes before the folder that gave it
    // its path.
    TestFolder folder;
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule rule;
    // The callbacks, the filter and the deferred option are all in place before openTables, so the
    // first read already runs with them. The search text is empty at that point and lets every
    // card through.
    explicit SearchedArchive(int cards, bool deferred = false) : folder(cards)
    {
        a.cards().setDeferredRead(deferred);
        rule.setSelection({});
        db::Table &t = a.cards();
        // The print flag is part of the searched text, so it is calculated for each record. The
        // rule gets a fixed clock, noon of 18 December 2026, and the result does not hang on the
        // day the tests run.
        t.calcFields = [this](db::Record &r) {
            r.setCalculated(card::Stampa,
                            rule(r, [] { return QDateTime(QDate(2026, 12, 18), QTime(12, 0)); }));
        };
        // The row-by-row test. When wholeRead(false) has taken filterRead away, this is the filter
        // that remains.
        t.filterRecord = [this](const db::Record &r) { return search.accept(r); };
        wholeRead(true);
        t.setFiltered(true);
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
    }
    db::Table &t() { return a.cards(); }
    // On: the rows of the read are tested all at once, as the main window has them.
    void wholeRead(bool on)
    {
        if (on)
            t().filterRead = [this](const db::Table &table, quint8 *marks, size_t rows) {
                search.acceptRead(table, marks, rows);
            };
        else
            t().filterRead = {};
    }
    // Gives the ids in table order, which tells cards of the same name apart. Tests rely on the
    // table standing on the first match afterwards: they call edit() right after it.
    QList<qint64> findIds(const QString &text)
    {
        search.setText(text);
        t().first();
        QList<qint64> ids;
        for (int i = 0; i < t().recordCount(); ++i)
            ids << t().valueAt(i, card::ID_Anagrafica).toLongLong();
        return ids;
    }
    // Gives the names in the table's order; a test that compares with a list in another order has
    // to sort first.
    QStringList find(const QString &text)
    {
        search.setText(text);
        t().first();
        QStringList names;
        for (int i = 0; i < t().recordCount(); ++i)
            names << t().textAt(i, card::Cognome_Nome);
        return names;
    }
    // Adds one card through insert, setValue and post, as a saved edit. The map hands the values
    // over by ascending field number, not in the order a test writes them.
    void add(const QMap<int, QVariant> &values)
    {
        t().insert();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            t().setValue(it.key(), it.value());
        t().post();
    }
};

class TestCardSearch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Without a fixed format the expected texts,
    // such as 05/03/2026 09:30:00, would depend on the settings found.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void rowTextHasOneBlankBeforeEachOfTheFields()
    {
        SearchedArchive s(0);
        s.add({{card::Cognome_Nome, u"Rossi Mario"_s},
               {card::Indirizzo, u"Via Roma 1"_s},
               {card::Primo_contatto, QDateTime(QDate(2026, 3, 4), QTime(0, 0))},
               {card::Prossimo_appuntamento, QDateTime(QDate(2026, 3, 5), QTime(9, 30))}});
        s.t().first();
        db::Row row = s.t().rowAt(0);
        const QString text = cards::CardSearch::rowText(db::Record(s.t(), row));
        // The id is read back instead of assumed, since the card was added without one.
        const QString id = s.t().text(card::ID_Anagrafica);
        // An empty field leaves just its blank, so a run of blanks stands for a run of empty
        // fields. A time of midnight is left out, while 09:30 is written in full.
        QCOMPARE(
            text,
            u" "_s + id
                + u" Rossi Mario Via Roma 1           04/03/2026  05/03/2026 09:30:00      True"_s);
        // The four are one in the name, two in the address and one between date and time. The
        // other 22 precede one item each, the flag at the end included: 3 up to the address, 11 up
        // to the first date, 2 up to the second and 6 up to True.
        QCOMPARE(text.count(u' ') - 4, 22); // the blanks inside the values aside
    }

    void rowTest_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // In alphabetical order, because the test sorts what it finds before comparing.
        const QStringList all{u"Bianchi Anna"_s, u"Rossi Mario"_s, u"Verdi Luca"_s};
        QTest::newRow("empty shows all") << QString() << all;
        QTest::newRow("e matches every row through True/False") << u"e"_s << all;
        QTest::newRow("case sensitive") << u"rossi"_s << QStringList();
        QTest::newRow("exact case") << u"Rossi"_s << QStringList{u"Rossi Mario"_s};
        QTest::newRow("accents differ") << u"Citta"_s << QStringList();
        QTest::newRow("accented") << u"Forlì"_s << QStringList{u"Verdi Luca"_s};
        QTest::newRow("leading blank starts a field or word")
            << u" Ma"_s << QStringList{u"Rossi Mario"_s};
        QTest::newRow("across two fields") << u"Mario Via"_s << QStringList{u"Rossi Mario"_s};
        QTest::newRow("date as shown")
            << u"/2026"_s << QStringList{u"Bianchi Anna"_s, u"Rossi Mario"_s};
        QTest::newRow("time only when not midnight") << u"09:30"_s << QStringList{u"Rossi Mario"_s};
        QTest::newRow("midnight never shown") << u"00:00"_s << QStringList();
        QTest::newRow("True finds cards without categories")
            << u"True"_s << QStringList{u"Bianchi Anna"_s, u"Rossi Mario"_s};
        QTest::newRow("False") << u" False"_s << QStringList{u"Verdi Luca"_s};
        QTest::newRow("end of last field into the flag") << u"Forlì False"_s << QStringList();
        // Two blanks in a row: one belongs to the empty last field, the other comes before the
        // flag. The date is Scheda_creata of the Bianchi card, 02/01/2026.
        QTest::newRow("empty last field into the flag")
            << u"2026  True"_s << QStringList{u"Bianchi Anna"_s};
        // The flag closes the row text without a blank after it, and none of the cards holds the
        // word itself.
        QTest::newRow("trailing blank after flag never") << u"True "_s << QStringList();
        QTest::newRow("nothing") << u"zzz"_s << QStringList();
    }
    void rowTest()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        // The archive starts empty, so the three cards below are all there is to find.
        SearchedArchive s(0);
        s.add({{card::Cognome_Nome, u"Rossi Mario"_s},
               {card::Indirizzo, u"Via Roma 1"_s},
               {card::Prossimo_appuntamento, QDateTime(QDate(2026, 3, 5), QTime(9, 30))}});
        s.add({{card::Cognome_Nome, u"Bianchi Anna"_s},
               {card::Scheda_creata, QDate(2026, 1, 2)},
               {card::Possibilita_future, u"a fine"_s}});
        s.add({{card::Cognome_Nome, u"Verdi Luca"_s},
               {card::Citta, u"Città"_s},
               {card::Zona, u"Forlì"_s}});
        // Twice: the first pass indexes the rows, the second uses the index.
        for (int pass = 0; pass < 2; ++pass) {
            QStringList found = s.find(search);
            found.sort();
            QCOMPARE(found, expected);
        }
        // The rule itself agrees.
        s.search.setText(search);
        // The filter from the last find is still in force, so this walks the found cards and asks
        // the rule about each.
        for (int i = 0; i < s.t().recordCount(); ++i) {
            db::Row row = s.t().rowAt(i);
            QVERIFY(cards::CardSearch::rowTest(search, db::Record(s.t(), row)));
        }
    }

    // The fast path gives the rule's answers on many cards and texts, also after edits, exact
    // and folded.
    void indexAgreesWithTheRule_data()
    {
        QTest::addColumn<bool>("folded");
        QTest::newRow("exact") << false;
        QTest::newRow("folded") << true;
    }
    void indexAgreesWithTheRule()
    {
        QFETCH(bool, folded);
        SearchedArchive s(400);
        s.search.setFolded(folded);
        // A fixed seed gives the same texts and the same changed cards on each run, so a failure
        // can be repeated.
        QRandomGenerator rng(7);
        QStringList texts{u" "_s,      u"a"_s,       u"Ro"_s,    u"i "_s,     u" Via"_s,
                          u"e True"_s, u"e False"_s, u"/20"_s,   u"(MI)"_s,   u"ì"_s,
                          u"0"_s,      u"Ross"_s,    u"Rossi"_s, u"sse"_s,    u"CANTU"_s,
                          u"nicco"_s,  u"E TRUE"_s,  u"ruE"_s,   u"nota ro"_s};
        for (int round = 0; round < 40; ++round) {
            const QString text = texts[int(rng.bounded(texts.size()))];
            if (round % 5 == 4) { // change a card between searches
                // The filter is cleared first so that the random row is drawn from all cards and
                // not just from the last result.
                s.search.setText({});
                s.t().first();
                s.t().moveTo(int(rng.bounded(s.t().recordCount())));
                s.t().edit();
                s.t().setValue(card::Note, u"nota Rossi %1 Cantù"_s.arg(round));
                // These four fields are filled on even rounds and emptied on odd ones. Rounds 4,
                // 14, 24 and 34 fill them, rounds 9, 19, 29 and 39 clear them, so the texts ending
                // in True or False also meet cards whose categories have changed.
                s.t().setValue(card::Tipologia, round % 2 ? QString() : u"Cliente"_s);
                s.t().setValue(card::Gruppo, round % 2 ? QString() : u"X"_s);
                s.t().setValue(card::Zona, round % 2 ? QString() : u"Y"_s);
                s.t().setValue(card::Contatto, round % 2 ? QString() : u"Z"_s);
                s.t().post();
            }
            const QStringList found = s.find(text);
            // Compare with the rule over every card.
            s.search.setText({});
            s.t().first();
            QStringList expected;
            for (int i = 0; i < s.t().recordCount(); ++i) {
                db::Row row = s.t().rowAt(i);
                // The rule is given the text directly, while the search itself is empty and shows
                // every card.
                if (cards::CardSearch::rowTest(text, db::Record(s.t(), row), folded))
                    expected << s.t().textAt(i, card::Cognome_Nome);
            }
            // Compared unsorted: the filter must keep the table's order as well as the right
            // cards.
            QCOMPARE(found, expected);
        }
    }

    // All the rows of the read tested at once give the answers of the row-by-row test, for
    // texts typed one after the other, with cards saved, added and deleted since the read.
    void wholeReadTestAgreesWithRowByRow_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("folded");
        // Each list is typed in its order on one archive, because a search may build on the result
        // before it. Growing texts, shrinking texts and unrelated ones therefore take different
        // ways to the answer.
        const QList<std::pair<const char *, QStringList>> cases{
            {"empty", {QString()}},
            {"a letter of both flags", {u"e"_s}},
            {"a letter of one flag", {u"a"_s, u"u"_s, u"T"_s}},
            {"the flag's words", {u"True"_s, u" False"_s, u"0 Tr"_s, u"  F"_s}},
            {"accents", {u"Cantù"_s, u"ù"_s, u"ò"_s, u"CANTÙ"_s}},
            {"nothing", {u"zqxw"_s}},
            {"across fields", {u"i V"_s, u" Via"_s}},
            {"typing then deleting",
             {u"R"_s, u"Ro"_s, u"Ros"_s, u"Ross"_s, u"Rossi"_s, u"Ross"_s, u"Ro"_s, QString()}},
            {"changed cards", {u"parola"_s, u"parola nuova"_s, u"Zuccà"_s, u"Cantu"_s}},
        };
        // Nine cases in two modes make eighteen rows, named for instance "accents, folded".
        for (bool folded : {false, true})
            for (const auto &[name, typed] : cases)
                QTest::addRow("%s, %s", name, folded ? "folded" : "exact") << typed << folded;
    }
    void wholeReadTestAgreesWithRowByRow()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, folded);
        SearchedArchive s(3000);
        s.search.setFolded(folded);
        // While a search is in force: a card changed to match, one changed to stop matching,
        // one deleted, one added.
        QList<qint64> found = s.findIds(u"Rossi"_s);
        // One match is renamed and another row deleted below, so a few are needed to start with.
        QVERIFY(found.size() >= 3);
        // Acts on the first match, found[0], which the new name takes out of the exact search for
        // Rossi.
        s.t().edit();
        s.t().setValue(card::Cognome_Nome, u"Bianco Lia"_s);
        s.t().post();
        s.t().moveTo(1);
        // The id has to be read before remove(), as afterwards the table stands on another card.
        const qint64 deleted = s.t().value(card::ID_Anagrafica).toLongLong();
        s.t().remove();
        s.findIds(u"Verdi"_s);
        // The first Verdi card gets the note that the texts of the "changed cards" case look for.
        s.t().edit();
        s.t().setValue(card::Note, u"parola nuova"_s);
        s.t().post();
        s.add({{card::Cognome_Nome, u"Zuccà Rossi"_s}, {card::Citta, u"Cantù"_s}});
        for (const QString &text : typed) {
            // The same text is searched both ways in turn on one table, so the two results differ
            // only if the two filters do.
            s.wholeRead(true);
            const QList<qint64> atOnce = s.findIds(text);
            s.wholeRead(false);
            QCOMPARE(atOnce, s.findIds(text));
        }
        // The deleted card is in no result, the changed ones are found by what they hold now.
        s.wholeRead(true);
        QVERIFY(!s.findIds(QString()).contains(deleted));
        QVERIFY(!s.findIds(u"Rossi"_s).contains(deleted));
        // Only the exact search has to lose the renamed card: with folding, other spellings of the
        // name elsewhere in the card may still match.
        QVERIFY(!s.findIds(u"Rossi"_s).contains(found[0]) || folded);
        QCOMPARE(s.findIds(u"parola nuova"_s).size(), 1);
    }

    // The folded copy made ahead on the worker gives the rule's answers, and a read of the
    // table while it is being made stops it before the text it reads goes.
    void foldedCopyMadeAhead()
    {
        SearchedArchive s(3000);
        s.search.setFolded(true);
        // Collects the expected ids with the folded rule. It clears the search to see all cards
        // and leaves it empty, so the find that follows sets its own text.
        const auto byRule = [&s](const QString &text) {
            s.search.setText({});
            s.t().first();
            QList<qint64> ids;
            for (int i = 0; i < s.t().recordCount(); ++i) {
                db::Row row = s.t().rowAt(i);
                if (cards::CardSearch::rowTest(text, db::Record(s.t(), row), true))
                    ids << s.t().valueAt(i, card::ID_Anagrafica).toLongLong();
            }
            return ids;
        };
        const QString texts[] = {u"cantu"_s, u"NICCOLO"_s, u"ò"_s, u"rossi m"_s};
        for (const QString &text : texts) {
            const QList<qint64> expected = byRule(text);
            // The search follows at once, without waiting for the copy, so it has to be right
            // whether the worker has finished or is still busy.
            s.search.prepare(s.t());
            QCOMPARE(s.findIds(text), expected);
            // Read again while the copy is being made, and closed and opened.
            s.search.prepare(s.t());
            // The read that the worker may be copying from is replaced here. Close and open below
            // do the same in two steps, and the answers must not change either time.
            s.t().refresh();
            QCOMPARE(s.findIds(text), expected);
            s.search.prepare(s.t());
            s.t().close();
            s.t().open();
            QCOMPARE(s.findIds(text), expected);
        }
        // Guards against a comparison of empty lists, which would agree without proving anything.
        QVERIFY(!byRule(u"cantu"_s).isEmpty());
        // Only the cards that are not plain ASCII are copied.
        QVERIFY(s.search.cacheBytes() < qsizetype(s.t().arenaBytes() / 2));
    }

    // The folded search finds every piece of a card's folded text: short and long pieces that
    // begin or end around accented letters, marks that fold to nothing, letters that fold to
    // two, accents far apart in one card, as the rule does.
    void foldedSearchFindsEveryPieceOfTheFold()
    {
        SearchedArchive s(0);
        // Fifty plain characters, so pieces of 32 to 34 can lie wholly between two accents or just
        // touch one.
        const QString pad = u"Lorem ipsum dolor sit amet, consectetur adipiscing"_s;
        // The second note holds an e followed by a combining accent, which folds away, and letters
        // that grow: ß becomes ss and Œ becomes oe. Positions in the folded text therefore drift
        // from those in the note.
        const QStringList notes{
            u"Perché no? "_s + pad + u" la città è lì"_s,
            u"Cafe\u0301 decomposto "_s + pad + u" Straße und Œuvre"_s,
            pad + u" Niccolò"_s + pad + u"Forlì "_s + pad,
            u"NICCOLÒ ROSSI E FIGLI "_s + pad,
        };
        for (const QString &note : notes)
            s.add(
                {{card::Cognome_Nome, u"Carta %1"_s.arg(s.t().recordCount())}, {card::Note, note}});
        // Added cards become part of the table's read only when it is read again, and it is the
        // scan of the read that is under test.
        s.t().refresh();
        s.search.setFolded(true);
        for (const QString &note : notes) {
            const QString folded = cards::foldText(note);
            for (qsizetype at = 0; at < folded.size(); ++at)
                // Longer after shorter narrows the last result, shorter after longer scans.
                for (qsizetype length : {1, 2, 32, 33, 34, 60, 34, 33, 32, 1}) {
                    // Near the end mid() gives fewer characters than asked, but at least one,
                    // since the start is inside the text.
                    const QString text = folded.mid(at, length);
                    s.find({});
                    QStringList expected;
                    for (int i = 0; i < s.t().recordCount(); ++i) {
                        db::Row row = s.t().rowAt(i);
                        if (cards::CardSearch::rowTest(text, db::Record(s.t(), row), true))
                            expected << s.t().textAt(i, card::Cognome_Nome);
                    }
                    // The piece was cut from the fold of one of these notes, so the rule must find
                    // at least that card.
                    QVERIFY2(!expected.isEmpty(), qPrintable(text));
                    QCOMPARE(s.find(text), expected);
                }
        }
    }

    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("capitals and grave") << u"NICOLÒ"_s << u"nicolo"_s;
        QTest::newRow("acute and grave") << u"Perché È"_s << u"perche e"_s;
        QTest::newRow("typographic apostrophe") << u"d’Alò"_s << u"d'alo"_s;
        QTest::newRow("umlaut") << u"Müller"_s << u"muller"_s;
        QTest::newRow("sharp s") << u"Straße STRASSE"_s << u"strasse strasse"_s;
        QTest::newRow("cedilla, tilde") << u"Français Peña"_s << u"francais pena"_s;
        QTest::newRow("letters without marks") << u"Æsop Øre Łódź"_s << u"aesop ore lodz"_s;
        QTest::newRow("decomposed accent") << u"Cantù"_s << u"cantu"_s;
        // A combining mark with no letter before it folds to nothing at all.
        QTest::newRow("lone accent") << u"́"_s << QString();
        QTest::newRow("greek, cyrillic") << u"ΆΘΗΝΑ Москва"_s << u"αθηνα москва"_s;
        QTest::newRow("korean kept whole") << u"한국"_s << u"한국"_s;
        QTest::newRow("outside the first plane") << u"A😀B"_s << u"a😀b"_s;
        QTest::newRow("digits and signs") << u"+39 02/1234 €"_s << u"+39 02/1234 €"_s;
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(cards::foldText(text), folded);
        // Long enough for the sixteen-byte steps, and the row marks kept.
        const QByteArray marks("\xff\xf8\xf9");
        // 37 letters are two steps of sixteen and five over, so the text under test begins in the
        // middle of a step.
        const QByteArray longText = QByteArray(37, 'Q') + text.toUtf8() + marks;
        QCOMPARE(cards::foldUtf8(longText), QByteArray(37, 'q') + folded.toUtf8() + marks);
    }

    void foldingTextThatIsNotUtf8()
    {
        // The byte C3 lacks its second byte and becomes one replacement character, and the bracket
        // after it is kept. E0 80 80 is no valid sequence and gives one replacement for each of
        // its three bytes. The letters around them are still folded.
        QCOMPARE(cards::foldUtf8("A\xc3(\xe0\x80\x80Z"),
                 QByteArray("a\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"));
    }

    // What each search finds among Italian names, exact and folded.
    void foldedSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("exact");
        QTest::addColumn<QStringList>("folded");
        const QString cantu = u"Cantù Mobili"_s, nicolo = u"NICOLÒ SRL"_s, dalo = u"d'Alò Pina"_s,
                      muller = u"Müller Hans"_s, ascii = u"Nicolo Cantu"_s;
        QTest::newRow("lower case finds capitals")
            << u"nicolò srl"_s << QStringList() << QStringList{nicolo};
        QTest::newRow("without accent") << u"cantu"_s << QStringList() << QStringList{cantu, ascii};
        QTest::newRow("exact as typed")
            << u"Cantù"_s << QStringList{cantu} << QStringList{cantu, ascii};
        QTest::newRow("capitals with accent")
            << u"nicolò"_s << QStringList() << QStringList{nicolo, ascii};
        QTest::newRow("apostrophe kinds") << u"D’ALO"_s << QStringList() << QStringList{dalo};
        QTest::newRow("umlaut") << u"muller"_s << QStringList() << QStringList{muller};
        QTest::newRow("flag in capitals")
            << u"TRUE"_s << QStringList() << QStringList{cantu, nicolo, dalo, muller, ascii};
        // These cards have just a name, so the empty last field and the flag put two blanks before
        // True. Folding makes the odd capitals match.
        QTest::newRow("empty last field into the flag")
            << u"  tRUE"_s << QStringList() << QStringList{cantu, nicolo, dalo, muller, ascii};
        // Folded, the accent leaves an empty text, which shows all cards. Exact, it is a character
        // of its own that the composed letters in these names do not contain.
        QTest::newRow("lone accent finds all")
            << u"̀"_s << QStringList() << QStringList{cantu, nicolo, dalo, muller, ascii};
    }
    void foldedSearch()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, exact);
        QFETCH(QStringList, folded);
        SearchedArchive s(0);
        for (const QString &name : {u"Cantù Mobili"_s, u"NICOLÒ SRL"_s, u"d'Alò Pina"_s,
                                    u"Müller Hans"_s, u"Nicolo Cantu"_s})
            s.add({{card::Cognome_Nome, name}});
        // Read again, so the cards are in the table's read and the scan finds them.
        s.t().refresh();
        for (bool mode : {false, true}) {
            s.search.setFolded(mode);
            QStringList found = s.find(search);
            found.sort();
            QStringList expected = mode ? folded : exact;
            // The expected names are listed in order of entry, so both sides are sorted.
            expected.sort();
            QCOMPARE(found, expected);
        }
        // The option can be turned off again.
        s.search.setFolded(false);
        QCOMPARE(s.find(search).size(), exact.size());
    }

    // Saves and deletes after the read are found by what the cards hold now, the folded
    // copy of the read notwithstanding.
    void foldedSearchFollowsSavesAndDeletes()
    {
        SearchedArchive s(300);
        s.search.setFolded(true);
        // The later counts are relative to this one: adding makes it before + 1, renaming a match
        // brings it back to before, and deleting the added card leaves before - 1.
        const qsizetype before = s.find(u"cantu"_s).size();
        QVERIFY(before > 0);
        s.search.setText({});
        s.t().first();
        // The city matches cantu only after folding, and the card is not in the read that was
        // folded.
        s.add({{card::Cognome_Nome, u"Zuccà Anna"_s}, {card::Citta, u"CANTÙ"_s}});
        QCOMPARE(s.find(u"cantu"_s).size(), before + 1);
        QCOMPARE(s.find(u"zucca anna"_s), QStringList{u"Zuccà Anna"_s});
        // A card of the read renamed: found by its new name, no more by the old one.
        s.search.setText(u"cantu"_s);
        s.t().first();
        const QString old = s.t().text(card::Cognome_Nome);
        s.t().edit();
        s.t().setValue(card::Cognome_Nome, u"Ærø Kåre"_s);
        // The city is changed along with the name, since either could be what matched cantu.
        s.t().setValue(card::Citta, u"Roma"_s);
        s.t().post();
        QCOMPARE(s.find(u"aero kare"_s), QStringList{u"Ærø Kåre"_s});
        QCOMPARE(s.find(u"cantu"_s).size(), before);
        QVERIFY(!s.find(u"cantu"_s).contains(old) || old == u"Zuccà Anna"_s);
        // Deleted: gone from the folded search too.
        s.find(u"zucca"_s);
        // The find above leaves the table on the added card, which is the one removed.
        s.t().remove();
        QCOMPARE(s.find(u"zucca"_s).size(), 0);
        QCOMPARE(s.find(u"cantu"_s).size(), before - 1);
    }

    // Enough cards for the scan to run in parts side by side: every part boundary falls
    // between rows, and the answers are the rule's.
    void largeReadScannedInPartsAgreesWithTheRule()
    {
        // Every text is searched over the same 20000 cards, and the lists are compared in order,
        // so a card missed, doubled or misplaced where two parts meet would show.
        SearchedArchive s(20000);
        QList<int> byRule[4];
        const QString texts[4] = {u"Rossi M"_s, u"a 1"_s, u"/2025"_s, u"zqxw"_s};
        s.search.setText({});
        s.t().first();
        for (int i = 0; i < s.t().recordCount(); ++i) {
            db::Row row = s.t().rowAt(i);
            // The row text is built once per card and tested for all four texts, as building it is
            // the costly part of this walk.
            const QString text = cards::CardSearch::rowText(db::Record(s.t(), row));
            for (int k = 0; k < 4; ++k)
                if (text.contains(texts[k]))
                    byRule[k] << int(s.t().valueAt(i, card::ID_Anagrafica).toLongLong());
        }
        for (int k = 0; k < 4; ++k) {
            s.search.setText(texts[k]);
            s.t().first();
            QList<int> found;
            for (int i = 0; i < s.t().recordCount(); ++i)
                found << int(s.t().valueAt(i, card::ID_Anagrafica).toLongLong());
            QCOMPARE(found, byRule[k]);
        }
        QVERIFY(!byRule[0].isEmpty());
    }

    // Searching while the rest of the cards is still being read waits for it; a card
    // changed meanwhile is found by what it holds now.
    void searchDuringTheDeferredRead()
    {
        SearchedArchive s(200, true);
        // Makes sure the rest is still to come; otherwise the searches below would not have to
        // wait for anything.
        QVERIFY(!s.t().isComplete());
        s.t().moveTo(4);
        s.t().edit();
        s.t().setValue(card::Note, u"parola unica"_s);
        s.t().post();
        QCOMPARE(s.find(u"parola unica"_s).size(), 1);

        // Two archives of the same size, one read whole and one deferred, must answer alike. The
        // first search completes the deferred read, so the later ones run on a complete table.
        SearchedArchive plain(200), deferred(200, true);
        for (const QString &text : {u"Ross"_s, u" Via"_s, u"e True"_s}) {
            QCOMPARE(deferred.find(text), plain.find(text));
            QVERIFY(deferred.t().isComplete());
        }
    }

    void textThatIsNotUtf8IsSearchedAsTheRuleReadsIt()
    {
        SearchedArchive s(0);
        // The bytes are R, o, E8 and s. E8 opens a sequence of three bytes but s does not continue
        // it, so reading the name gives a replacement character there. It goes in by SQL because a
        // QString could not carry such bytes, and the table then has to be read again.
        s.folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome) VALUES (CAST(X'526FE873' AS TEXT))"_s);
        s.t().refresh();
        const QString replacement(QChar(0xFFFD));
        QCOMPARE(s.find(replacement).size(), 1);
        QCOMPARE(s.find(u"Ro"_s).size(), 1);
    }

    void substringFinder_data()
    {
        QTest::addColumn<QByteArray>("haystack");
        QTest::addColumn<QByteArray>("needle");
        QTest::newRow("start") << QByteArray("abcdef") << QByteArray("ab");
        QTest::newRow("end of a long text") << (QByteArray(100, 'x') + "yz") << QByteArray("yz");
        // The needle takes bytes 30 to 35 and so lies across the border at 32.
        QTest::newRow("across a vector")
            << (QByteArray(30, 'q') + "needle" + QByteArray(40, 'q')) << QByteArray("needle");
        // At byte 64 the first and last byte fit but the middle one does not, so the answer is no
        // match.
        QTest::newRow("first and last match only")
            << (QByteArray(64, 'a') + "aXa") << QByteArray("aYa");
        QTest::newRow("one byte") << QByteArray("hello") << QByteArray("o");
        QTest::newRow("longer than the text") << QByteArray("ab") << QByteArray("abc");
        QTest::newRow("utf8") << QByteArray("Città di Forlì") << QByteArray("lì");
        // For the caseless finder: a small letter of the needle matches a capital, nothing else
        // but itself matches.
        QTest::newRow("capitals") << (QByteArray(40, '-') + "ROSSI Mario") << QByteArray("rossi m");
        // The characters @ and ` differ in the same single bit, 20 hex, as a capital and its small
        // letter. A finder that ignored this bit for every byte would match them; [ and { in the
        // next row are the same kind of pair.
        QTest::newRow("@ is no letter") << (QByteArray(40, '-') + "a@b a`b") << QByteArray("`b");
        QTest::newRow("[ is no letter") << (QByteArray(40, '-') + "x[X x{x") << QByteArray("{x");
        // The second bytes of É and é, 89 and A9, also differ by 20 hex only, yet the caseless
        // finder must keep them apart.
        QTest::newRow("marks stay apart")
            << (QByteArray(40, '-') + "\xc3\x89 \xc3\xa9") << QByteArray("\xc3\xa9");
    }
    void substringFinder()
    {
        QFETCH(QByteArray, haystack);
        QFETCH(QByteArray, needle);
        const char *found = cards::findSubstring(haystack.constData(), size_t(haystack.size()),
                                                 needle.constData(), size_t(needle.size()));
        // QByteArray::indexOf serves as the reference; a null result is turned into its -1.
        QCOMPARE(found ? found - haystack.constData() : -1, haystack.indexOf(needle));
        // The caseless finder is given needles in small letters only, so a row such as aYa ends
        // here.
        if (needle != needle.toLower())
            return;
        const char *caseless =
            cards::findSubstringCaseless(haystack.constData(), size_t(haystack.size()),
                                         needle.constData(), size_t(needle.size()));
        // In Qt 6 toLower() on bytes changes A to Z only, which is the rule the caseless finder is
        // held to.
        QCOMPARE(caseless ? caseless - haystack.constData() : -1,
                 haystack.toLower().indexOf(needle));
    }

    // Every needle length and position around the vector widths, with a near miss (first and
    // last byte right, one inside wrong) just before the real hit.
    void substringFinderAtEveryPosition()
    {
        // 40 lengths at 81 positions make 3240 cases, from one byte up to a needle that starts at
        // 80 and is 40 long.
        for (int m = 1; m <= 40; ++m) {
            QByteArray needle(m, 'n');
            needle[0] = 'A';
            // For a length of one this overwrites the A, and the needle is a single Z.
            needle[m - 1] = 'Z';
            for (int pos = 0; pos <= 80; ++pos) {
                QByteArray haystack(pos + m + 7, 'n');
                // The near miss needs an inside byte to spoil, so three bytes at least, and room
                // before the hit. With length 3 and position 3 the text starts AxZAnZ.
                if (m >= 3 && pos >= m) {
                    haystack.replace(0, m, needle);
                    haystack[m / 2] = 'x';
                }
                haystack.replace(pos, m, needle);
                const char *found =
                    cards::findSubstring(haystack.constData(), size_t(haystack.size()),
                                         needle.constData(), size_t(needle.size()));
                const qsizetype got = found ? found - haystack.constData() : -1;
                QVERIFY2(got == haystack.indexOf(needle),
                         qPrintable(u"needle %1 at %2: found at %3"_s.arg(m).arg(pos).arg(got)));
                // Cut just before the hit ends: no match may be reported past the end.
                const char *cut = cards::findSubstring(haystack.constData(), size_t(pos + m - 1),
                                                       needle.constData(), size_t(needle.size()));
                QVERIFY(cut == nullptr
                        || cut - haystack.constData()
                               == haystack.left(pos + m - 1).indexOf(needle));
                // The caseless finder, with the needle in small letters, finds the same.
                const QByteArray small = needle.toLower();
                const char *caseless =
                    cards::findSubstringCaseless(haystack.constData(), size_t(haystack.size()),
                                                 small.constData(), size_t(small.size()));
                QCOMPARE(caseless ? caseless - haystack.constData() : -1, got);
                // Both calls search the same memory, so the pointers themselves can be compared,
                // null included.
                QCOMPARE(cards::findSubstringCaseless(haystack.constData(), size_t(pos + m - 1),
                                                      small.constData(), size_t(small.size())),
                         cut);
            }
        }
    }

    void scanIsTheOneTheBuildChose()
    {
#ifdef QUIRELLA_PORTABLE_SEARCH
        QCOMPARE(cards::substringScan(), cards::SubstringScan::Portable);
#elif defined(__x86_64__)
        // On this processor family a vector scan is always expected, and the wider one exactly
        // when the processor running the test offers AVX2.
        QVERIFY(cards::substringScan() != cards::SubstringScan::Portable);
        QCOMPARE(cards::substringScan() == cards::SubstringScan::Avx2,
                 __builtin_cpu_supports("avx2") != 0);
#else
        QSKIP("no vector scan on this CPU");
#endif
    }
};

// No window is shown here, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestCardSearch)
#include "tst_cardsearch.moc"
