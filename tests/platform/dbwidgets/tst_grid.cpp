/*
 * Drives a database grid and its table model with synthetic mouse and key events and compares what
 * the grid shows with the state of the table behind it. Input goes through the focused widget or a
 * viewport, the grid turns it into cursor moves, edits, inserts and deletes on the table, and the
 * checks read back the table's state, its records, the collected errors and sometimes the database
 * itself through SQL. Every test builds its own fixture, so no rows carry over from one to the
 * next. Tests that use keys need an active window first.
 */
#include "fixture.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/griddelegate.h"
#include "platform/dbwidgets/tablemodel.h"
#include "platform/dbwidgets/titleheader.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace card = testschema::card;
namespace cat = testschema::categoryField;

namespace {

// A shown, active window with a grid and another control to move the focus to.
struct GridWindow
{
    // Declared before the window so that it is destroyed after it: the grid is a child of w and
    // points at data sources that live in the fixture, which must outlive it.
    Fixture f;
    QWidget w;
    QLineEdit *other = new QLineEdit(&w);
    dbw::DBGrid *grid = new dbw::DBGrid(&w);

    // category: an editable grid over Tipologia; otherwise a read-only grid over the cards.
    GridWindow(bool category, int cards = 20) : f(cards)
    {
        auto *layout = new QVBoxLayout(&w);
        layout->addWidget(grid);
        layout->addWidget(other);
        if (category) {
            grid->setColumns({{cat::Ordine, u"Ordine"_s, 60}, {cat::Valore, u"Tipologia"_s, 186}});
            grid->setDataSource(&f.tipologia);
            grid->setAlternatingRows(false);
        } else {
            grid->setColumns({{card::Cognome_Nome, u"Cognome Nome"_s, 100},
                              {card::Indirizzo, u"Indirizzo"_s, 100},
                              {card::Citta, u"Città"_s, 100},
                              {card::Note, u"Note"_s, 100}});
            grid->setDataSource(&f.cards);
            grid->setReadOnly(true);
        }
        // Four card columns of 100 px fit side by side in this width, while sixty rows of 17 px
        // (1020 px) do not fit in the height, so tests with many cards have something to scroll.
        w.resize(500, 300);
    }
    // Returns false when the window does not become active or the grid does not get the focus.
    // Callers verify the result before going on, because type() and key() send to whichever widget
    // has the focus.
    bool show()
    {
        w.show();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            return false;
        grid->setFocus();
        return grid->hasFocus();
    }
    db::Table &t() { return *grid->tableModel()->table(); }
    // The point is in viewport coordinates, as visualRect() gives them, so mouse events built from
    // it must be sent to the grid's viewport and not to the grid.
    QPoint cellCenter(int row, int column) const
    {
        return grid->visualRect(grid->tableModel()->index(row, column)).center();
    }
    // Takes a place on the screen, counted from the left, and not a logical section. The header
    // maps one to the other, so the point stays right after columns have been moved. Events built
    // from it belong to the header's viewport.
    QPoint titleCenter(int position) const
    {
        QHeaderView *h = grid->horizontalHeader();
        const int logical = h->logicalIndex(position);
        return QPoint(h->sectionViewportPosition(logical) + h->sectionSize(logical) / 2,
                      h->height() / 2);
    }
    // Keys go where a user's would: to the widget with the focus.
    static void type(const QString &text)
    {
        // The focus widget is looked up again for each letter: the first letter may open a cell
        // editor that takes the focus, and the rest must go there. toLatin1() limits the text to
        // Latin-1 characters.
        for (QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    static void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
    }
};

} // namespace

class TestGrid : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the date and time formats for the whole run, since the model test compares formatted
    // texts such as 06/05/2024 08:30:00.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    // The model stays consistent with the table through every kind of change.
    void modelTester()
    {
        Fixture f(30);
        db::Table &t = f.t();
        dbw::TableModel model(&t);
        model.setColumns({{card::Cognome_Nome, {}, 100},
                          {card::Note, {}, 100},
                          {card::Primo_contatto, {}, 100},
                          {card::Stampa, {}, 50}});
        // Stays attached to the model until the function ends and checks it at each change the
        // model announces. A wrong begin/end pair or a stale index is reported as a failure of
        // this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Compares the row count first and then the name in each row, so a row shown in the wrong
        // place is found even when the count is right. A failed comparison returns from the lambda
        // only, but still marks the test as failed.
        auto sameAsTable = [&] {
            QCOMPARE(model.rowCount(), t.recordCount());
            for (int r = 0; r < t.recordCount(); ++r)
                QCOMPARE(model.index(r, 0).data().toString(), t.textAt(r, card::Cognome_Nome));
        };
        // The insert starts in the middle of the rows, where the model has to shift those below;
        // the one after last() covers the end of the table. Each is also cancelled, so the added
        // row must disappear again.
        t.moveTo(10);
        t.insert();
        sameAsTable();
        t.cancel();
        sameAsTable();
        t.insert();
        t.setValue(card::Cognome_Nome, u"Aaa Nuovo"_s);
        t.post();
        sameAsTable();
        t.last();
        t.insert();
        t.cancel();
        sameAsTable();
        t.edit();
        t.setValue(card::Cognome_Nome, u"Zzz Cambiato"_s);
        t.post();
        sameAsTable();
        // Sorting changes the order and not the number of rows, so only the comparison of the
        // names row by row can show whether the model followed.
        t.setSortedBy({u"Citta"_s});
        t.applySort();
        sameAsTable();
        t.moveTo(3);
        t.remove();
        sameAsTable();
        // The match is case-sensitive: a name like "Aaa Nuovo" passes by its second letter, not by
        // its capital.
        t.filterRecord = [](const db::Record &r) {
            return r.text(card::Cognome_Nome).contains(u'a');
        };
        t.setFiltered(true);
        t.first();
        sameAsTable();
        t.refresh();
        sameAsTable();
        // The model stays attached to the closed table. It must report no rows meanwhile and fill
        // again on open() without its columns being set a second time.
        t.close();
        QCOMPARE(model.rowCount(), 0);
        t.open();
        sameAsTable();
        QVERIFY(f.errors.isEmpty());
    }

    void modelShowsMemosOnOneLineAndDatesThroughTheFormat()
    {
        Fixture f(3);
        db::Table &t = f.t();
        t.edit();
        t.setValue(card::Note, u"prima\nseconda\r\nterza"_s);
        t.setValue(card::Primo_contatto, QDateTime(QDate(2024, 5, 6), QTime(8, 30)));
        // Midnight stands for a date without a time: this value is expected as 07/05/2024 alone,
        // while the 8:30 one above keeps its time part.
        t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2024, 5, 7), QTime(0, 0)));
        t.post();
        dbw::TableModel model(&t);
        model.setColumns({{card::Note, {}, 100},
                          {card::Primo_contatto, {}, 100},
                          {card::Prossimo_appuntamento, u"Prossimo"_s, 100}});
        // Asked of the table after the post, so the checks look at the edited record wherever the
        // cursor has it now.
        const int r = t.recNo();
        // Both kinds of line break, "\n" and "\r\n", turn into a single space, so the pair leaves
        // no double gap between "seconda" and "terza".
        QCOMPARE(model.index(r, 0).data().toString(), u"prima seconda terza"_s);
        QCOMPARE(model.index(r, 1).data().toString(), u"06/05/2024 08:30:00"_s);
        QCOMPARE(model.index(r, 2).data().toString(), u"07/05/2024"_s);
        // An empty title in the column falls back to the name of the field; a title that was given
        // replaces it.
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"Primo_contatto"_s);
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), u"Prossimo"_s);
    }

    void titleClickAndRightDragMove()
    {
        GridWindow g(false);
        QVERIFY(g.show());
        QSignalSpy clicks(g.grid, &dbw::DBGrid::titleClicked);
        QWidget *titles = g.grid->horizontalHeader()->viewport();

        QTest::mouseClick(titles, Qt::LeftButton, {}, g.titleCenter(1));
        QCOMPARE(clicks.size(), 1);
        // The signal carries the position of the title and then the field shown there.
        QCOMPARE(clicks.at(0), (QVariantList{1, int(card::Indirizzo)}));

        // A left drag over the titles moves nothing.
        QTest::mousePress(titles, Qt::LeftButton, {}, g.titleCenter(0));
        // The first move takes the pointer well away from the press, the second to 20 px right of
        // the third title's centre, in its right half. The right drag below follows the same path,
        // so the button is the only difference between them.
        QTest::mouseMove(titles, g.titleCenter(1));
        QTest::mouseMove(titles, g.titleCenter(2) + QPoint(20, 0));
        QTest::mouseRelease(titles, Qt::LeftButton, {}, g.titleCenter(2) + QPoint(20, 0));
        QCOMPARE(g.grid->fieldAt(0), int(card::Cognome_Nome));

        // A right drag moves the column, with its title colour, and is no click.
        g.grid->setTitleColor(0, QColor(192, 192, 192));
        // Forgets the earlier left click, so that the count of zero below speaks of the right drag
        // alone.
        clicks.clear();
        QTest::mousePress(titles, Qt::RightButton, {}, g.titleCenter(0));
        // A real X server's press is followed by a context-menu request.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, g.titleCenter(0),
                               titles->mapToGlobal(g.titleCenter(0)));
        // Sent between the press and the moves, where the request would arrive in use. The drag
        // must survive it and still move the column.
        QApplication::sendEvent(titles, &menu);
        QTest::mouseMove(titles, g.titleCenter(1));
        QTest::mouseMove(titles, g.titleCenter(2) + QPoint(20, 0));
        QTest::mouseRelease(titles, Qt::RightButton, {}, g.titleCenter(2) + QPoint(20, 0));
        QCOMPARE(clicks.size(), 0);
        // Dropping the first column past the centre of the third turns Cognome Nome, Indirizzo,
        // Citta into Indirizzo, Citta, Cognome Nome.
        QCOMPARE(g.grid->fieldAt(0), int(card::Indirizzo));
        QCOMPARE(g.grid->fieldAt(1), int(card::Citta));
        QCOMPARE(g.grid->fieldAt(2), int(card::Cognome_Nome));
        // The colour was set for position 0 and has travelled with its column to position 2. The
        // column now in first place shows the ordinary button colour.
        QCOMPARE(g.grid->titleColor(2), QColor(192, 192, 192));
        QCOMPARE(g.grid->titleColor(0), g.grid->palette().color(QPalette::Button));
        // The layout read back from the grid must list the columns in their new order with their
        // titles, not as they were passed to setColumns().
        const QVector<dbw::Column> layout = g.grid->columns();
        QCOMPARE(layout.at(2).field, int(card::Cognome_Nome));
        QCOMPARE(layout.at(2).title, u"Cognome Nome"_s);

        // A right click without a drag is no title click either.
        QTest::mouseClick(titles, Qt::RightButton, {}, g.titleCenter(1));
        QCOMPARE(clicks.size(), 0);
        // After the move a left click reports the new position, 2, together with the field that
        // was dragged there.
        QTest::mouseClick(titles, Qt::LeftButton, {}, g.titleCenter(2));
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.at(0), (QVariantList{2, int(card::Cognome_Nome)}));
    }

    // Letters typed into the read-only list move nothing: the search box is the way to find.
    // The designed 17 px rows hold the usual font; a larger one gets rows it fits in, and a
    // smaller one again the designed height.
    void rowsGrowWithALargeFontOnly()
    {
        GridWindow g(false);
        // Sizes are set in pixels so that the result does not depend on the screen's resolution:
        // 11 px fits the designed row, 28 px cannot.
        QFont small = g.grid->font();
        small.setPixelSize(11);
        g.grid->setFont(small);
        QCOMPARE(g.grid->defaultRowHeight(), 17);
        QFont large = small;
        large.setPixelSize(28);
        g.grid->setFont(large);
        QVERIFY2(g.grid->defaultRowHeight() > QFontMetrics(large).height(),
                 qPrintable(QString::number(g.grid->defaultRowHeight())));
        QVERIFY(g.show());
        // Checks a real row as well as the default height, since the rows laid out in the shown
        // grid have to take the larger size too.
        QVERIFY(g.grid->rowHeight(0) > QFontMetrics(large).height());
        g.grid->setFont(small);
        QCOMPARE(g.grid->defaultRowHeight(), 17);
    }

    void typedLettersDoNotJumpToARow()
    {
        GridWindow g(false, 20);
        QVERIFY(g.show());
        db::Table &t = g.t();
        t.moveTo(2);
        int other = -1;
        // Finds the first row whose name begins with another letter than row 2. Item views by
        // default jump to a row matching the typed letters, and with such a row the jump would be
        // seen as a change of the cursor.
        for (int r = 0; r < t.recordCount() && other < 0; ++r)
            if (t.textAt(r, card::Cognome_Nome).at(0) != t.textAt(2, card::Cognome_Nome).at(0))
                other = r;
        QVERIFY(other >= 0);
        GridWindow::type(t.textAt(other, card::Cognome_Nome).left(3));
        QCOMPARE(t.recNo(), 2);
        QCOMPARE(g.grid->currentIndex().row(), 2);
    }

    void currentRowFollowsTheCursorBothWays()
    {
        GridWindow g(false, 60);
        QVERIFY(g.show());
        db::Table &t = g.t();
        QCOMPARE(g.grid->currentIndex().row(), 0);
        t.moveTo(7);
        QCOMPARE(g.grid->currentIndex().row(), 7);
        t.last();
        QCOMPARE(g.grid->currentIndex().row(), 59);
        // With sixty rows the last one starts out below the visible part, so this holds only if
        // moving the table's cursor has also scrolled the grid.
        QVERIFY(g.grid->viewport()->rect().contains(g.cellCenter(59, 0)));
        t.first();
        QCOMPARE(g.grid->currentIndex().row(), 0);

        // The other direction: the click must move the table's cursor to row 3 and keep the
        // clicked column, 1, as the current one.
        QTest::mouseClick(g.grid->viewport(), Qt::LeftButton, {}, g.cellCenter(3, 1));
        QCOMPARE(t.recNo(), 3);
        QCOMPARE(g.grid->currentIndex(), g.grid->tableModel()->index(3, 1));
        QTest::keyClick(g.grid, Qt::Key_Down);
        QCOMPARE(t.recNo(), 4);
        // The indicator column moves the cursor too.
        QHeaderView *indicator = g.grid->verticalHeader();
        // Aims 5 px below the top edge of row 6, inside the row, at half the width of the
        // indicator column.
        QTest::mouseClick(
            indicator->viewport(), Qt::LeftButton, {},
            QPoint(indicator->width() / 2, indicator->sectionViewportPosition(6) + 5));
        QCOMPARE(t.recNo(), 6);

        QSignalSpy dbl(g.grid, &dbw::DBGrid::dblClicked);
        QTest::mouseDClick(g.grid->viewport(), Qt::LeftButton, {}, g.cellCenter(2, 0));
        QCOMPARE(dbl.size(), 1);
        QCOMPARE(t.recNo(), 2);
        QCOMPARE(t.state(), db::TableState::Browse); // read-only: no editor
        QVERIFY(!g.grid->cellEditor());
    }

    // Rows alternate by their place on the screen, not by record; the current cell is navy.
    void rowColoursByScreenPosition()
    {
        GridWindow g(false, 60);
        QVERIFY(g.show());
        const QColor button = g.grid->palette().color(QPalette::Button);
        const QColor base = g.grid->palette().color(QPalette::Base);
        QVERIFY(button != base);
        // Paints the viewport anew on each call and reads one point near the cell's top right
        // corner, where the background is less likely to be covered by text than in the middle.
        auto pixel = [&](int row, int column) {
            const QImage image = g.grid->viewport()->grab().toImage();
            const QRect r = g.grid->visualRect(g.grid->tableModel()->index(row, column));
            return QColor(image.pixel(r.right() - 3, r.top() + 1));
        };
        QCOMPARE(pixel(0, 0), dbw::GridDelegate::currentCellColor());
        QCOMPARE(pixel(0, 1), button);
        QCOMPARE(pixel(1, 1), base);
        QCOMPARE(pixel(2, 1), button);
        // Row 1 is now the first on the screen and takes the button colour that row 0 had, and row
        // 2 takes the base colour. Colouring by record number would have left both as they were.
        g.grid->verticalScrollBar()->setValue(1); // one row up
        QCOMPARE(g.grid->rowAt(0), 1);
        QCOMPARE(pixel(1, 1), button);
        QCOMPARE(pixel(2, 1), base);
        g.grid->setAlternatingRows(false);
        QCOMPARE(pixel(1, 1), base);
        QCOMPARE(pixel(2, 1), base);
    }

    // Cell texts are drawn from glyphs kept between paints: the same image each time, and as
    // a grid that had them from the start draws them after a change of font or of a column's
    // width (a text too wide for its cell is cut again).
    void keptGlyphsFollowFontAndWidth()
    {
        // Returns a bool because the test macros leave the enclosing function with a plain return.
        // The cursor goes back to row 0 at the end, so that the compared cell in row 1 is not
        // painted as the current one.
        const auto setUp = [](GridWindow &w) {
            if (!w.show())
                return false;
            w.t().moveTo(1);
            w.t().setValue(card::Note, u"Abcdefghij Klmnopqrst"_s);
            w.t().post();
            w.t().moveTo(0);
            return true;
        };
        const auto cell = [](GridWindow &w) {
            const QImage image = w.grid->viewport()->grab().toImage();
            return image.copy(w.grid->visualRect(w.grid->tableModel()->index(1, 3)));
        };
        GridWindow g(false, 20), other(false, 20);
        QVERIFY(setUp(g));
        const QImage first = cell(g);
        QCOMPARE(cell(g), first);
        // This grid gets the width of 70 before it is first shown, so it has nothing kept from a
        // width of 100. The other grid has already painted the text at 100 and must cut it afresh
        // to give the same image.
        other.grid->horizontalHeader()->resizeSection(3, 70);
        QVERIFY(setUp(other));
        g.grid->horizontalHeader()->resizeSection(3, 70);
        QCOMPARE(cell(g), cell(other));
        // Back at the first width the text must be cut as it was at the beginning, not stay as
        // short as at 70.
        g.grid->horizontalHeader()->resizeSection(3, 100);
        QCOMPARE(cell(g), first);

        QFont big = g.grid->font();
        big.setPointSizeF(big.pointSizeF() * 1.5);
        GridWindow large(false, 20);
        // The font is set before the first paint here, while the other grid changes to it after
        // painting with the smaller one.
        large.grid->setFont(big);
        QVERIFY(setUp(large));
        g.grid->setFont(big);
        QCOMPARE(cell(g), cell(large));
    }

    void cancelOnExitDropsAnUntouchedNewRow_data()
    {
        QTest::addColumn<bool>("category");
        QTest::newRow("editable category grid") << true;
        QTest::newRow("read-only card grid") << false;
    }
    void cancelOnExitDropsAnUntouchedNewRow()
    {
        QFETCH(bool, category);
        GridWindow g(category);
        QVERIFY(g.show());
        db::Table &t = g.t();
        const int rows = t.recordCount();
        QSignalSpy exited(g.grid, &dbw::DBGrid::exited);
        // The Insert key does nothing in a read-only grid, so there the new row is begun through
        // the table itself.
        if (category)
            GridWindow::key(Qt::Key_Insert);
        else
            t.insert();
        QCOMPARE(t.state(), db::TableState::Insert);
        // The new row already counts in the model although nothing has been posted; leaving the
        // grid must take it away again.
        QCOMPARE(g.grid->tableModel()->rowCount(), rows + 1);
        g.other->setFocus();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), rows);
        QCOMPARE(exited.size(), 1);
    }

    void typedCellIsWrittenOnLeaving()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        // The owner posts on leaving, as the category pages do.
        QObject::connect(g.grid, &dbw::DBGrid::exited, g.grid, [&] {
            if (t.isEditing())
                t.post();
        });
        GridWindow::key(Qt::Key_Insert);
        g.grid->setCurrentIndex(g.grid->tableModel()->index(t.recNo(), 1));
        GridWindow::type(u"Grossista"_s);
        QVERIFY(g.grid->cellEditor());
        QVERIFY(t.isNull(cat::Valore)); // written when the cell is left
        g.other->setFocus();
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 6);
        // Asks the database by SQL, which shows that the row was really stored and not just held
        // by the open table.
        QCOMPARE(
            g.f.folder.scalar(u"SELECT COUNT(*) FROM Tipologia WHERE Tipologia = 'Grossista'"_s),
            u"1"_s);
        QVERIFY(g.f.errors.isEmpty());
    }

    // Another tab hides the grid while a cell is being typed: the row is written and the
    // owner's leave handler saves it.
    void switchingTabsWhileTypingSavesTheRow()
    {
        // Declared before the tab widget, so it is destroyed after the grid. addTab() makes the
        // tab widget the owner of the grid, which is therefore not deleted here.
        Fixture f(5);
        QTabWidget tabs;
        auto *grid = new dbw::DBGrid;
        grid->setColumns({{cat::Ordine, u"Ordine"_s, 60}, {cat::Valore, u"Tipologia"_s, 186}});
        grid->setDataSource(&f.tipologia);
        tabs.addTab(grid, u"Tipologia"_s);
        auto *second = new QLineEdit;
        tabs.addTab(second, u"Gruppo"_s);
        db::Table &t = f.tip();
        QObject::connect(grid, &dbw::DBGrid::exited, grid, [&] {
            if (t.isEditing())
                t.post();
        });
        tabs.show();
        tabs.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tabs));
        grid->setFocus();
        t.moveTo(2);
        grid->setCurrentIndex(grid->tableModel()->index(2, 1));
        GridWindow::key(Qt::Key_F2);
        // F2 opens the editor with the cell's present text; selecting it all lets the typed word
        // replace it instead of being added to it.
        auto *editor = qobject_cast<QLineEdit *>(grid->cellEditor());
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, u"Fornitori"_s);
        // No focus call is made here: hiding the page is what takes the focus from the editor, and
        // the text still has to be written before the row is posted.
        tabs.setCurrentIndex(1);
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(f.folder.scalar(u"SELECT COUNT(*) FROM Tipologia WHERE Tipologia = 'Fornitori'"_s),
                 u"1"_s);
    }

    // Code that saves or moves first asks the data source for what its controls hold.
    void updateRecordWritesTheOpenCell()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        g.grid->setCurrentIndex(g.grid->tableModel()->index(0, 1));
        GridWindow::type(u"Nuovo"_s);
        QVERIFY(g.grid->cellEditor());
        // The cell is still open at this point, so the value in the table can only come from this
        // call and not from leaving the cell.
        g.f.tipologia.updateRecord();
        QCOMPARE(t.text(cat::Valore), u"Nuovo"_s);
        g.grid->setCurrentIndex(g.grid->tableModel()->index(0, 0));
        QTRY_VERIFY(!g.grid->cellEditor());
        QCOMPARE(t.recNo(), 0);
        // Column 0 is Ordine, an integer field, so "x" is refused: the error is reported once and
        // Abort is thrown, which stops a caller from going on to save or move. The cell stays open
        // with its text.
        GridWindow::type(u"x"_s);
        QVERIFY_THROWS_EXCEPTION(core::Abort, g.f.tipologia.updateRecord());
        QCOMPARE(g.f.errors.size(), 1);
        QVERIFY(g.grid->cellEditor());
    }

    void refusedValueKeepsTheCellInEditing()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        QSignalSpy exited(g.grid, &dbw::DBGrid::exited);
        QCOMPARE(g.grid->currentIndex(), g.grid->tableModel()->index(0, 0));
        // The first letter opens the editor and puts the table into Edit; the text is tested
        // against the field only when Return tries to write it.
        GridWindow::type(u"abc"_s);
        QCOMPARE(t.state(), db::TableState::Edit);
        GridWindow::key(Qt::Key_Return);
        // Waited for instead of checked at once, as the report may come through the event loop
        // after the key has been handled.
        QTRY_COMPARE(g.f.errors.size(), 1);
        QCOMPARE(g.f.errors.at(0),
                 u"   Il campo Ordine accetta solo numeri interi da -32768 a 32767.   "_s);
        auto *editor = qobject_cast<QLineEdit *>(g.grid->cellEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), u"abc"_s);
        // The refused text lives in the editor only. The record keeps its 10.
        QCOMPARE(t.text(cat::Ordine), u"10"_s);

        // Neither another row nor leaving the grid takes the refused cell away.
        QTest::mouseClick(g.grid->viewport(), Qt::LeftButton, {}, g.cellCenter(2, 1));
        QCOMPARE(t.recNo(), 0);
        QCOMPARE(g.grid->cellEditor(), editor);
        g.other->setFocus();
        // A refused cell holds back exited as well, so an owner's leave handler does not get to
        // post the row. The focus comes back to the same editor, a little later, hence the wait
        // below.
        QCOMPARE(exited.size(), 0);
        QCOMPARE(t.state(), db::TableState::Edit);
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(editor->text(), u"abc"_s);

        editor->selectAll();
        QTest::keyClicks(editor, u"15"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!g.grid->cellEditor());
        QCOMPARE(t.text(cat::Ordine), u"15"_s);
        // Return writes the cell but does not post the row, so the table is still in Edit with the
        // new value 15.
        QCOMPARE(t.state(), db::TableState::Edit);
    }

    // Moving to another row saves a changed row and drops an untouched new one, landing on
    // the row that was clicked.
    void movingToAnotherRow()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        // The new row takes place 1 and pushes the rows below it down by one, so Fornitore, at
        // place 2 before, is clicked at place 3. Dropping the new row brings it back to 2: the
        // cursor must end on the clicked record, not on the clicked number.
        t.moveTo(1);
        GridWindow::key(Qt::Key_Insert);
        QCOMPARE(t.recNo(), 1);
        QCOMPARE(g.grid->tableModel()->index(3, 1).data().toString(), u"Fornitore"_s);
        QTest::mouseClick(g.grid->viewport(), Qt::LeftButton, {}, g.cellCenter(3, 1));
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 5);
        QCOMPARE(t.text(cat::Valore), u"Fornitore"_s);
        QCOMPARE(g.grid->currentIndex().row(), t.recNo());

        // Typing replaces the text of the clicked cell. Down then writes the cell, posts the row
        // and moves on to the next one, Ex cliente, all within one key press.
        GridWindow::type(u"Fornitori"_s);
        GridWindow::key(Qt::Key_Down);
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.text(cat::Valore), u"Ex cliente"_s);
        QCOMPARE(
            g.f.folder.scalar(u"SELECT COUNT(*) FROM Tipologia WHERE Tipologia = 'Fornitori'"_s),
            u"1"_s);
    }

    void downOnTheLastRowBeginsANewRow()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        // The five category rows have the numbers 0 to 4, so the row begun below the last one gets
        // number 5.
        t.last();
        GridWindow::key(Qt::Key_Down);
        QCOMPARE(t.state(), db::TableState::Insert);
        QCOMPARE(t.recordCount(), 6);
        QCOMPARE(t.recNo(), 5);
        QCOMPARE(g.grid->currentIndex().row(), 5);
        // Down again on the untouched new row begins no other one.
        GridWindow::key(Qt::Key_Down);
        QCOMPARE(t.recordCount(), 6);
        // Typed into, it is saved and another one begins below it.
        g.grid->setCurrentIndex(g.grid->tableModel()->index(5, 1));
        GridWindow::type(u"Grossista"_s);
        // One key does three things here: it writes the open cell, posts row 5 and begins row 6,
        // which leaves the table in Insert with seven rows.
        GridWindow::key(Qt::Key_Down);
        QCOMPARE(t.recordCount(), 7);
        QCOMPARE(t.recNo(), 6);
        QCOMPARE(t.state(), db::TableState::Insert);
        QCOMPARE(t.textAt(5, cat::Valore), u"Grossista"_s);
        QCOMPARE(
            g.f.folder.scalar(u"SELECT COUNT(*) FROM Tipologia WHERE Tipologia = 'Grossista'"_s),
            u"1"_s);
    }

    void ctrlDeleteDeletesThroughTheTable()
    {
        GridWindow g(true);
        QVERIFY(g.show());
        db::Table &t = g.t();
        int asked = 0;
        bool yes = false;
        // Takes the part of the owner's question before a delete: throwing Abort is the answer no
        // and leaves the record in place.
        t.beforeDelete = [&](db::Table &) {
            ++asked;
            if (!yes)
                throw core::Abort();
        };
        GridWindow::key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(asked, 1);
        QCOMPARE(t.recordCount(), 5);
        yes = true;
        GridWindow::key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(asked, 2);
        QCOMPARE(t.recordCount(), 4);
        QCOMPARE(g.grid->tableModel()->rowCount(), 4);
        // The refusal is counted as an abort and adds no error message, since the user who said no
        // needs no report of it.
        QCOMPARE(g.f.aborts, 1);
        QVERIFY(g.f.errors.isEmpty());
    }

    void readOnlyGridEditsNothing()
    {
        GridWindow g(false);
        QVERIFY(g.show());
        db::Table &t = g.t();
        // A letter, Insert and Ctrl+Delete would each change an editable grid. Here the table must
        // stay in Browse with its twenty cards, the fixture's default number in this window.
        GridWindow::type(u"x"_s);
        GridWindow::key(Qt::Key_Insert);
        GridWindow::key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(t.state(), db::TableState::Browse);
        QCOMPARE(t.recordCount(), 20);
        QVERIFY(!g.grid->cellEditor());
        // The model itself must deny editing of the current cell, not just the grid's handling of
        // the keys.
        QVERIFY(!(g.grid->tableModel()->flags(g.grid->currentIndex()) & Qt::ItemIsEditable));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
