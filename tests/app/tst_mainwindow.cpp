/*
 * Runs the main window in process against a small archive in a test folder and checks what a
 * user's actions leave on screen, in the tables and in the database. The tests build their own
 * Window, which fixes the clock and answers message boxes from a field, so no question waits for a
 * person. Actions go in through the toolbar, the widgets or the tables the window shares with its
 * pages; results are read from the same tables, from SQL on the folder, and from the error report
 * and message history. Clock and reply are read when needed, so a test sets them before the action
 * they affect.
 */
#include "app/frm_main.h"
#include "archive/archive.h"
#include "cards/configpage.h"
#include "cards/listpage.h"
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/dblookupcombo.h"
#include "platform/dbwidgets/dbnavigator.h"
#include "platform/report/report.h"
#include "platform/ui/buttonpanel.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/messagebox.h"
#include "tests/support/testarchive.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
namespace card = archive::card;

// A main window started in a working folder with a clock the test sets.
struct Window
{
    // Declared before the window, so it is destroyed after it: the window still has its files
    // while it shuts down.
    TestFolder folder;
    // The date that stored stamps show when a test leaves the clock alone, as 2026-12-18 00:00:00.
    QDateTime clock = QDateTime(QDate(2026, 12, 18), QTime(10, 30));
    // The answer given to message boxes; with the default Yes a delete goes through unless the
    // test says otherwise.
    int reply = ui::MessageBox::Yes;
    // Replaced by start(). References and pointers to its tables, pages and widgets end with it,
    // so after a restart they have to be fetched again from here.
    std::unique_ptr<app::Tfrm_main> w;

    // The number of cards is what later counts start from: Window(3) has two left after one
    // confirmed delete.
    explicit Window(int cards = 5) : folder(cards) { start(); }
    // A new start in the same folder, as after closing the program.
    void start()
    {
        // Without this, make_unique would build the new window while the old one still lived, and
        // both would work on the same folder at once.
        w.reset();
        const QString previous = QDir::currentPath();
        // The current directory belongs to the whole process. It points to the test folder just
        // while the window is built, and is put back so that nothing later depends on which test
        // ran before.
        QDir::setCurrent(folder.path());
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        // Captures this, not a copy of the date: assigning win.clock takes effect in the running
        // window. The Window must therefore stay at its address while w lives.
        options.clock = [this] { return clock; };
        w = std::make_unique<app::Tfrm_main>(options);
        // Reads reply at each question, so a test can change its answer between two actions. It is
        // set again on each start because the message box belongs to the new window.
        w->mymsg().setAutoReply([this](const QString &, ui::MessageBox::Kind) { return reply; });
        QDir::setCurrent(previous);
        // The start's backup is checked once the window is up: these tests look at the archive
        // after.
        w->waitForCopyCheck();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    db::Table &cards() { return w->archive().cards(); }
    // The number is the button's place in the toolbar: 1 shows the list page, 4 the configuration
    // page, 5 opens the manual. Clicking the button runs the window's own handler, with the saving
    // and searching that go with it.
    void press(int toolbarButton) { w->toolbar()->button(toolbarButton)->click(); }
    // Asks the folder and not the window's table, so a test compares what was saved with what the
    // table shows.
    QString stored(const QString &sql) { return folder.scalar(sql); }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The format holds for the whole process and is set once before the tests. Texts read from a
    // table follow it (18/12/2026), while the stored form stays 2026-12-18 00:00:00.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    // Takes one card across midnight: inserted on the 18th at 23:59:59 and posted two seconds
    // later, on the 19th. The two dates differ only if the creation stamp is taken at insert and
    // the save stamp at post.
    void stampsOnCreateAndSave()
    {
        // Starts with no cards, so the queries below need no condition to find the one created
        // here.
        Window win(0);
        db::Table &t = win.cards();
        win.clock = QDateTime(QDate(2026, 12, 18), QTime(23, 59, 59));
        t.insert();
        QCOMPARE(t.text(card::Scheda_creata), u"18/12/2026"_s);
        // The stamp set by the program does not count as a change by the user; a new card has to
        // stay untouched to be dropped by a move or a search.
        QVERIFY(!t.modified());
        t.setValue(card::Cognome_Nome, u"Neri Paolo"_s);
        win.clock = QDateTime(QDate(2026, 12, 19), QTime(0, 0, 1)); // saved after midnight
        t.post();
        QCOMPARE(win.stored(u"SELECT Scheda_creata || '|' || Scheda_modificata FROM Anagrafica"_s),
                 u"2026-12-18 00:00:00|2026-12-19 00:00:00"_s);
        // Editing and saving without a change still moves the save stamp.
        win.clock = QDateTime(QDate(2027, 1, 5), QTime(8, 0));
        t.edit();
        t.post();
        QCOMPARE(win.stored(u"SELECT Scheda_creata || '|' || Scheda_modificata FROM Anagrafica"_s),
                 u"2026-12-18 00:00:00|2027-01-05 00:00:00"_s);
    }

    // Pairs the answer with whether the card is being typed in. Closing the box without a choice
    // has to count as No.
    void deleteQuestion_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Yes") << int(ui::MessageBox::Yes) << false << true;
        QTest::newRow("No") << int(ui::MessageBox::No) << false << false;
        QTest::newRow("closed box") << int(ui::MessageBox::Closed) << false << false;
        QTest::newRow("Yes while typing") << int(ui::MessageBox::Yes) << true << true;
        QTest::newRow("No while typing") << int(ui::MessageBox::No) << true << false;
    }
    void deleteQuestion()
    {
        QFETCH(int, reply);
        QFETCH(bool, typed);
        QFETCH(bool, deleted);
        Window win(3);
        win.reply = reply;
        // Found by object name, which ties the test to the names the card page gives its boxes;
        // the check below stops the test if the name is gone.
        auto *fax = win.w->findChild<QLineEdit *>(u"DBEdit6"_s);
        QVERIFY(fax);
        if (typed) {
            fax->setFocus();
            // No edit() is called: typing in the box is what has to put the table in Edit.
            QTest::keyClicks(fax, u"0521 999"_s);
            QCOMPARE(win.cards().state(), db::TableState::Edit);
        }
        // The enum value serves as an index into the navigator's child buttons, which works as
        // long as they are created in the order of the enum.
        auto *deleteButton =
            win.w->nav_anagrafica()->findChildren<QAbstractButton *>().at(dbw::DBNavigator::Delete);
        deleteButton->click();
        QCOMPARE(win.w->mymsg().lastText(),
                 u"   Confermi la cancellazione di questo cliente ?   "_s);
        // Checked twice, in the table and in the database: a row gone from one only would be
        // caught.
        QCOMPARE(win.cards().recordCount(), deleted ? 2 : 3);
        QCOMPARE(win.stored(u"SELECT count(*) FROM Anagrafica"_s), deleted ? u"2"_s : u"3"_s);
        // A refused delete leaves what was typed in editing.
        const bool keepsTyping = typed && !deleted;
        // Typing followed by No stays in Edit. Typing followed by Yes ends in Browse, since the
        // edited card is the one deleted.
        QCOMPARE(win.cards().state(), keepsTyping ? db::TableState::Edit : db::TableState::Browse);
        if (keepsTyping) {
            QCOMPARE(fax->text(), u"0521 999"_s);
            QCOMPARE(win.cards().text(card::Fax), u"0521 999"_s);
        }
        // Answering No is a choice and not a failure, so the refused delete leaves the error
        // report empty.
        QCOMPARE(win.w->errorReport().count(), 0);
    }

    // The preview and the designer have no report to hand: what they throw reaches the main
    // window's, quiet in tests, and nothing once the window is gone.
    // A larger font after the start: the search box and the card page grow to show their
    // texts whole, and the card page scrolls where the window is too small for it.
    void aLargerFontGrowsTheBoxes()
    {
        Window win(1);
        win.w->showPage(win.w->tb_lista());
        QFont big = win.w->font();
        // Set on the window alone; the pages and their boxes have to pick it up from their parent.
        big.setPixelSize(22);
        win.w->setFont(big);
        QLineEdit *cerca = win.w->listPage()->cerca();
        // The new size may settle only after a pass of the event loop, hence the wait instead of a
        // plain check.
        QTRY_VERIFY(cerca->height() >= cerca->sizeHint().height());
        QVERIFY(cerca->height() > 21);
        QTRY_VERIFY(cerca->parentWidget()->rect().contains(cerca->geometry()));
        auto *label = win.w->listPage()->findChild<QLabel *>(u"Label18"_s);
        QVERIFY(label->width() >= label->sizeHint().width());
        // The label grows too: its right edge must still end before the search box begins, or the
        // two would overlap.
        QVERIFY(label->geometry().right() < cerca->x());
        QWidget *page = win.w->findChild<QWidget *>(u"CardPage"_s);
        QVERIFY(page->minimumHeight() > 497);
        win.w->showPage(win.w->tb_scheda());
        // The card page was hidden behind the list page until now, so its real height is compared
        // with its minimum only once it is shown.
        QTRY_VERIFY(page->height() >= page->minimumHeight());
    }

    // The window hands its error report to the parts it builds: what fails in its data
    // sources and in its report component reaches that report, and no box of its own.
    void partsReportToTheMainWindowsReport()
    {
        Window win(1);
        ui::ErrorReport &report = win.w->errorReport();
        win.w->ds_anagrafica()->report(
            std::make_exception_ptr(std::runtime_error("stampante spenta")));
        // Abort means the user gave up, not that something failed: it adds nothing, so the count
        // stays at 1 and the last text is still the one reported before it.
        win.w->dataSource(archive::Category::Zona)->report(std::make_exception_ptr(core::Abort()));
        QCOMPARE(report.count(), 1);
        QCOMPARE(report.lastText(), u"   stampante spenta   "_s);

        // A layout that is well formed but names a field the cards do not have.
        const QString layout = win.folder.file(u"guasta.frf"_s);
        QFile file(layout);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<quirella-report version=\"1\">"
                   "<band type=\"MasterData\" dataSource=\"frm_main.Anagrafica\">"
                   "<text>[Anagrafica.Inesistente]</text></band></quirella-report>");
        file.close();
        win.w->frReport1().loadFromFile(layout);
        // Loading and showing add a single entry between them, the one naming the missing field,
        // and showReport() tells its caller by returning false.
        QVERIFY(!win.w->frReport1().showReport());
        QCOMPARE(report.count(), 2);
        QVERIFY2(report.lastText().contains(u"Inesistente"_s), qPrintable(report.lastText()));
        QVERIFY(win.w->mymsg().history().isEmpty());
    }

    // Sets the two ways of leaving a new card against each other: a page change saves it even when
    // untouched, a move to another card drops it.
    void pageChangeSavesAndMoveDrops()
    {
        Window win(2);
        db::Table &t = win.cards();
        t.insert();
        win.press(1); // list page: the untouched new card is saved with its stamps
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_lista());
        QCOMPARE(t.state(), db::TableState::Browse);
        // The empty name picks out the card inserted above, and its two stamps are equal because
        // the clock has not moved.
        QCOMPARE(
            win.stored(
                u"SELECT count(*) FROM Anagrafica WHERE Cognome_Nome IS NULL AND "
                u"Scheda_creata = '2026-12-18 00:00:00' AND Scheda_modificata = Scheda_creata"_s),
            u"1"_s);
        t.insert();
        t.next(); // a move drops it
        // Two cards at the start plus the one saved by the page change; the second insert left no
        // trace.
        QCOMPARE(win.stored(u"SELECT count(*) FROM Anagrafica"_s), u"3"_s);
        // The page already shown: no switch, no save.
        t.edit();
        t.setValue(card::Note, u"in corso"_s);
        win.press(1);
        QCOMPARE(t.state(), db::TableState::Edit);
        // Configurazione shows its page, then saves; the navigator is off there.
        win.press(4);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_config());
        QCOMPARE(t.state(), db::TableState::Browse);
        QVERIFY(!win.w->nav_anagrafica()->isEnabled());
        win.press(0);
        QVERIFY(win.w->nav_anagrafica()->isEnabled());
        // The note typed before the two toolbar clicks was written by the switch to the
        // configuration page, not by the click on the page already shown.
        QCOMPARE(win.stored(u"SELECT count(*) FROM Anagrafica WHERE Note = 'in corso'"_s), u"1"_s);
    }

    // The page is switched even though the save fails. The table stays in Edit with the refused
    // text, so nothing typed is lost and the user can still correct it.
    void refusedSaveOnPageChangeKeepsTheCard()
    {
        Window win(1);
        db::Table &t = win.cards();
        t.edit();
        // More letters than the name column accepts, so that post fails on length.
        t.setValue(card::Cognome_Nome, QString(120, u'x'));
        win.press(1);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_lista());
        QCOMPARE(t.state(), db::TableState::Edit);
        QCOMPARE(t.text(card::Cognome_Nome), QString(120, u'x'));
        QVERIFY(win.w->errorReport().lastText().contains(u"troppo lungo"));
    }

    void titleClicksSortAndColour()
    {
        Window win(30);
        cards::ListPage *list = win.w->listPage();
        dbw::DBGrid *grid = list->grid_anagrafica();
        win.press(1);
        const QColor silver(192, 192, 192);
        // The list starts with the colour on the first title, the name column; the clicks below
        // have to move it.
        QCOMPARE(grid->titleColor(0), silver);
        // Clicked twice on purpose: the second click on the same title must not turn the order
        // round, as the ascending check below would show.
        for (int click = 0; click < 2; ++click)
            list->grid_anagraficaTitleBtnClick(2, card::Citta);
        db::Table &t = win.cards();
        QCOMPARE(t.sortedBy(), QStringList{u"Citta"_s});
        // Compares neighbours without regard to capitals; equal towns are allowed, hence "less
        // than or equal".
        for (int i = 1; i < t.recordCount(); ++i)
            QVERIFY(
                t.textAt(i - 1, card::Citta).compare(t.textAt(i, card::Citta), Qt::CaseInsensitive)
                <= 0);
        // One comparison covers both sides: column 2 has the colour, and none of the other
        // nineteen kept it.
        for (int c = 0; c < 20; ++c)
            QCOMPARE(grid->titleColor(c) == silver, c == 2);
        // The search stays in force across a re-sort.
        list->cerca()->setText(u"Via Roma"_s);
        const int matching = t.recordCount();
        // The search must find some cards but not all thirty, otherwise the equal count after the
        // new sort would prove nothing.
        QVERIFY(matching > 0 && matching < 30);
        list->grid_anagraficaTitleBtnClick(0, card::Cognome_Nome);
        QCOMPARE(t.recordCount(), matching);
        for (int i = 0; i < t.recordCount(); ++i)
            QVERIFY(t.textAt(i, card::Indirizzo).contains(u"Via Roma"));
    }

    // A change of the search text reads the cards again, so a card being edited has to be settled
    // first: an untouched new one is dropped, a changed one is posted.
    void searchDropsUntouchedNewCardAndSavesChangedOne()
    {
        Window win(4);
        db::Table &t = win.cards();
        win.press(1);
        t.insert();
        win.w->listPage()->cerca()->setText(u"e"_s);
        // Still the four cards of the start: the inserted one was never saved.
        QCOMPARE(win.stored(u"SELECT count(*) FROM Anagrafica"_s), u"4"_s);
        t.edit();
        t.setValue(card::Note, u"salvata"_s);
        // The text has to differ from the one already there, since a line edit signals no change
        // when it is given the same text.
        win.w->listPage()->cerca()->setText(u"es"_s);
        QCOMPARE(win.stored(u"SELECT count(*) FROM Anagrafica WHERE Note = 'salvata'"_s), u"1"_s);
        // A text no card holds empties the list, and with no current card the navigator must
        // switch off moving and deleting.
        win.w->listPage()->cerca()->setText(u"nessuna scheda così"_s);
        QVERIFY(t.isEmpty());
        auto buttons = win.w->nav_anagrafica()->findChildren<QAbstractButton *>();
        QVERIFY(!buttons.at(dbw::DBNavigator::Next)->isEnabled());
        QVERIFY(!buttons.at(dbw::DBNavigator::Delete)->isEnabled());
    }

    // Keystrokes that arrive together (the program was busy) give one search, for the last
    // text; a keystroke on its own is searched at once.
    void keystrokesThatComeTogetherAreSearchedOnce()
    {
        Window win(20);
        win.press(1);
        QLineEdit *cerca = win.w->listPage()->cerca();
        cerca->setFocus();
        QSignalSpy rereads(&win.cards(), &db::Table::viewReset);
        // Taken from a card that exists, so the finished text is sure to match at least one.
        const QString text = win.cards().textAt(7, card::Cognome_Nome).left(4);
        for (const QChar c : text) {
            // Posted and not sent, so the events wait in the queue and are delivered together once
            // the loop runs below. The queue takes ownership of them, so nothing here deletes
            // them.
            QCoreApplication::postEvent(cerca,
                                        new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, c));
            QCoreApplication::postEvent(cerca,
                                        new QKeyEvent(QEvent::KeyRelease, 0, Qt::NoModifier, c));
        }
        QTRY_COMPARE(win.w->search().text(), text);
        QCOMPARE(cerca->text(), text);
        // Four letters typed, one reading of the cards: the spy counts how often the table's view
        // was reset.
        QCOMPARE(rereads.size(), 1);
        QVERIFY(win.cards().recordCount() >= 1);

        rereads.clear();
        QTest::keyClick(cerca, Qt::Key_Backspace);
        QTRY_COMPARE(win.w->search().text(), text.chopped(1));
        QCOMPARE(rereads.size(), 1);
        // A toolbar action right after a keystroke sees the cards as the new text narrows them.
        rereads.clear();
        QTest::keyClick(cerca, Qt::Key_Backspace);
        // No event loop is run by the test between the key and this click, and the checks below do
        // not wait: the toolbar action itself has to carry out the pending search before it goes
        // on.
        win.press(0);
        QCOMPARE(win.w->search().text(), text.chopped(2));
        QCOMPARE(rereads.size(), 1);
    }

    // The search without capitals and accents: off at first, applied to the list at once when
    // chosen, and chosen still at the next start.
    void foldedSearchIsAppliedAtOnceAndRemembered()
    {
        Window win(5);
        db::Table &t = win.cards();
        t.insert();
        t.setValue(card::Cognome_Nome, u"Zuccà Ërmes"_s);
        t.post();
        win.press(1);
        QLineEdit *cerca = win.w->listPage()->cerca();
        // Differs from the stored name in capitals and accents alone, so the exact search finds
        // nothing and the folded one finds the card.
        cerca->setText(u"zucca ermes"_s);
        QCOMPARE(t.recordCount(), 0);
        QCheckBox *box = win.w->configPage()->chk_ricerca();
        QVERIFY(!box->isChecked());
        QCOMPARE(box->text(), u"Ricerca senza distinguere maiuscole e accenti"_s);

        win.press(2);
        // Aims near the left edge, at the check mark: the middle of a wide check box can lie
        // beyond its text, where a click does nothing.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        // The search text was not touched: ticking the box has to search again by itself.
        QCOMPARE(t.recordCount(), 1);
        QCOMPARE(t.text(card::Cognome_Nome), u"Zuccà Ërmes"_s);
        // Read while the window is still open, so the choice is written when it is made and not
        // left to the closing.
        QVERIFY(win.folder.read(u"quirella.ini"_s).contains("[Ricerca]\nSenzaMaiuscoleAccenti=1"));

        // Ends the first window, and with it t, cerca and box; from here on the test asks the new
        // window for them.
        win.start();
        QVERIFY(win.w->configPage()->chk_ricerca()->isChecked());
        win.press(1);
        win.w->listPage()->cerca()->setText(u"ZUCCA"_s);
        QCOMPARE(win.cards().recordCount(), 1);
        // Off again: exact at once, and at the next start.
        win.press(2);
        win.w->configPage()->chk_ricerca()->click();
        // The search is still ZUCCA; as an exact text it no longer matches Zuccà.
        QCOMPARE(win.cards().recordCount(), 0);
        win.start();
        QVERIFY(!win.w->configPage()->chk_ricerca()->isChecked());
        QVERIFY(win.folder.read(u"quirella.ini"_s).contains("SenzaMaiuscoleAccenti=0"));
    }

    void doubleClickOpensTheCard()
    {
        Window win(5);
        win.press(1);
        win.cards().moveTo(3);
        const QString id = win.cards().text(card::ID_Anagrafica);
        // Emits the grid's signal directly, which tests what the window does with it and leaves
        // out where the mouse would be.
        emit win.w->listPage()->grid_anagrafica()->dblClicked();
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_scheda());
        QCOMPARE(win.cards().text(card::ID_Anagrafica), id);
    }

    void comboWithTextThatIsNoCategory()
    {
        Window win(1);
        // Written behind the window's back, so the table has to be refreshed to see it.
        win.folder.sql(u"UPDATE Anagrafica SET Tipologia = 'Sparita'"_s);
        win.cards().refresh();
        auto *combo = win.w->findChild<dbw::DBLookupCombo *>(u"RxDBLookupCombo1"_s);
        QVERIFY(combo);
        // The box cannot show a value missing from its list and stays blank. The save below must
        // not write that blank over the stored text, which is why another field is changed.
        QCOMPARE(combo->currentText(), QString());
        win.cards().edit();
        win.cards().setValue(card::Note, u"altro"_s);
        win.cards().post();
        QCOMPARE(win.stored(u"SELECT Tipologia FROM Anagrafica"_s), u"Sparita"_s);
    }

    // The four grids look as designed: rows of 17 pixels all in the window colour, no title
    // buttons, columns that stay where they are, no frame.
    void categoryGridLook()
    {
        Window win(1);
        win.press(4);
        for (archive::Category c : archive::allCategories()) {
            dbw::DBGrid *grid = win.w->configPage()->grid(c);
            QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 17);
            // Two rows are needed: a different colour for alternate rows would show on the second
            // one, not on the first.
            QVERIFY(grid->tableModel()->rowCount() >= 2);
            QCOMPARE(grid->verticalHeader()->sectionSize(1), 17);
            const QColor window = grid->palette().color(QPalette::Base);
            QCOMPARE(grid->rowColor(0), window);
            QCOMPARE(grid->rowColor(1), window);
            QVERIFY(!grid->titleButtons());
            QVERIFY(!grid->columnsMovable());
            QCOMPARE(grid->frameShape(), QFrame::NoFrame);
        }
    }

    // A refused Ordine is told once, whatever the focus does afterwards; closing the window
    // drops it as the cancel button would, without telling it again.
    void invalidOrdineToldOnce()
    {
        Window win(1);
        win.press(4);
        dbw::DBGrid *grid = win.w->configPage()->grid(archive::Category::Tipologia);
        db::Table &tipologia = win.w->archive().tipologia();
        // The whole column as one text, compared again at the end to show that the refused entries
        // never reached the database.
        const QString stored = win.stored(u"SELECT group_concat(Ordine) FROM Tipologia"_s);
        grid->setFocus();
        QTRY_VERIFY(grid->hasFocus());
        grid->setCurrentIndex(grid->tableModel()->index(0, 0));
        // Sent to whatever has the focus, looked up again for each key: the first letter opens the
        // cell's editor, which then receives the rest.
        for (const char c : {'a', 'b', 'c'})
            QTest::keyClick(QApplication::focusWidget(), c);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(win.w->errorReport().count(), 1);
        auto *editor = qobject_cast<QLineEdit *>(grid->cellEditor());
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());

        // Another control, another window, Enter again: the cell stays, nothing more is told.
        win.w->configPage()->BitBtn1()->setFocus();
        // The focus has to come back to the refused cell by itself.
        QTRY_VERIFY(editor->hasFocus());
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        elsewhere.close();
        win.w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.w.get()));
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Return);
        // Gives a second report time to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(win.w->errorReport().count(), 1);
        QCOMPARE(grid->cellEditor(), editor);
        QCOMPARE(editor->text(), u"abc"_s);

        // A changed entry is a new one.
        QTest::keyClick(editor, 'd');
        // The entry is now abcd and no longer abc, so its refusal is told again and the count goes
        // to 2.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(win.w->errorReport().count(), 2);

        win.w->close();
        QTest::qWait(20);
        QCOMPARE(win.w->errorReport().count(), 2);
        QVERIFY(!grid->cellEditor());
        QCOMPARE(tipologia.state(), db::TableState::Browse);
        // The window is gone before the last query, so a write made while it shuts down would show
        // up as well.
        win.w.reset();
        QCOMPARE(win.stored(u"SELECT group_concat(Ordine) FROM Tipologia"_s), stored);
    }

    void categoryGrids()
    {
        Window win(1);
        win.press(4);
        cards::ConfigPage *config = win.w->configPage();
        db::Table &zona = win.w->archive().zona();
        const int before = zona.recordCount();
        // No to the delete question leaves the zone.
        win.reply = ui::MessageBox::No;
        // A refused delete is thrown as Abort, which stops the caller without being an error.
        QVERIFY_THROWS_EXCEPTION(core::Abort, zona.remove());
        QCOMPARE(win.w->mymsg().lastText(), u"   Confermi la cancellazione di questa zona ?   "_s);
        QCOMPARE(zona.recordCount(), before);
        // A typed row is saved when the tab changes; an untouched one disappears.
        db::Table &tipologia = win.w->archive().tipologia();
        config->grid(archive::Category::Tipologia)->setFocus();
        tipologia.insert();
        tipologia.setValue(archive::categoryField::Valore, u"Grossista"_s);
        // Posting is left to the page: the new row is complete but still being edited when the tab
        // changes.
        config->PageControl2()->setCurrentIndex(1);
        config->grid_tipologiaExit();
        QCOMPARE(win.stored(u"SELECT count(*) FROM Tipologia WHERE Tipologia = 'Grossista'"_s),
                 u"1"_s);
        db::Table &gruppo = win.w->archive().gruppo();
        const int groups = gruppo.recordCount();
        config->grid(archive::Category::Gruppo)->setFocus();
        gruppo.insert();
        // Moving the focus out of the grid is enough to drop a row nothing was typed in.
        config->BitBtn1()->setFocus();
        QCOMPARE(gruppo.state(), db::TableState::Browse);
        QCOMPARE(gruppo.recordCount(), groups);
        // Ordine takes only int16 whole numbers.
        gruppo.edit();
        // The first value is not a number and the second exceeds 32767, the largest int16; both
        // are refused when set, before any post.
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 gruppo.setValue(archive::categoryField::Ordine, u"dieci"_s));
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 gruppo.setValue(archive::categoryField::Ordine, u"70000"_s));
        gruppo.cancel();
        // A category added here appears at once in the card page's combo.
        auto *combo = win.w->findChild<dbw::DBLookupCombo *>(u"RxDBLookupCombo1"_s);
        bool listed = false;
        for (int i = 0; i < combo->count(); ++i)
            listed = listed || combo->itemText(i) == u"Grossista";
        QVERIFY(listed);
    }

    // The manual, the web address and the card's e-mail and phone links open through
    // xdg-open; when nothing can open them the user is told so instead of the button doing
    // nothing.
    void openingFailuresAreReported_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("manual missing")
            << u"manual"_s << u"no manual"_s << u"non si trova nella cartella"_s;
        QTest::newRow("manual, no xdg-open")
            << u"manual"_s << u"no opener"_s << u"Nessun programma può aprire il manuale"_s;
        QTest::newRow("manual, no associated program")
            << u"manual"_s << u"bare desktop"_s << u"Nessun programma può aprire il manuale"_s;
        QTest::newRow("web, no xdg-open")
            << u"web"_s << u"no opener"_s << u"Nessun programma può aprire il sito"_s;
        QTest::newRow("web, no browser")
            << u"web"_s << u"bare desktop"_s << u"Nessun programma può aprire il sito"_s;
        QTest::newRow("e-mail, no mail program")
            << u"mail"_s << u"bare desktop"_s << u"Nessun programma di posta elettronica"_s;
        QTest::newRow("phone, no dialler")
            << u"phone"_s << u"bare desktop"_s << u"sa chiamare questo numero"_s;
        // xdg-open's answer is what counts: 3 is "no program for it", 0 an opened link.
        QTest::newRow("e-mail, opener finds no program")
            << u"mail"_s << u"opener says 3"_s << u"Nessun programma di posta elettronica"_s;
        QTest::newRow("phone, opener fails")
            << u"phone"_s << u"opener says 4"_s << u"Non è stato possibile chiamare"_s;
        QTest::newRow("phone, opened") << u"phone"_s << u"opener says 0"_s << QString();
    }
    void openingFailuresAreReported()
    {
        QFETCH(QString, button);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        Window win;
        // The manual exists in the other setups, so that there the opener is what fails and not
        // the search for the file.
        if (setup != u"no manual")
            win.folder.write(u"manuale.pdf"_s, "%PDF-1.4\n%%EOF\n");
        QTemporaryDir empty;
        // PATH has to stay first: the bare desktop clears the names from the second on and still
        // needs PATH to find xdg-open.
        const QStringList saved = {u"PATH"_s,
                                   u"DISPLAY"_s,
                                   u"WAYLAND_DISPLAY"_s,
                                   u"BROWSER"_s,
                                   u"XDG_CURRENT_DESKTOP"_s,
                                   u"DESKTOP_SESSION"_s,
                                   u"XDG_DATA_HOME"_s,
                                   u"XDG_DATA_DIRS"_s,
                                   u"XDG_CONFIG_HOME"_s,
                                   u"XDG_CONFIG_DIRS"_s,
                                   u"DBUS_SESSION_BUS_ADDRESS"_s};
        QHash<QString, QByteArray> before;
        // A variable that was not set gives a null array, which differs from a set but empty one;
        // the restore below unsets the first kind and puts the second back.
        for (const QString &name : saved)
            before.insert(name, qgetenv(qPrintable(name)));
        // Runs on any way out, failed checks and skips included, so one row's environment never
        // reaches the next. Being declared after the temporary folder, it also runs before that
        // folder is removed.
        auto restore = qScopeGuard([&] {
            for (const QString &name : saved)
                before[name].isNull() ? qunsetenv(qPrintable(name))
                                      : qputenv(qPrintable(name), before[name]);
        });
        const QString asked = empty.filePath(u"chiesto"_s);
        if (setup == u"no opener") {
            qputenv("PATH", empty.path().toLocal8Bit());
        } else if (setup.startsWith(u"opener says ")) {
            QFile opener(empty.filePath(u"xdg-open"_s));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            // The script writes the link it was given to a file and ends with the last word of the
            // setup: "opener says 3" gives exit 3.
            opener.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + asked.toLocal8Bit() + "'\nexit "
                         + setup.section(u' ', 2).toLatin1() + "\n");
            opener.close();
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // The script's folder comes first, so it is found ahead of an installed xdg-open.
            qputenv("PATH", empty.path().toLocal8Bit() + ":/usr/bin:/bin");
        } else if (setup == u"bare desktop") {
            // A desktop where nothing is set up: xdg-open finds no program for anything.
            if (QStandardPaths::findExecutable(u"xdg-open"_s).isEmpty())
                QSKIP("xdg-open (xdg-utils) is not installed");
            const QStringList browsers = {u"www-browser"_s, u"links2"_s, u"elinks"_s,
                                          u"links"_s,       u"lynx"_s,   u"w3m"_s};
            for (const QString &b : browsers)
                if (!QStandardPaths::findExecutable(b).isEmpty())
                    QSKIP("a text browser is installed: xdg-open would start it");
            for (const QString &name : saved.mid(1))
                qunsetenv(qPrintable(name));
            // Pointed at the empty folder and not just unset, because an unset one falls back to
            // the standard directories, where installed programs could be found.
            for (const char *name :
                 {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
                qputenv(name, empty.path().toLocal8Bit());
        }
        // From here the history holds only what the button brings, which lets the end of the test
        // ask for exactly one message.
        win.w->mymsg().clearHistory();
        if (button == u"manual") {
            win.press(5);
        } else if (button == u"web") {
            win.w->logo()->button(0)->click();
        } else {
            const bool mail = button == u"mail";
            auto *edit = win.w->findChild<QLineEdit *>(mail ? u"DBEdit8"_s : u"DBEdit5"_s);
            edit->setText(mail ? u"info@esempio.it"_s : u"0521 123456"_s);
            auto *link =
                edit->findChild<QAction *>(mail ? u"DBEdit8_scrivi"_s : u"DBEdit5_chiama"_s);
            // The link sits inside the edit box as an action and has to be visible now that the
            // box has a text.
            QVERIFY(link && link->isVisible());
            link->trigger();
        }
        if (message.isEmpty()) {
            // Opened: the link as dialled, and nothing to say.
            // The opener's shell creates the file before it writes the link into it.
            const auto dialled = [&] {
                QFile link(asked);
                return link.open(QIODevice::ReadOnly) ? link.readAll() : QByteArray();
            };
            // The space in the typed number is gone: 0521 123456 is dialled as 0521123456.
            QTRY_COMPARE_WITH_TIMEOUT(dialled(), QByteArray("tel:0521123456"), 30000);
            // Time for a message the opener's status would bring.
            QTest::qWait(200);
            QVERIFY(win.w->mymsg().history().isEmpty());
            return;
        }
        // The opener is a separate program, so its answer comes some time after the click.
        QTRY_VERIFY_WITH_TIMEOUT(!win.w->mymsg().history().isEmpty(), 10000);
        QVERIFY2(win.w->mymsg().lastText().contains(message),
                 qPrintable(win.w->mymsg().lastText()));
        QVERIFY(win.w->mymsg().lastText().startsWith(u"   "_s));
        QCOMPARE(win.w->mymsg().history().size(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
