/*
 * Checks a row of buttons that drives a database table: which buttons are enabled in which table
 * state, and what a click does. Apart from the check of hints and icons, the tests build a Fixture
 * with a chosen number of cards, attach a navigator to its data source, act through the buttons
 * and read the result from the table, from the database by SQL, or from the errors the fixture has
 * collected. To refuse a delete or a save, a test installs a throwing hook on the table.
 */
#include "fixture.h"
#include "platform/core/errorsink.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbdateedit.h"
#include "platform/dbwidgets/dbedit.h"
#include "platform/dbwidgets/dbnavigator.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
namespace card = testschema::card;
using Nav = dbw::DBNavigator;

class TestNavigator : public QObject
{
    Q_OBJECT

    static QStringList enabledButtons(const Nav &nav)
    {
        // The loop index picks both the button and its name, so the names follow the order of
        // Nav::Button and must cover ButtonCount; a new button needs a name here, or the loop
        // reads past the array.
        static const char *const names[] = {"first",  "prior", "next", "last",   "insert",
                                            "delete", "edit",  "post", "cancel", "refresh"};
        QStringList out;
        for (int i = 0; i < Nav::ButtonCount; ++i)
            if (nav.button(Nav::Button(i))->isEnabled())
                out << QString::fromLatin1(names[i]);
        return out;
    }

private slots:
    // Day first, and set before the first test runs: the date test types 07/08/2023 and expects
    // 2023-08-07 to be stored.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void buttonsHintsAndOrder()
    {
        Nav nav;
        // Thirteen hints are expected although enabledButtons() names ten buttons; the loop below
        // pairs hints with buttons by index, so the surplus ones must stay at the end.
        QCOMPARE(nav.hints(),
                 (QStringList{u"Primo"_s, u"Precedente"_s, u"Successivo"_s, u"Ultimo"_s,
                              u"Inserisci"_s, u"Cancella"_s, u"Modifica"_s, u"Conferma modifiche"_s,
                              u"Annulla modifiche"_s, u"Aggiorna"_s, u"Find record"_s,
                              u"Set bookmark"_s, u"Goto bookmark"_s}));
        nav.resize(400, 30);
        nav.setNavigatorHeight(30);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QCOMPARE(nav.height(), 30);
        // Starts below zero so that a first button at x = 0 still passes the strict comparison.
        int x = -1;
        for (int i = 0; i < Nav::ButtonCount; ++i) {
            QToolButton *b = nav.button(Nav::Button(i));
            QCOMPARE(b->toolTip(), nav.hints().at(i));
            QVERIFY(!b->icon().isNull());
            QVERIFY2(b->x() > x, "buttons run left to right in the order of Button");
            x = b->x();
        }
        // The navigator's own pictures, not the style's stand-ins: the library brings them.
        for (const char *name : {"primo", "precedente", "successivo", "ultimo", "inserisci",
                                 "cancella", "modifica", "conferma", "annulla", "aggiorna"})
            QVERIFY2(QFile::exists(u":/icons/nav_%1.svg"_s.arg(QLatin1StringView(name))), name);
    }

    void enabling_data()
    {
        QTest::addColumn<int>("cards");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("enabled");
        const QStringList moves{u"first"_s, u"prior"_s, u"next"_s, u"last"_s};
        // The situation "first" needs no step in enabling(): the table starts on its first row,
        // where first and prior lead nowhere.
        QTest::newRow("first row")
            << 20 << u"first"_s
            << QStringList{u"next"_s, u"last"_s, u"insert"_s, u"delete"_s, u"edit"_s, u"refresh"_s};
        QTest::newRow("middle row")
            << 20 << u"middle"_s
            << moves + QStringList{u"insert"_s, u"delete"_s, u"edit"_s, u"refresh"_s};
        QTest::newRow("last row") << 20 << u"last"_s
                                  << QStringList{u"first"_s,  u"prior"_s, u"insert"_s,
                                                 u"delete"_s, u"edit"_s,  u"refresh"_s};
        // A single card is first and last at once, so the four moves are off while delete stays
        // on.
        QTest::newRow("one card") << 1 << u"first"_s
                                  << QStringList{u"insert"_s, u"delete"_s, u"edit"_s, u"refresh"_s};
        QTest::newRow("empty table")
            << 0 << u"first"_s << QStringList{u"insert"_s, u"edit"_s, u"refresh"_s};
        // Editing swaps edit for post and cancel and leaves the moves on; the table stands at
        // record 10 of 20, so neither end disables a move.
        QTest::newRow("editing") << 20 << u"edit"_s
                                 << moves
                                        + QStringList{u"insert"_s, u"delete"_s, u"post"_s,
                                                      u"cancel"_s, u"refresh"_s};
        QTest::newRow("inserting")
            << 20 << u"insert"_s
            << moves + QStringList{u"insert"_s, u"delete"_s, u"post"_s, u"cancel"_s, u"refresh"_s};
        // An insert in progress enables delete even with no stored card; the moves stay off,
        // unlike in the row above.
        QTest::newRow("inserting into empty")
            << 0 << u"insert"_s
            << QStringList{u"insert"_s, u"delete"_s, u"post"_s, u"cancel"_s, u"refresh"_s};
        QTest::newRow("navigator disabled") << 20 << u"disabled"_s << QStringList{};
        QTest::newRow("table closed") << 20 << u"closed"_s << QStringList{};
    }
    void enabling()
    {
        QFETCH(int, cards);
        QFETCH(QString, situation);
        QFETCH(QStringList, enabled);
        Fixture f(cards);
        // The navigator is attached before the table moves or changes state, so the comparison
        // also shows that it follows later changes.
        Nav nav(&f.cards);
        db::Table &t = f.t();
        if (situation == u"middle" || situation == u"edit" || situation == u"insert") {
            if (cards > 0)
                t.moveTo(cards / 2);
        } else if (situation == u"last") {
            t.last();
        }
        if (situation == u"edit")
            t.edit();
        else if (situation == u"insert")
            t.insert();
        else if (situation == u"disabled")
            nav.setEnabled(false);
        else if (situation == u"closed")
            t.close();
        QCOMPARE(enabledButtons(nav), enabled);
        // Enabling the navigator again must bring back the buttons that suit the table: at the
        // first of 20 cards these are next, last, insert, delete, edit and refresh, which is 6.
        if (situation == u"disabled") {
            nav.setEnabled(true);
            QCOMPARE(enabledButtons(nav).size(), 6);
        }
    }

    void buttonsRunTheTableOperations()
    {
        Fixture f(20);
        Nav nav(&f.cards);
        db::Table &t = f.t();
        nav.button(Nav::Last)->click();
        QCOMPARE(t.recNo(), 19);
        nav.button(Nav::Prior)->click();
        QCOMPARE(t.recNo(), 18);
        nav.button(Nav::First)->click();
        QCOMPARE(t.recNo(), 0);
        nav.button(Nav::Next)->click();
        QCOMPARE(t.recNo(), 1);
        nav.button(Nav::Edit)->click();
        QCOMPARE(t.state(), db::TableState::Edit);
        t.setValue(card::Citta, u"Lecco"_s);
        nav.button(Nav::Cancel)->click();
        QCOMPARE(t.state(), db::TableState::Browse);
        QVERIFY(t.text(card::Citta) != u"Lecco"_s);
        nav.button(Nav::Insert)->click();
        QCOMPARE(t.state(), db::TableState::Insert);
        t.setValue(card::Cognome_Nome, u"Zappa Nuova"_s);
        nav.button(Nav::Post)->click();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 21);
        // Asks the database itself, since the table's own count could also rise for a card held
        // only in memory.
        QCOMPARE(f.folder.scalar(
                     u"SELECT COUNT(*) FROM Anagrafica WHERE Cognome_Nome = 'Zappa Nuova'"_s),
                 u"1"_s);
        // Refreshing must stay on the card just posted, which the name read next confirms.
        nav.button(Nav::Refresh)->click();
        QCOMPARE(t.text(card::Cognome_Nome), u"Zappa Nuova"_s);
        QVERIFY(f.errors.isEmpty());
    }

    // The navigator asks nothing itself: the table's hook decides, and a refusal is silent.
    void deleteGoesThroughTheTableHookOnly()
    {
        Fixture f(5);
        Nav nav(&f.cards);
        db::Table &t = f.t();
        // Captured by reference, so the same hook refuses the first click and lets the second one
        // through.
        bool answerYes = false;
        int asked = 0;
        t.beforeDelete = [&](db::Table &) {
            ++asked;
            if (!answerYes)
                throw core::Abort();
        };
        nav.button(Nav::Delete)->click();
        QCOMPARE(asked, 1);
        QCOMPARE(t.recordCount(), 5);
        // core::Abort is counted apart from the errors, so a refusal leaves no message.
        QCOMPARE(f.aborts, 1);
        QVERIFY(f.errors.isEmpty());
        answerYes = true;
        nav.button(Nav::Delete)->click();
        QCOMPARE(asked, 2);
        QCOMPARE(t.recordCount(), 4);
    }

    // A refused save reaches the sink of the navigator's data source once, and the card stays
    // in editing with what was typed.
    void failuresGoToTheDataSourcesSink()
    {
        Fixture f(5);
        Nav nav(&f.cards);
        db::Table &t = f.t();
        t.beforePost = [](db::Table &) {
            throw core::Error(core::ErrorCode::Generic, u"   Salvataggio rifiutato.   "_s);
        };
        nav.button(Nav::Edit)->click();
        t.setValue(card::Citta, u"Lecco"_s);
        nav.button(Nav::Post)->click();
        QCOMPARE(f.errors, QStringList{u"   Salvataggio rifiutato.   "_s});
        QCOMPARE(t.state(), db::TableState::Edit);
        QCOMPARE(t.text(card::Citta), u"Lecco"_s);
        QVERIFY(nav.button(Nav::Post)->isEnabled());

        // Another data source on the same table reports to its own sink.
        RecordingSink other;
        // beforePost still throws and the table is still in editing, so the click below fails like
        // the first one; the size check at the end proves that the fixture's sink heard nothing of
        // it.
        dbw::DataSource source(other, &t);
        Nav second(&source);
        second.button(Nav::Post)->click();
        QCOMPARE(other.texts, QStringList{u"   Salvataggio rifiutato.   "_s});
        QCOMPARE(f.errors.size(), 1);
    }

    // What a control holds but writes only on leaving is written before the button acts.
    void pendingControlTextIsWrittenBeforeMoving()
    {
        Fixture f(5);
        Nav nav(&f.cards);
        dbw::DBDateEdit date(&f.cards, u"Primo_contatto"_s);
        db::Table &t = f.t();
        // Taken before the move, because afterwards the table stands on another card while the
        // query must look at the one left behind.
        const qint64 id = t.value(card::ID_Anagrafica).toLongLong();
        // With the old text selected, the first key replaces it instead of adding to it.
        date.lineEdit()->selectAll();
        QTest::keyClicks(date.lineEdit(), u"07/08/2023"_s);
        nav.button(Nav::Next)->click();
        QCOMPARE(t.recNo(), 1);
        // Compares the first 10 characters, the date, and leaves out whatever follows it.
        QCOMPARE(
            f.folder.scalar(
                u"SELECT substr(Primo_contatto, 1, 10) FROM Anagrafica WHERE ID_Anagrafica = %1"_s
                    .arg(id)),
            u"2023-08-07"_s);

        // A text that is no date stops the move, with one message, and stays in the box.
        date.lineEdit()->selectAll();
        QTest::keyClicks(date.lineEdit(), u"32/13/2023"_s);
        nav.button(Nav::Next)->click();
        QCOMPARE(t.recNo(), 1);
        QCOMPARE(f.errors, QStringList{u"   La data 32/13/2023 non è valida.   "_s});
        QCOMPARE(date.lineEdit()->text(), u"32/13/2023"_s);
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
