/*
 * Drives the data-bound controls with key presses and mouse clicks over a real archive, and
 * compares what a box shows with what the table's current row holds and what the archive stores
 * after post(). A test first builds a Fixture, or a Combo that contains one, and then the
 * controls, so that the controls are destroyed before the data source they are bound to. Where
 * focus or a popup matters, the controls sit in a Window that has to be active before keys are
 * sent. A control reports failures to the Fixture's sink; direct table calls throw.
 */
#include "fixture.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbdateedit.h"
#include "platform/dbwidgets/dbedit.h"
#include "platform/dbwidgets/dblookupcombo.h"
#include "platform/dbwidgets/dbmemo.h"
#include "platform/dbwidgets/dbtext.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace card = testschema::card;

namespace {

// A window with the controls under test, shown and active, so that focus moves as for a user.
struct Window
{
    QWidget w;
    QVBoxLayout *layout = new QVBoxLayout(&w);
    // A plain box bound to no field; moving the focus here is how a test makes a control lose it.
    QLineEdit *other = new QLineEdit(&w);

    Window() { layout->addWidget(other); }
    // The layout makes the control a child of w, which then owns and deletes it; callers pass it
    // in with new and keep only the pointer.
    template<class T> T *add(T *control)
    {
        layout->addWidget(control);
        return control;
    }
    // Returns false if the window does not become active in time, so callers check the result: in
    // an inactive window setFocus() would not move the keyboard focus.
    bool show()
    {
        w.show();
        w.activateWindow();
        return QTest::qWaitForWindowActive(&w);
    }
};

QDateTime dt(const QString &iso)
{
    return iso.isEmpty() ? QDateTime() : QDateTime::fromString(iso, Qt::ISODate);
}

// A lookup combo bound to the current card of five, whose Tipologia is set to a chosen text. The
// members depend on their order: win must exist before combo is added to it, and f, declared
// first, is destroyed last.
struct Combo
{
    Fixture f{5};
    Window win;
    dbw::DBLookupCombo *combo = win.add(new dbw::DBLookupCombo);
    Combo(const QString &stored)
    {
        // The text is saved before the combo is bound, so a test starts with no edit pending, and
        // a later Edit state comes from the combo itself.
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Tipologia, stored);
        t.post();
        combo->setListSource(&f.tipologia);
        combo->setListField(u"Tipologia"_s);
        combo->setDataField(u"Tipologia"_s);
        combo->setDataSource(&f.cards);
    }
    QString field() { return f.t().text(card::Tipologia); }
};

} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void editTakesAtMostTheFieldSize_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("size");
        QTest::newRow("Cognome_Nome") << u"Cognome_Nome"_s << 100;
        QTest::newRow("Contatto") << u"Contatto"_s << 10;
        QTest::newRow("Telefono") << u"Telefono"_s << 40;
    }
    void editTakesAtMostTheFieldSize()
    {
        QFETCH(QString, field);
        QFETCH(int, size);
        Fixture f(3);
        dbw::DBEdit edit(&f.cards, field);
        QCOMPARE(edit.maxLength(), size);
        // Selecting the old text makes the first key replace it; otherwise it would take up part
        // of the room. For Contatto 15 letters are typed and 10 remain.
        edit.selectAll();
        QTest::keyClicks(&edit, QString(size + 5, u'x'));
        QCOMPARE(edit.text(), QString(size, u'x'));
        QCOMPARE(f.t().text(field), QString(size, u'x'));
    }

    // Text is written as typed: a move, a refused save or a second control lose nothing.
    void typedTextSurvivesMovesAndRefusedSaves()
    {
        Fixture f(5);
        db::Table &t = f.t();
        Window win;
        auto *name = win.add(new dbw::DBEdit(&f.cards, u"Citta"_s));
        auto *memo = win.add(new dbw::DBMemo(&f.cards, u"Note"_s));
        QVERIFY(win.show());
        const qint64 id = t.value(card::ID_Anagrafica).toLongLong();

        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, u"Lecco"_s);
        QCOMPARE(t.state(), db::TableState::Edit);
        memo->setFocus();
        memo->selectAll();
        QTest::keyClicks(memo, u"Prima riga"_s);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, u"seconda"_s);
        QCOMPARE(name->text(), u"Lecco"_s); // not reloaded by the other control's writes

        // An exception from beforePost is how a save is refused. next() has to save the pending
        // edit before it can move, so the exception reaches the caller, the row stays current and
        // in Edit, and both boxes keep what was typed.
        t.beforePost = [](db::Table &) {
            throw core::Error(core::ErrorCode::Generic, u"   No.   "_s);
        };
        QVERIFY_THROWS_EXCEPTION(core::Error, t.next());
        QCOMPARE(t.state(), db::TableState::Edit);
        QCOMPARE(name->text(), u"Lecco"_s);
        QCOMPARE(memo->toPlainText(), u"Prima riga\nseconda"_s);

        t.beforePost = nullptr;
        t.next();
        QCOMPARE(
            f.folder.scalar(
                u"SELECT Citta || '|' || Note FROM Anagrafica WHERE ID_Anagrafica = %1"_s.arg(id)),
            u"Lecco|Prima riga\nseconda"_s);
        QCOMPARE(name->text(), t.text(card::Citta)); // shows the next card
        t.prior();
        QCOMPARE(name->text(), u"Lecco"_s);
        QCOMPARE(memo->toPlainText(), u"Prima riga\nseconda"_s);

        // Cancel shows the row as it was.
        name->selectAll();
        QTest::keyClicks(name, u"Sondrio"_s);
        t.cancel();
        QCOMPARE(name->text(), u"Lecco"_s);
    }

    void memoWrapsAndScrolls()
    {
        Fixture f(1);
        dbw::DBMemo memo(&f.cards, u"Note"_s);
        QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        memo.show();
        QCOMPARE(memo.toPlainText(), f.t().text(card::Note));
    }

    // A memo on a hidden page shows the current card once its page is shown.
    void hiddenMemoShowsTheCurrentCardWhenShown()
    {
        Fixture f(5);
        db::Table &t = f.t();
        Window win;
        auto *memo = win.add(new dbw::DBMemo(&f.cards, u"Note"_s));
        QVERIFY(win.show());
        QCOMPARE(memo->text(), t.text(card::Note));
        // Two cards change while the memo is hidden. It must end with the fourth, current one, and
        // not with the note it last showed or the first change it missed.
        memo->hide();
        t.edit();
        t.setValue(card::Note, u"Nota della prima"_s);
        t.post();
        t.moveTo(3);
        t.edit();
        t.setValue(card::Note, u"Nota della quarta"_s);
        t.post();
        memo->show();
        QCOMPARE(memo->text(), u"Nota della quarta"_s);
        QCOMPARE(memo->toPlainText(), u"Nota della quarta"_s);
    }

    // A very long paragraph is shown in pieces, so that only the visible ones are laid
    // out; the field never sees the pieces' breaks, whatever is typed around them.
    void longNoteWithWindowsLineEndsGetsOnlyWhatIsTyped()
    {
        // Notes brought over from Access end their lines with CR LF, which the box holds as
        // one line break: the breaks between pieces must still stay out of the field.
        const QString words = u"Richiamare per il preventivo delle tende. "_s.repeated(400);
        const QString note = u"Prima riga\r\nseconda\r\n"_s + words + u"\r\nfine"_s;
        Fixture f(2);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Note, note);
        t.post();
        Window win;
        auto *memo = win.add(new dbw::DBMemo(&f.cards, u"Note"_s));
        QVERIFY(win.show());
        memo->setFocus();
        QTextCursor c(memo->document());
        c.movePosition(QTextCursor::End);
        memo->setTextCursor(c);
        QTest::keyClicks(memo, u"X"_s);
        // The whole note is written back after the key, so its CR LF pairs become LF. A break
        // between pieces that slipped into the field would show up as one line break too many.
        QCOMPARE(t.text(card::Note), QString(note).replace(u"\r\n"_s, u"\n"_s) + u'X');
    }

    void longParagraphsReachTheFieldWhole_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("secondPiece"); // the block after the first break between pieces
        const QString words = u"Richiamare per il preventivo delle tende. "_s.repeated(400);
        QTest::newRow("one paragraph") << words << 1;
        QTest::newRow("no blank at all") << u"x"_s.repeated(3 * dbw::DBMemo::MaxParagraph + 5) << 1;
        // The short lines are blocks 0 and 1, the long line starts in block 2, and its second
        // piece is block 3.
        QTest::newRow("lines around it") << u"Prima riga\n\n"_s + words + u"\nultima"_s << 3;
        // This character takes two UTF-16 units, so a cut made by counting units could fall
        // between its halves.
        QTest::newRow("surrogate pairs")
            << u"\U0001F600"_s.repeated(2 * dbw::DBMemo::MaxParagraph + 1) << 1;
    }
    void longParagraphsReachTheFieldWhole()
    {
        QFETCH(QString, note);
        QFETCH(int, secondPiece);
        Fixture f(2);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Note, note);
        t.post();
        Window win;
        auto *memo = win.add(new dbw::DBMemo(&f.cards, u"Note"_s));
        QVERIFY(win.show());
        QCOMPARE(memo->text(), note);
        // With n line breaks alone there are n + 1 blocks, so n + 3 means at least two more
        // breaks, that is a long paragraph in three pieces or more.
        QVERIFY(memo->blockCount() >= int(note.count(u'\n')) + 3);
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
            QVERIFY(b.length() <= dbw::DBMemo::MaxParagraph + 1);

        // Typing in the middle of the third piece; Enter makes a real line break.
        memo->setFocus();
        // The last block but one is within the long paragraph in each data row: the paragraph has
        // at least three pieces, and at most one line, ultima, follows it. Two steps to the right
        // put the cursor inside the piece and not at its edge.
        QTextCursor c(memo->document()->findBlockByNumber(memo->blockCount() - 2));
        c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
        memo->setTextCursor(c);
        QTest::keyClicks(memo, u"AB"_s);
        QTest::keyClick(memo, Qt::Key_Return);
        QString expected = memo->text();
        QCOMPARE(t.text(card::Note), expected);
        // A, B and the line break of Enter: three characters, one of them a line break. More would
        // mean that breaks between pieces had been written too.
        QCOMPARE(t.text(card::Note).size(), note.size() + 3);
        QCOMPARE(t.text(card::Note).count(u'\n'), note.count(u'\n') + 1);

        // Deleting a break between two pieces joins them on the screen only.
        QTextCursor join(memo->document()->findBlockByNumber(secondPiece));
        memo->setTextCursor(join);
        // The cursor stands at the start of a piece, so Backspace removes the break before it.
        // That break was never part of the text, so neither text() nor the field may lose a
        // character.
        QTest::keyClick(memo, Qt::Key_Backspace);
        QCOMPARE(memo->text(), expected);
        t.post();
        QCOMPARE(f.folder.scalar(u"SELECT Note FROM Anagrafica WHERE ID_Anagrafica = %1"_s.arg(
                     t.value(card::ID_Anagrafica).toLongLong())),
                 expected);
        t.next();
        t.prior();
        QCOMPARE(memo->text(), expected);
    }

    void typingIntoAnEmptyTableBeginsACard()
    {
        Fixture f(0);
        dbw::DBEdit edit(&f.cards, u"Cognome_Nome"_s);
        // The first key has to start an insert, as there is no card to edit, and must not be lost
        // when the new empty row is loaded into the box.
        QTest::keyClicks(&edit, u"Nuovo"_s);
        QCOMPARE(f.t().state(), db::TableState::Insert);
        QCOMPARE(edit.text(), u"Nuovo"_s);
        f.t().post();
        QCOMPARE(f.folder.scalar(u"SELECT Cognome_Nome FROM Anagrafica"_s), u"Nuovo"_s);
    }

    void dateEdit_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("keeps the time part")
            << u"2024-03-05T15:30:12"_s << u"10/04/2024"_s << u"2024-04-10T15:30:12"_s;
        QTest::newRow("empty field gets midnight")
            << QString() << u"10/04/2024"_s << u"2024-04-10T00:00:00"_s;
        // Read day first with 23 as 2023, so 1/2/23 is the first of February.
        QTest::newRow("two-digit year")
            << u"2024-03-05T00:00:00"_s << u"1/2/23"_s << u"2023-02-01T00:00:00"_s;
        QTest::newRow("emptied") << u"2024-03-05T15:30:00"_s << QString() << QString();
    }
    void dateEdit()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Fixture f(3);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Primo_contatto, dt(stored));
        t.post();
        Window win;
        auto *date = win.add(new dbw::DBDateEdit(&f.cards, u"Primo_contatto"_s));
        QVERIFY(win.show());
        QCOMPARE(date->lineEdit()->text(), db::DateFormat::formatDate(dt(stored).date()));
        date->lineEdit()->setFocus();
        date->lineEdit()->selectAll();
        // keyClicks() with an empty text would send no key and leave the old date, so the field is
        // emptied with Delete over the selection.
        if (typed.isEmpty())
            QTest::keyClick(date->lineEdit(), Qt::Key_Delete);
        else
            QTest::keyClicks(date->lineEdit(), typed);
        QCOMPARE(t.state(), db::TableState::Edit);
        win.other->setFocus(); // leaving the box writes the date
        QCOMPARE(t.dateTime(card::Primo_contatto), dt(expected));
        QCOMPARE(date->lineEdit()->text(), db::DateFormat::formatDate(dt(expected).date()));
        QVERIFY(f.errors.isEmpty());
    }

    void invalidDateIsRefusedAndStays()
    {
        Fixture f(3);
        db::Table &t = f.t();
        const QDateTime before = t.dateTime(card::Prossimo_appuntamento);
        Window win;
        auto *date = win.add(new dbw::DBDateEdit(&f.cards, u"Prossimo_appuntamento"_s));
        QVERIFY(win.show());
        date->lineEdit()->setFocus();
        date->lineEdit()->selectAll();
        QTest::keyClicks(date->lineEdit(), u"31/02/2024"_s);
        // Enter makes the box try to write the date. The refusal goes to the sink as a text and is
        // not thrown here, and the box keeps the wrong date for the user to correct.
        QTest::keyClick(date->lineEdit(), Qt::Key_Return);
        QCOMPARE(f.errors, QStringList{u"   La data 31/02/2024 non è valida.   "_s});
        QCOMPARE(date->lineEdit()->text(), u"31/02/2024"_s);
        QCOMPARE(t.dateTime(card::Prossimo_appuntamento), before);
        // With the bad date still in the box, updateRecord() must throw so that a caller about to
        // save stops there. core::Abort is the kind the sink counts without recording a text.
        QVERIFY_THROWS_EXCEPTION(core::Abort, f.cards.updateRecord());
        QCOMPARE(date->lineEdit()->text(), u"31/02/2024"_s);
    }

    void calendarPickKeepsTheTime()
    {
        Fixture f(3);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Primo_contatto, dt(u"2024-03-05T09:15:00"_s));
        t.post();
        Window win;
        auto *date = win.add(new dbw::DBDateEdit(&f.cards, u"Primo_contatto"_s));
        QVERIFY(win.show());
        QTest::mouseClick(date->dropButton(), Qt::LeftButton);
        QVERIFY(date->isCalendarVisible());
        QCOMPARE(date->calendar()->selectedDate(), QDate(2024, 3, 5));
        date->calendar()->setSelectedDate(QDate(2024, 3, 20));
        // Keys must go to the child of the calendar that has the focus; focusWidget() is null when
        // there is none, and the calendar itself then takes the key.
        QTest::keyClick(date->calendar()->focusWidget() ? date->calendar()->focusWidget()
                                                        : date->calendar(),
                        Qt::Key_Return);
        QTRY_VERIFY(!date->isCalendarVisible());
        QCOMPARE(t.dateTime(card::Primo_contatto), dt(u"2024-03-20T09:15:00"_s));
        QCOMPARE(date->lineEdit()->text(), u"20/03/2024"_s);
    }

    void textShowsTheShortDate()
    {
        Fixture f(3);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Scheda_creata, dt(u"2023-11-02T17:45:00"_s));
        t.post();
        dbw::DBText text(&f.cards, u"Scheda_creata"_s);
        text.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(text.text(), u"02/11/2023"_s);
        QCOMPARE(text.alignment(), Qt::AlignRight | Qt::AlignVCenter);
        dbw::DBText name(&f.cards, u"Cognome_Nome"_s);
        QCOMPARE(name.text(), t.text(card::Cognome_Nome));
    }

    // Lookup combo ------------------------------------------------------------------------

    void comboListsTheCategoryInItsOrder()
    {
        Combo c(u"Fornitore"_s);
        QStringList items;
        for (int i = 0; i < c.combo->count(); ++i)
            items << c.combo->itemText(i);
        QCOMPARE(items, (QStringList{u"Cliente"_s, u"Potenziale"_s, u"Fornitore"_s, u"Ex cliente"_s,
                                     u"Rivenditore"_s}));
        QCOMPARE(c.combo->maxVisibleItems(), 8);
        QCOMPARE(c.combo->currentText(), u"Fornitore"_s);
    }

    void comboWithUnknownTextShowsEmptyAndKeepsIt()
    {
        Combo c(u"Sconosciuta"_s);
        QCOMPARE(c.combo->currentIndex(), -1);
        QCOMPARE(c.combo->currentText(), QString());
        db::Table &t = c.f.t();
        // Saving another field must not write the empty selection of the combo over the text it
        // cannot show.
        t.edit();
        t.setValue(card::Citta, u"Lecco"_s);
        t.post();
        QCOMPARE(c.field(), u"Sconosciuta"_s);
        const QString id = t.text(card::ID_Anagrafica);
        QCOMPARE(
            c.f.folder.scalar(u"SELECT Tipologia FROM Anagrafica WHERE ID_Anagrafica = "_s + id),
            u"Sconosciuta"_s);
        // Moving away and back shows it empty again.
        t.next();
        t.prior();
        QCOMPARE(c.combo->currentIndex(), -1);
    }

    void escapeEmptiesTheField()
    {
        Combo c(u"Cliente"_s);
        QVERIFY(c.win.show());
        c.combo->setFocus();
        // Escape changes the row but does not save it: the field is NULL at once, and the state
        // stays Edit until a post() or cancel().
        QTest::keyClick(c.combo, Qt::Key_Escape);
        QCOMPARE(c.combo->currentIndex(), -1);
        QVERIFY(c.f.t().isNull(card::Tipologia));
        QCOMPARE(c.f.t().state(), db::TableState::Edit);
    }

    void upDownStepWithoutOpening_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("down") << u"Potenziale"_s << int(Qt::Key_Down) << u"Fornitore"_s;
        QTest::newRow("up") << u"Potenziale"_s << int(Qt::Key_Up) << u"Cliente"_s;
        // With no entry selected the index is -1, and one step down leads to the first entry.
        QTest::newRow("down from an unknown text")
            << u"Sconosciuta"_s << int(Qt::Key_Down) << u"Cliente"_s;
    }
    void upDownStepWithoutOpening()
    {
        QFETCH(QString, stored);
        QFETCH(int, key);
        QFETCH(QString, expected);
        Combo c(stored);
        QVERIFY(c.win.show());
        c.combo->setFocus();
        QTest::keyClick(c.combo, Qt::Key(key));
        QVERIFY(!c.combo->view()->isVisible());
        QCOMPARE(c.combo->currentText(), expected);
        // A step with the arrows is written at once, unlike a search in the open list, which waits
        // for Enter.
        QCOMPARE(c.field(), expected);
    }

    void typingSearchesIncrementallyIgnoringCase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one letter") << u"f"_s << u"Fornitore"_s;
        QTest::newRow("upper case") << u"EX"_s << u"Ex cliente"_s;
        QTest::newRow("mixed case, longer") << u"riV"_s << u"Rivenditore"_s;
        QTest::newRow("same first letter") << u"cl"_s << u"Cliente"_s;
        QTest::newRow("a letter that matches nothing more") << u"pz"_s << u"Potenziale"_s;
        QTest::newRow("blank inside a value") << u"ex c"_s << u"Ex cliente"_s;
    }
    void typingSearchesIncrementallyIgnoringCase()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Combo c(u"Cliente"_s);
        QVERIFY(c.win.show());
        c.combo->setFocus();
        // The first letter goes to the closed combo and opens the list; the next ones are sent to
        // the list, which has the keyboard while it is open.
        QTest::keyClick(c.combo, typed.at(0).toLatin1());
        QVERIFY(c.combo->view()->isVisible());
        QWidget *popupView = c.combo->view();
        for (qsizetype i = 1; i < typed.size(); ++i)
            QTest::keyClick(popupView, typed.at(i).toLatin1());
        QCOMPARE(c.combo->view()->currentIndex().data().toString(), expected);
        QCOMPARE(c.field(), u"Cliente"_s); // nothing written before a pick
        QTest::keyClick(popupView, Qt::Key_Return);
        QTRY_VERIFY(!c.combo->view()->isVisible());
        QCOMPARE(c.combo->currentText(), expected);
        QCOMPARE(c.field(), expected);
    }

    void listFollowsTheCategoryTable()
    {
        Combo c(u"Fornitore"_s);
        db::Table &tip = c.f.tip();
        tip.last();
        tip.insert();
        QCOMPARE(c.combo->count(), 5); // a row being inserted is no value yet
        tip.setValue(testschema::categoryField::Valore, u"Grossista"_s);
        tip.setValue(testschema::categoryField::Ordine, 60);
        tip.post();
        QCOMPARE(c.combo->count(), 6);
        QVERIFY(c.combo->findText(u"Grossista"_s) >= 0);
        tip.moveTo(2);
        QCOMPARE(tip.text(testschema::categoryField::Valore), u"Fornitore"_s);
        tip.edit();
        tip.setValue(testschema::categoryField::Valore, u"Fornitori"_s);
        tip.post();
        QCOMPARE(c.combo->itemText(2), u"Fornitori"_s);
        // The card still holds the old text, which is no value any more.
        QCOMPARE(c.combo->currentIndex(), -1);
        // A rename in the category table does not reach the cards: the text stays in the row
        // though the combo shows nothing.
        QCOMPARE(c.field(), u"Fornitore"_s);
    }
};

// Widgets need a QApplication, which this macro creates; the tests that send keys to a Window also
// need a platform where a window can become active.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
