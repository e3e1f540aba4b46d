// The program without a mouse, for a screen reader, and on small or high-density screens:
// a whole session driven by keys, the accessibility tree of every window, and the placement
// of the windows on the screen the test runs on (see the CMake file for the screens).

#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/pass2.h"
#include "archive/archive.h"
#include "cards/cardpage.h"
#include "cards/configpage.h"
#include "cards/listpage.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbdateedit.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/dbnavigator.h"
#include "platform/ui/buttonpanel.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/screenfit.h"
#include "printing/frm_stampa.h"
#include "tests/support/testarchive.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

struct Window
{
    TestFolder folder;
    QStringList asked;
    std::unique_ptr<app::Tfrm_main> w;

    explicit Window(int cards = 5) : folder(cards)
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        w = std::make_unique<app::Tfrm_main>(options);
        w->mymsg().setAutoReply([this](const QString &text, ui::MessageBox::Kind) {
            asked << text;
            return int(ui::MessageBox::Yes);
        });
        QDir::setCurrent(previous);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    db::Table &cards() { return w->archive().cards(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
    // Tab until the focus is on widget; false when a whole round did not reach it.
    bool tabTo(QWidget *widget)
    {
        for (int i = 0; i < 80 && QApplication::focusWidget() != widget; ++i)
            key(Qt::Key_Tab);
        return QApplication::focusWidget() == widget;
    }
};

bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::PageTab:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

bool labelledBy(QAccessibleInterface *a)
{
    for (const auto &r : a->relations(QAccessible::Label))
        if (r.first && !r.first->text(QAccessible::Name).trimmed().isEmpty())
            return true;
    return false;
}

QString labelOf(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    for (const auto &r : a->relations(QAccessible::Label))
        if (r.first)
            return r.first->text(QAccessible::Name);
    return a->text(QAccessible::Name);
}

// Every visible interactive element under root that has no name, as "role objectName".
QStringList unnamed(QWidget *root)
{
    QStringList out;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *a,
                                                                int depth) {
        if (!a || !a->isValid() || depth > 40)
            return;
        if (a->state().invisible)
            return;
        // A combo box's name is its current value on this desktop; readers take its label
        // from the label relation, so a combo needs one.
        const bool named = a->role() == QAccessible::ComboBox
                               ? labelledBy(a)
                               : !a->text(QAccessible::Name).trimmed().isEmpty() || labelledBy(a);
        if (interactive(a->role()) && !named) {
            const QObject *o = a->object();
            out << u"%1 %2"_s.arg(int(a->role())).arg(o ? o->objectName() : u"?"_s);
        }
        // Rows and cells of a table are its own; its name is what a reader announces.
        if (a->role() == QAccessible::Table || a->role() == QAccessible::List)
            return;
        for (int i = 0; i < a->childCount(); ++i)
            walk(a->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return out;
}

} // namespace

class TestAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void aWholeSessionWithKeysOnly()
    {
        Window win(8);
        db::Table &t = win.cards();
        // To the list and its search box.
        win.key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_lista());
        QCOMPARE(QApplication::focusWidget(), win.w->listPage()->cerca());
        const QString name = t.textAt(3, card::Cognome_Nome);
        QTest::keyClicks(win.w->listPage()->cerca(), name);
        QTRY_COMPARE(t.recordCount(), 1);
        // The found card on the card page, edited, saved.
        win.key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_scheda());
        win.key(Qt::Key_F2);
        QVERIFY(t.isEditing());
        auto *fax = win.w->cardPage()->findChild<QLineEdit *>(u"DBEdit6"_s);
        QVERIFY(win.tabTo(fax));
        QTest::keyClicks(fax, u"0521 999888"_s);
        win.key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!t.isEditing());
        QCOMPARE(win.folder.scalar(u"SELECT Fax FROM Anagrafica WHERE Cognome_Nome = '%1'"_s.arg(
                     QString(name).replace(u'\'', u"''"_s))),
                 u"0521 999888"_s);
        // A key whose button is disabled does nothing: no save in browse state.
        win.key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!t.isEditing());
        // The whole list again, to the next card and back.
        win.key(Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(win.w->listPage()->cerca(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(win.w->listPage()->cerca(), Qt::Key_Backspace);
        QTRY_COMPARE(t.recordCount(), 8);
        win.key(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(t.recNo(), 0);
        win.key(Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(t.recNo(), 1);
        win.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(t.recNo(), 7);
        // Delete, with the program's own question.
        win.key(Qt::Key_1, Qt::ControlModifier);
        win.key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(win.asked.size(), 1);
        QCOMPARE(t.recordCount(), 7);
        // Insert, type, cancel with Esc.
        win.key(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(t.isEditing());
        win.key(Qt::Key_Escape);
        QVERIFY(!t.isEditing());
        QCOMPARE(t.recordCount(), 7);
        // The print selection, closed with Esc.
        bool opened = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget *dialog = QApplication::activeModalWidget()) {
                opened = dialog->objectName() == u"frm_stampa";
                QTest::keyClick(dialog, Qt::Key_Escape);
                if (dialog->isVisible())
                    dialog->close();
                poll.stop();
            }
        });
        poll.start();
        Tfrm_stampa dialog(win.w->archive(), win.w.get());
        win.w->setPrintDialog(&dialog);
        win.key(Qt::Key_P, Qt::ControlModifier);
        QVERIFY(opened);
    }

    void tabReachesTheToolbarTheFieldsTheGridAndTheNavigator()
    {
        Window win;
        // At start the keys go to the first field of the card.
        QCOMPARE(QApplication::focusWidget(),
                 win.w->cardPage()->findChild<QWidget *>(u"DBEdit2"_s));
        win.key(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_config());
        win.w->toolbar()->button(0)->click();
        QVERIFY(win.tabTo(win.w->toolbar()->button(2)));
        QVERIFY(win.tabTo(win.w->cardPage()->findChild<QWidget *>(u"DBMemo6"_s)));
        QVERIFY(win.tabTo(win.w->nav_anagrafica()->button(dbw::DBNavigator::Next)));
        // A click on a toolbar button leaves the focus where it was.
        auto *name = win.w->cardPage()->findChild<QLineEdit *>(u"DBEdit2"_s);
        QVERIFY(win.tabTo(name));
        QTest::mouseClick(win.w->toolbar()->button(1), Qt::LeftButton);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_lista());
        QVERIFY(win.tabTo(win.w->listPage()->findChild<QWidget *>(u"grid_anagrafica"_s)));
    }

    void tooltipsNameTheKeys()
    {
        Window win;
        QVERIFY(win.w->toolbar()->button(2)->toolTip().startsWith(u"Stampa elenchi ("_s));
        QCOMPARE(win.w->toolbar()->hint(2), u"Stampa elenchi"_s);
        QToolButton *next = win.w->nav_anagrafica()->button(dbw::DBNavigator::Next);
        QVERIFY2(next->toolTip().startsWith(u"Successivo ("_s), qPrintable(next->toolTip()));
    }

    void everyControlHasAName()
    {
        Window win;
        for (QWidget *page : {win.w->tb_scheda(), win.w->tb_lista(), win.w->tb_config()}) {
            win.w->showPage(page);
            QVERIFY2(unnamed(win.w.get()).isEmpty(),
                     qPrintable(unnamed(win.w.get()).join(u", "_s)));
        }
        auto *tabs = win.w->configPage()->findChild<QTabWidget *>(u"PageControl2"_s);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QVERIFY2(unnamed(win.w.get()).isEmpty(),
                     qPrintable(unnamed(win.w.get()).join(u", "_s)));
        }
        Tfrm_stampa stampa(win.w->archive(), win.w.get());
        stampa.show();
        app::Tfrm_pass pass(win.w.get());
        pass.show();
        app::Tfrm_pass2 pass2(win.w.get());
        pass2.show();
        for (QWidget *dialog : std::initializer_list<QWidget *>{&stampa, &pass, &pass2})
            QVERIFY2(unnamed(dialog).isEmpty(),
                     qPrintable(dialog->objectName() + u": "_s + unnamed(dialog).join(u", "_s)));
        // The label is the field's name, not the combo's current value.
        auto *zona = win.w->cardPage()->findChild<QWidget *>(u"RxDBLookupCombo3"_s);
        QCOMPARE(labelOf(zona), u"Zona"_s);
        QCOMPARE(labelOf(win.w->cardPage()->findChild<QWidget *>(u"DBEdit6"_s)), u"Fax"_s);
        QCOMPARE(labelOf(stampa.sel_zona()), u"Zona"_s);
    }

    // The keys a user expects of a date box, the card list and a category grid; the card
    // page's scroll area is no Tab stop of its own.
    void keysOfDatesListsAndGrids()
    {
        Window win(4);
        db::Table &t = win.cards();
        // Alt+Down and F4 open the calendar; its button is reached by Tab.
        auto *date = win.w->cardPage()->findChild<dbw::DBDateEdit *>(u"DBDateEdit1"_s);
        win.key(Qt::Key_F2);
        QVERIFY(win.tabTo(date->lineEdit()));
        QTest::keyClick(date->lineEdit(), Qt::Key_Down, Qt::AltModifier);
        QVERIFY(date->isCalendarVisible());
        date->hideCalendar();
        date->lineEdit()->setFocus();
        QTRY_VERIFY(date->lineEdit()->hasFocus());
        QTest::keyClick(date->lineEdit(), Qt::Key_F4);
        QVERIFY(date->isCalendarVisible());
        date->hideCalendar();
        date->lineEdit()->setFocus();
        QTRY_VERIFY(date->lineEdit()->hasFocus());
        win.key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), date->dropButton());
        win.key(Qt::Key_Escape);
        QVERIFY(!t.isEditing());
        // Tab goes from the phone number to its call button, then on to the fax.
        auto *phone = win.w->cardPage()->findChild<QLineEdit *>(u"DBEdit5"_s);
        phone->setFocus();
        QTRY_VERIFY(phone->hasFocus());
        win.key(Qt::Key_Tab);
        QVERIFY(qobject_cast<QToolButton *>(QApplication::focusWidget()));
        QCOMPARE(QApplication::focusWidget()->parentWidget(), phone);
        win.key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(),
                 win.w->cardPage()->findChild<QWidget *>(u"DBEdit6"_s));
        // A whole round of Tab on the card page never stops on the scroll area.
        auto *scroll = win.w->findChild<QScrollArea *>(u"scroll_scheda"_s);
        win.key(Qt::Key_1, Qt::ControlModifier);
        for (int i = 0; i < 40; ++i) {
            QVERIFY(QApplication::focusWidget() != scroll);
            win.key(Qt::Key_Tab);
        }
        // Enter on a row of the list opens its card.
        win.key(Qt::Key_2, Qt::ControlModifier);
        auto *grid = win.w->listPage()->findChild<dbw::DBGrid *>(u"grid_anagrafica"_s);
        QVERIFY(win.tabTo(grid));
        win.key(Qt::Key_Down);
        QCOMPARE(t.recNo(), 1);
        win.key(Qt::Key_Return);
        QCOMPARE(win.w->PageControl1()->currentWidget(), win.w->tb_scheda());
        QCOMPARE(t.recNo(), 1);

        // A category grid: F2 opens the cell with its text, the caret at its end.
        win.key(Qt::Key_3, Qt::ControlModifier);
        db::Table &kinds = win.w->archive().category(archive::Category::Tipologia);
        auto *categories = win.w->configPage()->findChild<dbw::DBGrid *>(u"grid_tipologia"_s);
        QVERIFY(win.tabTo(categories));
        categories->setCurrentIndex(categories->model()->index(0, 1));
        const QString before = kinds.textAt(0, archive::categoryField::Valore);
        win.key(Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(categories->cellEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), before);
        QCOMPARE(editor->cursorPosition(), before.size());
        QVERIFY(!editor->hasSelectedText());
        QTest::keyClicks(editor, u"i"_s);
        QCOMPARE(editor->text(), before + u"i"_s);
        QTest::keyClick(editor, Qt::Key_Escape);
        win.key(Qt::Key_Escape);
        QVERIFY(!kinds.isEditing());
        // Ins: the new row's text cell takes what is typed, also from the navigator.
        for (QWidget *from : std::initializer_list<QWidget *>{
                 categories, win.w->configPage()
                                 ->findChild<QWidget *>(u"nav_tipologia"_s)
                                 ->findChild<QWidget *>(u"nav_next"_s)}) {
            from->setFocus();
            QTRY_VERIFY(from->hasFocus());
            win.key(Qt::Key_Insert);
            QCOMPARE(kinds.state(), db::TableState::Insert);
            QCOMPARE(QApplication::focusWidget(), categories);
            QCOMPARE(categories->currentIndex().column(), 1);
            QTest::keyClicks(categories, u"Nuova"_s);
            QVERIFY(categories->cellEditor());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            win.key(Qt::Key_Escape);
            QVERIFY(!kinds.isEditing());
        }
    }

    // A memo shows that it has the focus, as a line edit does.
    void aMemoShowsItsFocus()
    {
        Window win;
        auto *memo = win.w->cardPage()->findChild<QWidget *>(u"DBMemo1"_s);
        auto *name = win.w->cardPage()->findChild<QWidget *>(u"DBEdit2"_s);
        name->setFocus();
        QTRY_VERIFY(name->hasFocus());
        const QImage without = memo->grab().toImage();
        memo->setFocus();
        QTRY_VERIFY(memo->hasFocus());
        const QImage with = memo->grab().toImage();
        const QColor highlight = memo->palette().color(QPalette::Highlight);
        QCOMPARE(with.pixelColor(0, memo->height() / 2), highlight);
        QVERIFY(without.pixelColor(0, memo->height() / 2) != highlight);
    }

    // What a screen reader is told: combos by their label, the dates of the card with their
    // captions, the message box as an alert, the navigator's keys in words (the focus events
    // are checked over AT-SPI, see atspi_tree.py).
    void aScreenReaderIsToldTheRightThings()
    {
        Window win(6);
        const auto name = [](QWidget *w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        };
        const auto value = [](QWidget *w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
        };
        auto *tipologia = win.w->cardPage()->findChild<QComboBox *>(u"RxDBLookupCombo1"_s);
        QCOMPARE(name(tipologia), u"Tipologia"_s);
        QCOMPARE(value(tipologia), tipologia->currentText());
        QVERIFY(!tipologia->currentText().isEmpty());
        Tfrm_stampa stampa(win.w->archive(), win.w.get());
        stampa.show();
        QCOMPARE(name(stampa.sel_contatto()), u"Contatto"_s);
        QCOMPARE(value(stampa.sel_contatto()), u"Tutti"_s);
        stampa.hide();
        auto *created = win.w->cardPage()->findChild<QLabel *>(u"DBText1"_s);
        QAccessibleInterface *createdA = QAccessible::queryAccessibleInterface(created);
        QCOMPARE(createdA->text(QAccessible::Name), u"Scheda creata il"_s);
        QVERIFY(!created->text().isEmpty());
        QCOMPARE(createdA->text(QAccessible::Value), created->text());
        QVERIFY(createdA->textInterface());
        QCOMPARE(createdA->textInterface()->text(0, 100), created->text());
        QToolButton *first = win.w->nav_anagrafica()->button(dbw::DBNavigator::First);
        QVERIFY2(first->toolTip().contains(u"Ctrl+Inizio"_s), qPrintable(first->toolTip()));
        auto *cerca = win.w->listPage()->cerca();
        for (QToolButton *b : cerca->findChildren<QToolButton *>())
            QCOMPARE(name(b), u"Cancella la ricerca"_s);
        auto *phone = win.w->cardPage()->findChild<QLineEdit *>(u"DBEdit5"_s);
        for (QToolButton *b : phone->findChildren<QToolButton *>())
            QCOMPARE(b->focusPolicy(), Qt::TabFocus);
        // The message box, as a reader meets it.
        win.w->mymsg().setAutoReply({});
        QString role, title;
        QTimer::singleShot(0, win.w.get(), [&] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box);
                role = QString::number(int(a->role()));
                title = a->text(QAccessible::Description);
                box->close();
            }
        });
        win.w->mymsg().showWarning(u"   Prova.   "_s);
        QCOMPARE(role, QString::number(int(QAccessible::AlertMessage)));
        QCOMPARE(title, u"Prova."_s);
        win.w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.w.get()));
    }

    void fitInsideMovesAndShrinksOnlyWhatDoesNotFit_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        const QRect designed(266, 189, 627, 610);
        QTest::newRow("fits: unchanged") << designed << QRect(0, 0, 1920, 1040) << designed;
        QTest::newRow("below the edge: moved up")
            << designed << QRect(0, 0, 1366, 728) << QRect(266, 114, 627, 610);
        QTest::newRow("taller than the screen: shrunk")
            << designed << QRect(0, 0, 960, 510) << QRect(266, 28, 627, 478);
        QTest::newRow("off to the right")
            << QRect(1500, 100, 627, 610) << QRect(0, 0, 1280, 720) << QRect(649, 100, 627, 610);
        QTest::newRow("on a screen left of the first")
            << QRect(-1000, 50, 627, 610) << QRect(-1280, 0, 1280, 1024)
            << QRect(-1000, 50, 627, 610);
        QTest::newRow("panel at the top")
            << QRect(266, 10, 627, 610) << QRect(0, 32, 1920, 1048) << QRect(266, 60, 627, 610);
    }
    void fitInsideMovesAndShrinksOnlyWhatDoesNotFit()
    {
        QFETCH(QRect, window);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        // A title bar of 24 and borders of 4, as a window manager draws them.
        QCOMPARE(ui::fitInside(window, QMargins(4, 28, 4, 4), available, QSize(300, 200)), fitted);
    }

    // Run on several screens (see CMakeLists.txt): the designed window and every dialog lie
    // wholly on the screen, and the card page can be scrolled to its last field.
    void windowsLieOnTheScreen()
    {
        Window win;
        const QRect available = win.w->screen()->availableGeometry();
        QVERIFY2(available.contains(win.w->frameGeometry()),
                 qPrintable(u"%1 in %2"_s.arg(QVariant(win.w->frameGeometry()).toString(),
                                              QVariant(available).toString())));
        auto *scroll = win.w->findChild<QScrollArea *>(u"scroll_scheda"_s);
        QVERIFY(scroll);
        QWidget *last = win.w->cardPage()->findChild<QWidget *>(u"DBMemo6"_s);
        // Only as much scrolling as the screen needs: never sideways.
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        scroll->ensureWidgetVisible(last);
        const QRect inViewport(last->mapTo(scroll->viewport(), QPoint()), last->size());
        QVERIFY(scroll->viewport()->rect().intersects(inViewport));
        Tfrm_stampa stampa(win.w->archive(), win.w.get());
        stampa.show();
        QVERIFY(available.contains(stampa.geometry()));
    }

    // Escape in a category box of the card empties that field: the navigator's Escape
    // (cancel the edit) does not take the key from it.
    void escapeInACategoryBoxEmptiesItsField()
    {
        Window win;
        db::Table &t = win.cards();
        QVERIFY(!t.isNull(archive::card::Tipologia));
        auto *combo = win.w->cardPage()->findChild<QComboBox *>(u"RxDBLookupCombo1"_s);
        QVERIFY(combo);
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        QTest::keyClick(combo, Qt::Key_Escape);
        QVERIFY(t.isNull(archive::card::Tipologia));
        QCOMPARE(t.state(), db::TableState::Edit);
        // Once more while editing: the field stays empty and the edit goes on.
        QTest::keyClick(combo, Qt::Key_Escape);
        QCOMPARE(t.state(), db::TableState::Edit);
    }

    void sortedTitleStaysReadableUnderADarkPalette()
    {
        QPalette dark;
        dark.setColor(QPalette::Button, QColor(45, 45, 45));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark);
        Window win;
        win.w->showPage(win.w->tb_lista());
        QWidget *grid = win.w->listPage()->findChild<QWidget *>(u"grid_anagrafica"_s);
        const QImage shot = grid->grab().toImage();
        QApplication::setPalette(before);
        // The first title (the sorted one) is light grey; its text must be dark.
        int darkPixels = 0;
        for (int y = 2; y < 16; ++y)
            for (int x = 4; x < 80; ++x)
                darkPixels += qGray(shot.pixel(x, y)) < 90;
        QVERIFY2(darkPixels > 20, "the sorted column's title has no dark text");
    }
};

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
