/*
 * Drives the report designer through its public methods and through its own widgets, found by
 * object name, and compares the resulting document. Most tests build a fresh Designer on a small
 * two-band report, change it and then read the document, the undo stack or the widgets. The
 * designers share one registry, filled once in initTestCase(), whose card source keeps the rows
 * that a test puts in. Modal dialogs block the call that opens them, so a test queues a zero timer
 * first; it runs inside the dialog's event loop, fills the dialog in and closes it.
 */
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/report/datasource.h"
#include "platform/report/designer/designer.h"
#include "platform/report/expression.h"
#include "platform/report/frfformat.h"
#include "platform/report/pagebuilder.h"
#include "platform/report/previewwindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// Stands in for the application's error report: what the designer reports comes here instead
// of a message box.
struct RecordingSink final : core::ErrorSink
{
    // One entry per reported failure, in the order of arrival.
    QStringList texts;
    void report(std::exception_ptr failure) noexcept override
    {
        texts << core::failureText(std::move(failure));
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the function of the same name ending in _data. Members live through the whole run, so a change
// to m_cards is still there in later tests.
class TestDesigner : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Citta"_s}};
    // Holds the address of m_cards, which is declared before it and so is destroyed after it. Rows
    // set on the source later are seen without adding it again.
    DataSourceRegistry m_registry;
    // Shared by the designers of nearly all the tests. The test that reads reported messages has a
    // sink of its own, so it counts just its own failures.
    RecordingSink m_failures;

    // The common starting point: a 20 mm page header with A at (10, 2), 30 x 5 mm, and B at (25,
    // 9), 50 x 5 mm, above an empty 10 mm data band. Many expected numbers below are derived from
    // these, so changing one here moves results across the file. It builds a new document on each
    // call, which lets a test compare against it after undoing its edits.
    ReportDocument twoBands()
    {
        ReportDocument doc;
        Band header;
        header.type = BandType::PageHeader;
        header.height = 20;
        Item a;
        a.geometry = QRectF(10, 2, 30, 5);
        a.text = u"A"_s;
        Item b = a;
        b.geometry = QRectF(25, 9, 50, 5);
        b.text = u"B"_s;
        header.items = {a, b};
        Band data;
        // The name under which the source was added to the registry, a dot, then the source's own
        // name. The band's type is left at its default, which is the data band.
        data.dataSource = u"frm_main.Anagrafica"_s;
        data.height = 10;
        doc.bands = {header, data};
        return doc;
    }

    // Looks through all levels of children and returns null if no action has that object name; the
    // callers use the result without a check.
    static QAction *action(Designer &d, const QString &name)
    {
        return d.findChild<QAction *>(name);
    }

private slots:
    // Qt Test calls this once before the other slots. Without it the shared registry would be
    // empty and no test could resolve the Anagrafica fields.
    void initTestCase() { m_registry.add(u"frm_main"_s, &m_cards); }

    void emptyReportShowsOneBlankPage()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString(), m_failures);
        QVERIFY(d.isModal());
        QGraphicsRectItem *page = d.pageGraphic();
        QVERIFY(page);
        // Scene units are millimetres times kScale; a new report is an A4 sheet standing upright.
        QCOMPARE(page->rect().size(), QSizeF(210, 297) * Designer::kScale);
        int pages = 0, bands = 0;
        // A comparison adds 0 or 1. The sheet is recognised by the tag stored under data key 0,
        // and bands by being selectable, so a blank report must have no selectable graphic.
        for (QGraphicsItem *item : d.scene()->items()) {
            pages += item->data(0).toString() == u"page"_s;
            bands += item->flags().testFlag(QGraphicsItem::ItemIsSelectable);
        }
        QCOMPARE(pages, 1);
        QCOMPARE(bands, 0);
        QVERIFY(d.windowTitle().contains(u"nuovo tracciato"_s));
    }

    void bandsAreAddedInBuildOrderAndUndone()
    {
        // Adding the bands in the reverse of the print order shows that addBand() finds the place
        // by type instead of appending.
        Designer d(ReportDocument(), &m_registry, QString(), QString(), m_failures);
        d.addBand(BandType::PageFooter);
        d.addBand(BandType::MasterData);
        d.addBand(BandType::PageHeader);
        const auto &bands = d.document().bands;
        QCOMPARE(bands.size(), std::size_t(3));
        QCOMPARE(bands[0].type, BandType::PageHeader);
        QCOMPARE(bands[1].type, BandType::MasterData);
        // The new data band was given no source, yet it is bound to the one that the registry
        // holds.
        QCOMPARE(bands[1].dataSource, u"frm_main.Anagrafica"_s);
        QCOMPARE(bands[2].type, BandType::PageFooter);
        // Undo follows the order of the calls, not of the bands: the page header was added last
        // and goes first, and redo puts it back at index 0.
        d.undoStack()->undo();
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        d.undoStack()->redo();
        QCOMPARE(d.document().bands[0].type, BandType::PageHeader);
        // Index 1 is the data band, so the header and the footer remain.
        d.removeBand(1);
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        d.setBandHeight(0, 33);
        QCOMPARE(d.document().bands[0].height, 33.0);
        // The first undo restores the height, the second brings the removed band back.
        d.undoStack()->undo();
        d.undoStack()->undo();
        QCOMPARE(d.document().bands.size(), std::size_t(3));
    }

    void insertItemNeedsABand()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString(), m_failures);
        // With no band there is nowhere to put the item, and the call throws instead of creating a
        // band.
        QVERIFY_THROWS_EXCEPTION(core::Error, d.insertItem(ItemType::Text));
        d.addBand(BandType::MasterData);
        // No band is selected by hand: addBand() leaves the new one as the target. The inserted
        // item becomes the selection.
        d.insertItem(ItemType::Line);
        QCOMPARE(d.document().bands[0].items.size(), std::size_t(1));
        QCOMPARE(d.document().bands[0].items[0].type, ItemType::Line);
        QCOMPARE(d.selectedItems().size(), std::size_t(1));
    }

    void moveResizeCopyPasteDelete()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        // An item is addressed by the index of its band and its index within that band. Such a
        // pair stops being valid once items before it are removed.
        const Designer::ItemRef a{0, 0};
        d.setItemGeometry(a, QRectF(12, 3, 31, 6));
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(12, 3, 31, 6));
        d.undoStack()->undo();
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(10, 2, 30, 5));

        d.selectItems({a, {0, 1}});
        d.copySelection();
        // The copy has already been taken, so changing the selection here just picks the band that
        // paste() fills.
        d.selectBand(1);
        d.paste();
        QCOMPARE(d.document().bands[1].items.size(), std::size_t(2));
        // Pasted items are shifted by 2 mm in both directions: A goes from (10, 2) to (12, 4).
        QCOMPARE(d.document().bands[1].items[0].geometry.topLeft(), QPointF(12, 4));
        QCOMPARE(d.selectedItems().size(), std::size_t(2));
        // The pasted items are the selection after paste(), so this removes them and leaves the
        // originals in band 0.
        d.deleteSelection();
        QVERIFY(d.document().bands[1].items.empty());
        d.selectItems({{0, 1}});
        d.deleteSelection();
        QCOMPARE(d.document().bands[0].items.size(), std::size_t(1));
        QCOMPARE(d.document().bands[0].items[0].text, u"A"_s);
        // The steps to take back are the removal of B, the removal of the pasted pair and the
        // paste. Selecting and copying add no step, otherwise three undos would not reach the
        // starting document.
        d.undoStack()->undo();
        d.undoStack()->undo();
        d.undoStack()->undo();
        QVERIFY(d.document() == twoBands());
    }

    void alignSelected_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QRectF>("a");
        QTest::addColumn<QRectF>("b");
        QTest::newRow("left") << int(Designer::Align::Left) << QRectF(10, 2, 30, 5)
                              << QRectF(10, 9, 50, 5);
        // Edges go to the outermost edge of the selection: B ends at 25 + 50 = 75, so A moves to
        // 75 - 30 = 45. In the same way the bottom row takes B's lower edge, 14, and puts A at 14
        // - 5 = 9.
        QTest::newRow("right") << int(Designer::Align::Right) << QRectF(45, 2, 30, 5)
                               << QRectF(25, 9, 50, 5);
        QTest::newRow("top") << int(Designer::Align::Top) << QRectF(10, 2, 30, 5)
                             << QRectF(25, 2, 50, 5);
        QTest::newRow("bottom") << int(Designer::Align::Bottom) << QRectF(10, 9, 30, 5)
                                << QRectF(25, 9, 50, 5);
        // Centres follow the first selected item: A's centre is 10 + 15 = 25, so the 50 mm wide B
        // moves to 25 - 25 = 0.
        QTest::newRow("centre") << int(Designer::Align::CenterH) << QRectF(10, 2, 30, 5)
                                << QRectF(0, 9, 50, 5);
    }

    void alignSelected()
    {
        QFETCH(int, how);
        QFETCH(QRectF, a);
        QFETCH(QRectF, b);
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        // A comes first in the list, which the centre row depends on.
        d.selectItems({{0, 0}, {0, 1}});
        d.alignSelection(Designer::Align(how));
        QCOMPARE(d.document().bands[0].items[0].geometry, a);
        QCOMPARE(d.document().bands[0].items[1].geometry, b);
    }

    void mouseDragMovesWithSnap()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.setWindowState(Qt::WindowNoState);
        d.show();
        // Mapping between scene and view needs the window's real size, which is settled once it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        QGraphicsItem *item = nullptr;
        // An item's graphic is a movable child of another graphic, and its position is relative to
        // that parent. A is therefore found by its own position in the band, (10, 2), scaled.
        for (QGraphicsItem *g : d.scene()->items())
            if (g->parentItem() && g->flags().testFlag(QGraphicsItem::ItemIsMovable))
                item = g->pos() == QPointF(10, 2) * Designer::kScale ? g : item;
        QVERIFY(item);
        const QPoint start = view->mapFromScene(item->mapToScene(QPointF(20, 10)));
        // The drag is 6.8 mm right and 3.1 mm down, on purpose not a multiple of the grid. From
        // (10, 2) it ends at (16.8, 5.1), and the nearest points of the 2 mm grid are 16 and 6:
        // one value rounds down, the other up.
        const QPoint end = view->mapFromScene(
            item->mapToScene(QPointF(20, 10) + QPointF(6.8, 3.1) * Designer::kScale));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
        // The event is built by hand to state that the left button is held during the move; a
        // graphics item follows the mouse only while it is.
        QMouseEvent move(QEvent::MouseMove, end, view->viewport()->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, end);
        // The document may be updated from the event loop after the release, so the position is
        // polled. The size must not change with a move.
        QTRY_COMPARE(d.document().bands[0].items[0].geometry.topLeft(), QPointF(16, 6));
        QCOMPARE(d.document().bands[0].items[0].geometry.size(), QSizeF(30, 5));
        // The whole drag counts as one step, so one undo takes the item back.
        QCOMPARE(d.undoStack()->count(), 1);
    }

    void droppedFieldBecomesATextItem()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        // Millimetres from the sheet's corner: 10 of left margin and 51 into the band across; 10
        // of top margin, 20 of header, a 1.5 mm gap drawn between bands and 3 into the data band
        // down.
        const QPointF inData =
            d.pageGraphic()->mapToScene(QPointF(10 + 51, 10 + 20 + 1.5 + 3) * Designer::kScale);
        d.dropField(u"[Anagrafica.Cognome_Nome]"_s, inData);
        const auto &items = d.document().bands[1].items;
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items[0].text, u"[Anagrafica.Cognome_Nome]"_s);
        QCOMPARE(items[0].geometry.topLeft(), QPointF(52, 4)); // on the 2 mm grid
        // A point outside the bands adds nothing and throws nothing.
        d.dropField(u"[Anagrafica.Citta]"_s, QPointF(-500, -500));
        QCOMPARE(d.document().bands[1].items.size(), std::size_t(1));
    }

    void propertyPanelEditsTheSelectedItem()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        // Selecting loads the item's values into the panel, so the boxes are read after this call.
        d.selectItems({{0, 1}});
        auto *text = d.findChild<QPlainTextEdit *>(u"propText"_s);
        QCOMPARE(text->toPlainText(), u"B"_s);
        // The text goes into the document as it changes, without waiting for the box to lose the
        // focus.
        text->setPlainText(u"Pagina [PAGINA]"_s);
        QCOMPARE(d.document().bands[0].items[1].text, u"Pagina [PAGINA]"_s);
        auto *width = d.findChild<QDoubleSpinBox *>(u"propWidth"_s);
        width->setValue(77);
        QCOMPARE(d.document().bands[0].items[1].geometry.width(), 77.0);
        // The panel now shows the band's boxes; the item edits above left its height at 20.
        d.selectBand(0);
        auto *height = d.findChild<QDoubleSpinBox *>(u"propBandHeight"_s);
        QCOMPARE(height->value(), 20.0);
        height->setValue(25);
        QCOMPARE(d.document().bands[0].height, 25.0);
    }

    // Arrows move by a grid step, Shift+arrows resize; the band's edges stop both.
    void arrowKeysMoveAndResize_data()
    {
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QRectF>("expected");
        // Item A of twoBands(). The limits come from its band: 20 mm tall and 190 mm wide, the A4
        // width less two margins of 10.
        const QRectF a(10, 2, 30, 5);
        QTest::newRow("right") << a << int(Qt::Key_Right) << int(Qt::NoModifier) << 1
                               << QRectF(12, 2, 30, 5);
        QTest::newRow("left twice")
            << a << int(Qt::Key_Left) << int(Qt::NoModifier) << 2 << QRectF(6, 2, 30, 5);
        QTest::newRow("down") << a << int(Qt::Key_Down) << int(Qt::NoModifier) << 1
                              << QRectF(10, 4, 30, 5);
        // Three steps of 2 mm would end at -4, so the item stops at 0. Downwards it stops at 20 -
        // 5 = 15, and to the right at 190 - 30 = 160.
        QTest::newRow("up stops at the band's top")
            << a << int(Qt::Key_Up) << int(Qt::NoModifier) << 3 << QRectF(10, 0, 30, 5);
        QTest::newRow("down stops at the band's bottom")
            << a << int(Qt::Key_Down) << int(Qt::NoModifier) << 20 << QRectF(10, 15, 30, 5);
        QTest::newRow("right stops at the right margin")
            << a << int(Qt::Key_Right) << int(Qt::NoModifier) << 200 << QRectF(160, 2, 30, 5);
        QTest::newRow("wider") << a << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 1
                               << QRectF(10, 2, 32, 5);
        QTest::newRow("lower") << a << int(Qt::Key_Up) << int(Qt::ShiftModifier) << 1
                               << QRectF(10, 2, 30, 3);
        // The height goes 5, 3, 1 and then 0: the last step is shortened and a size does not turn
        // negative.
        QTest::newRow("not below nothing")
            << a << int(Qt::Key_Up) << int(Qt::ShiftModifier) << 5 << QRectF(10, 2, 30, 0);
        // The top stays at 2, so the height can grow to 20 - 2 = 18.
        QTest::newRow("taller up to the band's bottom")
            << a << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 20 << QRectF(10, 2, 30, 18);
        // An item left outside the band by hand is not pushed further out.
        QTest::newRow("outside stays") << QRectF(185, 2, 30, 5) << int(Qt::Key_Right)
                                       << int(Qt::NoModifier) << 1 << QRectF(185, 2, 30, 5);
        // Ctrl takes the fine step of a tenth of a millimetre.
        QTest::newRow("a tenth right")
            << a << int(Qt::Key_Right) << int(Qt::ControlModifier) << 1 << QRectF(10.1, 2, 30, 5);
        // Three subtractions of 0.1 need not give exactly 1.7; QRectF compares its coordinates
        // with a small tolerance, so the row still matches.
        QTest::newRow("three tenths up")
            << a << int(Qt::Key_Up) << int(Qt::ControlModifier) << 3 << QRectF(10, 1.7, 30, 5);
        QTest::newRow("a tenth wider")
            << a << int(Qt::Key_Right) << int(Qt::ControlModifier | Qt::ShiftModifier) << 1
            << QRectF(10, 2, 30.1, 5);
        QTest::newRow("a tenth lower")
            << a << int(Qt::Key_Up) << int(Qt::ControlModifier | Qt::ShiftModifier) << 1
            << QRectF(10, 2, 30, 4.9);
        // The item ends at 215, beyond the 190 mm of the band. A step back is a plain 2 mm to 183,
        // not a jump to the edge.
        QTest::newRow("outside comes back") << QRectF(185, 2, 30, 5) << int(Qt::Key_Left)
                                            << int(Qt::NoModifier) << 1 << QRectF(183, 2, 30, 5);
    }

    void arrowKeysMoveAndResize()
    {
        QFETCH(QRectF, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        QFETCH(QRectF, expected);
        ReportDocument doc = twoBands();
        // Set in the document before the designer gets it, so a start outside the band is not
        // corrected by an edit.
        doc.bands[0].items[0].geometry = start;
        Designer d(doc, &m_registry, QString(), QString(), m_failures);
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        d.selectItems({{0, 0}});
        // The keys go to the page view and not to the window, since the view is what handles the
        // arrows.
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(d.document().bands[0].items[0].geometry, expected);
        // Item B is not selected and must stay where it was. The selection itself survives the
        // moves, which lets the next key press go on.
        QCOMPARE(d.document().bands[0].items[1].geometry, QRectF(25, 9, 50, 5));
        QCOMPARE(d.selectedItems().size(), std::size_t(1));
    }

    void undoAndRedoKeepTheirLabels()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        QAction *undo = action(d, u"actionUndo"_s);
        QAction *redo = action(d, u"actionRedo"_s);
        QVERIFY(!undo->isEnabled());
        d.setBandHeight(0, 30);
        // The action's text stays short and fixed, and the name of the step goes into the tooltip.
        // An undo action taken directly from a QUndoStack would put that name in its text.
        QCOMPARE(undo->text(), u"Annulla"_s);
        QCOMPARE(undo->toolTip(), u"Annulla: Altezza della banda"_s);
        QVERIFY(undo->isEnabled());
        // Keyboard shortcuts are delivered to a window that is shown.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(d.document().bands[0].height, 20.0);
        QCOMPARE(redo->text(), u"Ripeti"_s);
        QCOMPARE(redo->toolTip(), u"Ripeti: Altezza della banda"_s);
        QTest::keyClick(&d, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(d.document().bands[0].height, 30.0);
        // Undone through the stack, so that the second shortcut for redo, Ctrl+Shift+Z, has a step
        // to bring back. At the top of the stack redo is disabled again.
        d.undoStack()->undo();
        QTest::keyClick(&d, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(d.document().bands[0].height, 30.0);
        QVERIFY(!redo->isEnabled());
        d.undoStack()->setClean(); // closing asks otherwise
    }

    // A dropped field stays inside its band and inside the right margin.
    void droppedFieldFitsItsBand_data()
    {
        QTest::addColumn<double>("bandHeight");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QRectF>("expected");
        // The point is on the grid and there is room, so the row shows the default size of a
        // dropped field, 40 x 5 mm.
        QTest::newRow("room enough") << 10.0 << QPointF(20, 2) << QRectF(20, 2, 40, 5);
        // The left edge is pulled back to 190 - 40 = 150.
        QTest::newRow("at the right margin") << 10.0 << QPointF(185, 2) << QRectF(150, 2, 40, 5);
        // The top moves up to 10 - 5 = 5, which is not on the 2 mm grid: staying inside the band
        // counts for more than snapping.
        QTest::newRow("near the band's bottom") << 10.0 << QPointF(20, 9) << QRectF(20, 5, 40, 5);
        // A 3 mm band cannot hold 5 mm, so the field starts at 0 and its height is reduced to 3.
        QTest::newRow("band lower than a line") << 3.0 << QPointF(20, 2) << QRectF(20, 0, 40, 3);
    }

    void droppedFieldFitsItsBand()
    {
        QFETCH(double, bandHeight);
        QFETCH(QPointF, at);
        QFETCH(QRectF, expected);
        ReportDocument doc = twoBands();
        doc.bands[1].height = bandHeight;
        Designer d(doc, &m_registry, QString(), QString(), m_failures);
        // The inner sum is the data band's corner on the sheet: the left margin across; the top
        // margin, the header and the gap between bands down. The drop point is counted from there.
        const QPointF scene =
            d.pageGraphic()->mapToScene((QPointF(10, 10 + 20 + 1.5) + at) * Designer::kScale);
        d.dropField(u"[Anagrafica.Citta]"_s, scene);
        QCOMPARE(d.document().bands[1].items.size(), std::size_t(1));
        QCOMPARE(d.document().bands[1].items[0].geometry, expected);
    }

    // What is typed in the boxes keeps its thousandths through a save, and a box changes only
    // its own value.
    void lengthsKeepTheirPrecision()
    {
        QTemporaryDir dir;
        ReportDocument doc = twoBands();
        // Fractions with a power of two below the line are exact in binary, so a difference in the
        // checks comes from rounding in the boxes or the file. None of them lies on the grid,
        // which must not touch typed lengths.
        doc.bands[0].items[0].geometry = QRectF(10.125, 2.375, 30.0625, 5);
        Designer d(doc, &m_registry, dir.path(), QString(), m_failures);
        d.selectBand(0);
        auto *height = d.findChild<QDoubleSpinBox *>(u"propBandHeight"_s);
        height->setValue(37.125);
        QCOMPARE(d.document().bands[0].height, 37.125);
        // Shown with a decimal comma; the width further down shows that trailing zeros are
        // dropped, 31,5 instead of 31,500.
        QCOMPARE(height->text(), u"37,125 mm"_s);
        d.selectItems({{0, 0}});
        auto *width = d.findChild<QDoubleSpinBox *>(u"propWidth"_s);
        width->setValue(31.5);
        QCOMPARE(width->text(), u"31,5 mm"_s);
        // Setting the width must not write back the other boxes' values: the left edge and the top
        // keep their three decimals.
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(10.125, 2.375, 31.5, 5));
        const QString path = dir.filePath(u"precisione.frf"_s);
        d.saveTo(path);
        // Reading the file again shows what was really written, which a look at the designer's own
        // document would not.
        const ReportDocument back = loadReportFile(path);
        QCOMPARE(back.bands[0].height, 37.125);
        QCOMPARE(back.bands[0].items[0].geometry, QRectF(10.125, 2.375, 31.5, 5));
    }

    void newDataBandPrintsTheSelectedCards()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString(), m_failures);
        // Applies to data bands added from now on; the page header added at the end of the test
        // gets no condition.
        d.setNewDataBandCondition(u"[Anagrafica.Stampa]"_s);
        d.addBand(BandType::MasterData);
        QCOMPARE(d.document().bands[0].condition, u"[Anagrafica.Stampa]"_s);
        auto *condition = d.findChild<QLineEdit *>(u"propCondition"_s);
        QVERIFY(condition->isVisibleTo(&d) || !d.isVisible());
        QCOMPARE(condition->text(), u"[Anagrafica.Stampa]"_s);
        // Setting the text from code does not send editingFinished, so the signal is sent by hand,
        // as leaving the box would do. An emptied box removes the condition.
        condition->setText(QString());
        Q_EMIT condition->editingFinished();
        QCOMPARE(d.document().bands[0].condition, QString());
        d.addBand(BandType::PageHeader);
        // The header is placed before the data band, so index 0 is now the new band.
        QCOMPARE(d.document().bands[0].condition, QString());
        QCOMPARE(d.document().bands[0].type, BandType::PageHeader);
    }

    void zoomByBoxAndWheelAndRulersFollow()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.setWindowState(Qt::WindowNoState);
        d.resize(1000, 700);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        // At 96 dots per inch this is about 3.78 pixels.
        const double realSize = d.logicalDpiX() / 25.4; // pixels per millimetre at 100%
        // The view's scale gives pixels per scene unit, and kScale scene units make a millimetre.
        const auto pixelsPerMm = [&] { return view->transform().m11() * Designer::kScale; };
        // Opened narrower than the page with its band names: zoomed out to show them all.
        QVERIFY(d.zoom() < 1.0);
        d.setZoom(1);
        QCOMPARE(d.zoom(), 1.0);
        QVERIFY(qAbs(pixelsPerMm() - realSize) < 1e-9);

        // Choosing an entry from code changes the index but does not send activated, which stands
        // for a user's choice, so it is sent by hand.
        auto *box = d.findChild<QComboBox *>(u"zoomBox"_s);
        box->setCurrentIndex(box->findText(u"200%"_s));
        Q_EMIT box->activated(box->currentIndex());
        QCOMPARE(d.zoom(), 2.0);
        QVERIFY(qAbs(pixelsPerMm() - 2 * realSize) < 1e-9);

        // An angle of 120 is one notch of a common wheel. With Ctrl held it takes the zoom from
        // 200% to 250% instead of scrolling.
        QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        QCOMPARE(d.zoom(), 2.5);
        QCOMPARE(box->currentText(), u"250%"_s);

        // The ruler's ticks stand where the page's millimetres are, from the left margin as
        // the item positions are.
        auto *ruler = d.findChild<QWidget *>(u"rulerHorizontal"_s);
        QVERIFY(ruler);
        // The zero of the ruler in the scene: the sheet's left edge plus the left margin.
        const QPointF sheet = d.pageGraphic()->sceneBoundingRect().topLeft()
                              + QPointF(d.document().page.marginLeft * Designer::kScale, 0);
        // Goes from millimetres to the scene, to view pixels, to the screen and then to the ruler,
        // so the check holds wherever the ruler sits in the window. Each result is a whole pixel.
        const auto onRuler = [&](double mm) {
            return ruler
                ->mapFromGlobal(view->viewport()->mapToGlobal(
                    view->mapFromScene(sheet + QPointF(mm * Designer::kScale, 0))))
                .x();
        };
        const QImage image = ruler->grab().toImage();
        // The lowest row of pixels, which the marks of single millimetres reach as well as those
        // of the centimetres.
        const int bottom = image.height() - 1;
        // One pixel to either side is accepted, because the ruler and the mapping may round
        // differently; the position is kept within the image at both ends.
        const auto dark = [&](int x) {
            for (int dx = -1; dx <= 1; ++dx)
                if (qGray(image.pixel(std::clamp(x + dx, 0, image.width() - 1), bottom)) < 128)
                    return true;
            return false;
        };
        int tens = 0; // the first centimetre mark in sight
        // Skips marks that are out of sight or within 5 pixels of the edge. The limit of 300 ends
        // the loop if the mapping is wrong.
        while (onRuler(tens) < 5 && tens < 300)
            tens += 10;
        // The second mark has to be inside the picture too, or the checks below would read its
        // clamped edge.
        QVERIFY(onRuler(tens + 10) < image.width() - 2);
        for (int mm : {tens, tens + 1, tens + 10})
            QVERIFY2(dark(onRuler(mm)), qPrintable(QString::number(mm)));
        // Halfway between two marks the row must be light, otherwise a ruler painted solid would
        // pass. At 250% and 96 dots per inch a millimetre is about 9.4 pixels, so the middle is
        // well clear of both marks.
        QVERIFY(!dark((onRuler(tens) + onRuler(tens + 1)) / 2));
        // Ten millimetres at 250%, with one pixel allowed for rounding the two ends.
        QVERIFY(qAbs(onRuler(tens + 10) - onRuler(tens) - 10 * 2.5 * realSize) <= 1);

        // A space before the percent sign is accepted, and the box then shows its own form, 80%.
        box->lineEdit()->setText(u"80 %"_s);
        Q_EMIT box->lineEdit()->editingFinished();
        QCOMPARE(d.zoom(), 0.8);
        // A word without a number leaves the zoom as it is, and the box goes back to the current
        // value.
        box->lineEdit()->setText(u"cento"_s);
        Q_EMIT box->lineEdit()->editingFinished();
        QCOMPARE(d.zoom(), 0.8);
        QCOMPARE(box->currentText(), u"80%"_s);
    }

    // Without a mouse: Tab and Shift+Tab through the items of the current band and out of the
    // page past its last one, Ctrl+Tab and F6 through the bands, Ctrl+A for all; the arrows
    // then move what the keys selected.
    void keysSelectWhatIsOnThePage()
    {
        ReportDocument doc = twoBands();
        // Both bands now hold the same two items, so a key that acted on the wrong band would show
        // up in the comparisons.
        doc.bands[1].items = doc.bands[0].items;
        Designer d(doc, &m_registry, QString(), QString(), m_failures);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        const auto selected = [&] { return d.selectedItems(); };
        using Refs = std::vector<ItemRef>;
        // Selects the band without any of its items, so the first Tab lands on its first one.
        d.selectBand(0);
        QTest::keyClick(view, Qt::Key_Tab);
        // The extra brackets keep the commas inside the braces from being read as separate macro
        // arguments.
        QCOMPARE(selected(), (Refs{{0, 0}}));
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(selected(), (Refs{{0, 1}}));
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, still with Shift held.
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(selected(), (Refs{{0, 0}}));
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(12, 2, 30, 5));
        QCOMPARE(d.document().bands[1].items[0].geometry, QRectF(10, 2, 30, 5));
        // The focus is drawn around the selection: the page looks different without it.
        const QImage focused = view->viewport()->grab().toImage();
        // Moves the focus to another widget and leaves the selection alone, so the two pictures
        // can differ only by how the focus is drawn. Getting the same picture on return shows that
        // the selection was kept.
        d.findChild<QWidget *>(u"fieldList"_s)->setFocus();
        QTRY_VERIFY(!view->hasFocus());
        QVERIFY(focused != view->viewport()->grab().toImage());
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QCOMPARE(focused, view->viewport()->grab().toImage());
        // Past the band's last item the page lets the focus go.
        QTest::keyClick(view, Qt::Key_Tab);
        // The first Tab went from item 0 to item 1, the last of the band; this one has nowhere to
        // go on the page.
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(!view->hasFocus());
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        d.selectBand(0);
        // Changing band drops the item selection, so the next Tab starts from that band's first
        // item.
        QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(d.selectedBand(), 1);
        QVERIFY(selected().empty());
        // From the last band F6 goes round to the first, and Shift+F6 from the first goes round to
        // the last.
        QTest::keyClick(view, Qt::Key_F6);
        QCOMPARE(d.selectedBand(), 0);
        QTest::keyClick(view, Qt::Key_F6, Qt::ShiftModifier);
        QCOMPARE(d.selectedBand(), 1);
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(selected(), (Refs{{1, 0}}));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        // References come ordered by band and then by item, across both bands and not just the
        // current one.
        QCOMPARE(selected(), (Refs{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
        // One key press moves items in both bands: B from 9 to 11 in the header and A from 2 to 4
        // in the data band.
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(d.document().bands[0].items[1].geometry, QRectF(25, 11, 50, 5));
        QCOMPARE(d.document().bands[1].items[0].geometry, QRectF(10, 4, 30, 5));
    }

    // Enter in the zoom box sets the zoom and presses no button of the window.
    void enterInTheZoomBoxZooms()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.setWindowState(Qt::WindowNoState);
        d.resize(1366, 700);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The typed keys need a box with the focus, and the focus needs an active window.
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        auto *box = d.findChild<QComboBox *>(u"zoomBox"_s);
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QStringList opened;
        // If Enter pressed a button that opens a dialog, the dialog would block the test. The
        // timer notes its name and closes it, so that the test fails with a message instead of
        // hanging.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, &d, [&] {
            // The designer is modal itself and has to be left open.
            if (QWidget *w = QApplication::activeModalWidget(); w && w != &d) {
                opened << w->objectName() + u":"_s + w->windowTitle();
                w->close();
            }
        });
        poll.start();
        // The digits then replace the current percentage instead of being added to it.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, u"150"_s);
        QTest::keyClick(box, Qt::Key_Return);
        // Gives the timer several turns to catch a dialog that opens late.
        QTest::qWait(50);
        QCOMPARE(d.zoom(), 1.5);
        QVERIFY2(opened.isEmpty(), qPrintable(opened.join(u", "_s)));
    }

    // Fields double-clicked in the list go one after the other into the selected band.
    void doubleClickedFieldsStandApart()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.selectBand(1);
        auto *fields = d.findChild<QTreeWidget *>(u"fieldList"_s);
        // The top level lists the sources and the fields are their children, in the source's
        // order: Cognome_Nome, then Citta.
        QTreeWidgetItem *source = fields->topLevelItem(0);
        for (int i = 0; i < 2; ++i)
            Q_EMIT fields->itemDoubleClicked(source->child(i), 0);
        // Taken after the fields have gone in, since a reference to a band may not outlive a
        // change of the document.
        const Band &band = d.document().bands[1];
        QCOMPARE(band.items.size(), std::size_t(2));
        QCOMPARE(band.items[0].geometry, QRectF(2, 1, 40, 5));
        // The second field starts 2 mm after the first: 2 + 40 + 2 = 44, on the same line.
        QCOMPARE(band.items[1].geometry, QRectF(44, 1, 40, 5));
        QCOMPARE(band.items[1].text, u"[Anagrafica.Citta]"_s);
    }

    // The band names are in sight on a small screen; a new band does not move the page
    // sideways; zooming keeps the selection in sight.
    void thePageStaysInSight()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.setWindowState(Qt::WindowNoState);
        d.resize(1366, 700);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        // Maps the rectangle to view pixels and asks for all of it to be inside; a partly visible
        // one does not count.
        const auto inSight = [&](const QRectF &scene) {
            const QRect shown = view->mapFromScene(scene).boundingRect();
            return view->viewport()->rect().contains(shown);
        };
        for (QGraphicsItem *g : d.scene()->items())
            if (g->type() == QGraphicsSimpleTextItem::Type) {
                // The first line of a caption is the band's name. The character looked for at its
                // end is the ellipsis that marks shortened text.
                const QString text = static_cast<QGraphicsSimpleTextItem *>(g)->text();
                QVERIFY2(inSight(g->sceneBoundingRect()), qPrintable(text));
                // The band's name whole, whatever else its caption says.
                QVERIFY2(!text.section(u'\n', 0, 0).endsWith(QChar(0x2026)), qPrintable(text));
            }
        const auto pageLeft = [&] {
            return view->mapFromScene(d.pageGraphic()->sceneBoundingRect().topLeft()).x();
        };
        // Compared as a pixel position in the view, so a scroll is noticed as well as a change of
        // the scene.
        const int before = pageLeft();
        // The data band added next takes this long condition, the demanding case for keeping the
        // page in place.
        d.setNewDataBandCondition(u"[Anagrafica.Stampa] and not VUOTO(Anagrafica.Citta)"_s);
        d.addBand(BandType::MasterData);
        d.addBand(BandType::ReportSummary);
        QCOMPARE(pageLeft(), before);
        // Item B becomes the selection that the view has to follow. The jumps go in, out and in
        // again, and its position is checked after the last.
        d.selectItems({{0, 1}});
        for (double zoom : {4.0, 0.5, 3.0})
            d.setZoom(zoom);
        QVERIFY(inSight(d.scene()->selectedItems().value(0)->sceneBoundingRect()));
    }

    // The preview from the designer keeps the report's caption; the PDF is named after the
    // layout.
    void previewNamesThePdfAfterTheLayout()
    {
        Designer d(twoBands(), &m_registry, QString(), u"Prossimi appuntamenti"_s, m_failures);
        // Sets just the name; no file is read, so the path need not exist.
        d.setFilePath(u"/tmp/stampe/Elenco clienti.frf"_s);
        QString caption, pdf;
        // Must be queued before the action is triggered, because trigger() returns after the
        // preview is closed. If another window were on top the strings would stay empty and the
        // comparisons fail.
        QTimer::singleShot(0, &d, [&] {
            if (auto *p = qobject_cast<PreviewWindow *>(QApplication::activeModalWidget())) {
                caption = p->windowTitle();
                pdf = p->documentName();
                p->close();
            }
        });
        action(d, u"actionPreview"_s)->trigger();
        QCOMPARE(caption, u"Prossimi appuntamenti"_s);
        // The name of the layout file without its folder and its ending.
        QCOMPARE(pdf, u"Elenco clienti"_s);
    }

    // A new text item's placeholder word gives way to the helper's expression; the helper's
    // label names its box (its "&" is a key, not a character shown).
    void theHelperReplacesTheNewTextsPlaceholder()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.selectBand(1);
        d.insertItem(ItemType::Text);
        // The new item is the selection. Its index is signed, hence the casts where it is used on
        // the vector.
        const auto ref = d.selectedItems().front();
        QCOMPARE(d.document().bands[1].items[size_t(ref.item)].text, u"Testo"_s);
        QString caption, named;
        QTimer::singleShot(0, &d, [&] {
            auto *helper = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(helper);
            auto *edit = helper->findChild<QPlainTextEdit *>(u"expressionText"_s);
            // The label is found through the widget it points to, which is the link that gives the
            // box its keyboard shortcut and its accessible name.
            for (QLabel *l : helper->findChildren<QLabel *>())
                if (l->buddy() == edit)
                    caption = l->text();
            named = QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name);
            // Typed without brackets; on accepting, the designer adds them, since in an item's
            // text they mark what is to be evaluated.
            edit->setPlainText(u"Anagrafica.Citta"_s);
            helper->accept();
        });
        d.findChild<QToolButton *>(u"helperText"_s)->click();
        QCOMPARE(d.document().bands[1].items[size_t(ref.item)].text, u"[Anagrafica.Citta]"_s);
        QCOMPARE(caption, u"&Espressione:"_s);
        QCOMPARE(named, u"Espressione"_s);
        // Marks the changes as saved, so that closing the designer has nothing to ask.
        d.undoStack()->setClean();
    }

    // What a screen reader meets in the designer: named boxes and lists, the alignment
    // named by its label, the page telling what is selected.
    void aScreenReaderReadsTheDesigner()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.selectItems({{0, 1}});
        // Asks for the name the way a screen reader does, through the accessibility interface and
        // not through the widget's properties.
        const auto name = [&](QWidget *w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        };
        QCOMPARE(name(d.findChild<QWidget *>(u"fieldList"_s)), u"Campi delle sorgenti dati"_s);
        QCOMPARE(name(d.findChild<QWidget *>(u"propText"_s)), u"Testo"_s);
        QCOMPARE(name(d.findChild<QWidget *>(u"propCondition"_s)), u"Condizione di stampa"_s);
        QCOMPARE(name(d.findChild<QWidget *>(u"propGroup"_s)), u"Espressione del gruppo"_s);
        QStringList combos;
        for (QComboBox *c : d.findChildren<QComboBox *>())
            combos << name(c);
        QVERIFY2(combos.contains(u"Allineamento"_s) && combos.contains(u"Verticale"_s)
                     && combos.contains(u"Zoom"_s),
                 qPrintable(combos.join(u", "_s)));
        // An unnamed combo box would be announced by its current value; the alignment must be read
        // by its label instead.
        QVERIFY(!combos.contains(u"Sinistra"_s));
        QAccessibleInterface *page =
            QAccessible::queryAccessibleInterface(d.findChild<QWidget *>(u"designView"_s));
        QCOMPARE(page->text(QAccessible::Name), u"Pagina del tracciato"_s);
        // Item B's place and size in millimetres, with a decimal comma and one decimal.
        QCOMPARE(page->text(QAccessible::Description),
                 u"Testo B, banda Intestazione di pagina, sinistra 25,0 mm, alto 9,0 mm, "
                 "larghezza 50,0 mm, altezza 5,0 mm"_s);
        // The interface fetched before is asked again, so the description has to be worked out
        // from the current selection at each request.
        d.selectBand(1);
        QVERIFY(page->text(QAccessible::Description).startsWith(u"Banda Dati"_s));
    }

    // A list grouped by zone with a count per zone, made from nothing with the designer's
    // own controls; the group key leads the cards' order.
    void zoneListFromScratch()
    {
        MemoryDataSource cards(
            u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Zona"_s, u"Stampa"_s},
            {{{u"Cognome_Nome"_s, u"Bianchi"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, true}},
             {{u"Cognome_Nome"_s, u"Verdi"_s}, {u"Zona"_s, u"Sud"_s}, {u"Stampa"_s, true}},
             {{u"Cognome_Nome"_s, u"Neri"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, false}},
             {{u"Cognome_Nome"_s, u"Rossi"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, true}}});
        // A registry of its own, because the shared source lacks the Zona and Stampa fields.
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &cards);
        RecordingSink sink;
        Designer d(ReportDocument(), &registry, QString(), QString(), sink);
        d.setNewDataBandCondition(u"[Anagrafica.Stampa]"_s);
        d.addBand(BandType::MasterData);
        d.insertField(u"[Anagrafica.Cognome_Nome]"_s, 0, QPointF(4, 0));
        auto *sort = d.findChild<QLineEdit *>(u"propSort"_s);
        // The sort box belongs to the band, so the band is selected again after the field went in.
        d.selectBand(0);
        sort->setText(u"Cognome_Nome desc"_s);
        Q_EMIT sort->editingFinished();
        // The flag in a key means descending. The word is accepted in small letters here and shown
        // as DESC further down.
        QCOMPARE(d.document().bands[0].sort, (std::vector<SortKey>{{u"Cognome_Nome"_s, true}}));
        QVERIFY(sink.texts.isEmpty());
        sort->setText(u"Cognome Nome"_s); // refused with a message, nothing changes
        Q_EMIT sort->editingFinished();
        // The refusal reaches the sink as one message and the band keeps its former order.
        QCOMPARE(sink.texts.size(), qsizetype(1));
        QVERIFY(!sink.texts.front().trimmed().isEmpty());
        QCOMPARE(d.document().bands[0].sort, (std::vector<SortKey>{{u"Cognome_Nome"_s, true}}));

        d.addBand(BandType::GroupHeader);
        // The group header goes above the data band and becomes the selected one, so the group box
        // below edits it.
        QCOMPARE(d.selectedBand(), 0);
        auto *group = d.findChild<QLineEdit *>(u"propGroup"_s);
        group->setText(u"[Anagrafica.Zona]"_s);
        Q_EMIT group->editingFinished();
        d.insertField(u"[Anagrafica.Zona]"_s, 0, QPointF(0, 0));
        d.addBand(BandType::GroupFooter);
        // Index 2 is the footer, after the header at 0 and the data band at 1. Literal text and a
        // bracketed expression can share one item.
        d.insertField(u"Clienti: [CONTEGGIO()]"_s, 2, QPointF(0, 0));
        const ReportDocument &doc = d.document();
        QCOMPARE(doc.bands[0].type, BandType::GroupHeader);
        QCOMPARE(doc.bands[1].type, BandType::MasterData);
        QCOMPARE(doc.bands[2].type, BandType::GroupFooter);
        // Setting the group put Zona, ascending, in front of the order typed earlier. Without it
        // the cards of a zone could come apart and the zone would be printed more than once.
        QCOMPARE(doc.bands[1].sort,
                 (std::vector<SortKey>{{u"Zona"_s, false}, {u"Cognome_Nome"_s, true}}));
        d.selectBand(1);
        QCOMPARE(sort->text(), u"Zona, Cognome_Nome DESC"_s);

        // Read in that order, as the print run does.
        cards.setRows(
            {{{u"Cognome_Nome"_s, u"Rossi"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, true}},
             {{u"Cognome_Nome"_s, u"Neri"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, false}},
             {{u"Cognome_Nome"_s, u"Bianchi"_s}, {u"Zona"_s, u"Nord"_s}, {u"Stampa"_s, true}},
             {{u"Cognome_Nome"_s, u"Verdi"_s}, {u"Zona"_s, u"Sud"_s}, {u"Stampa"_s, true}}});
        const BuiltReport built = buildReport(doc, registry, {});
        // Neri is not marked for printing, so it is neither listed nor counted: Nord has three
        // cards and the footer says 2. The count starts again for Sud.
        QCOMPARE(built.texts(0), (QStringList{u"Nord"_s, u"Rossi"_s, u"Bianchi"_s, u"Clienti: 2"_s,
                                              u"Sud"_s, u"Verdi"_s, u"Clienti: 1"_s}));
        d.undoStack()->setClean();
    }

    // The helper lists only what the language reads, with a line of help each; what it
    // composes goes into the text in brackets, or into the condition as it stands.
    void expressionHelper()
    {
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        d.selectItems({{0, 0}});
        auto *text = d.findChild<QPlainTextEdit *>(u"propText"_s);
        text->setPlainText(u"Città: "_s);
        // The helper's result goes in at the cursor, so this puts it after the word instead of
        // before it.
        text->moveCursor(QTextCursor::End);
        QStringList listed, unreadable, statuses;
        int helps = 0;
        QTimer::singleShot(0, &d, [&] {
            // In the lambda QVERIFY returns from the lambda alone, not from the test. Results are
            // therefore collected in the variables outside and compared after click() returns.
            auto *helper = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(helper && helper->objectName() == u"expressionHelper"_s);
            auto *functions = helper->findChild<QTreeWidget *>(u"helperFunctions"_s);
            // Functions stand one level below their group headings, so the headings themselves are
            // not tried.
            for (int i = 0; i < functions->topLevelItemCount(); ++i) {
                QTreeWidgetItem *group = functions->topLevelItem(i);
                for (int j = 0; j < group->childCount(); ++j) {
                    const QString shown = group->child(j)->text(0);
                    listed << shown.section(u'(', 0, 0);
                    helps += !group->child(j)->toolTip(0).isEmpty();
                    // The name with as many arguments as it shows.
                    QString call = shown.section(u'(', 0, 0);
                    if (shown.contains(u'(')) {
                        // Takes what is between the brackets; one argument more than there are
                        // semicolons. SE(condizione; sì; no) has two, so it is tried as SE with
                        // Anagrafica.Citta three times. An entry with empty brackets gets no
                        // arguments, and one without brackets is tried as the bare name.
                        const QString inside = shown.section(u'(', 1).chopped(1);
                        QStringList args;
                        if (!inside.isEmpty())
                            for (int k = 0; k <= int(inside.count(u';')); ++k)
                                args << u"Anagrafica.Citta"_s;
                        call += u"("_s + args.join(u"; "_s) + u")"_s;
                    }
                    Resolver resolver;
                    // Needed to recognise Anagrafica.Citta; without it a correct call would be
                    // refused because of its argument.
                    resolver.registry = &m_registry;
                    try {
                        // The result is dropped: what matters is whether reading the expression
                        // throws.
                        Expression::compile(call, resolver);
                    } catch (const core::Error &) {
                        unreadable << call;
                    }
                }
            }
            auto *edit = helper->findChild<QPlainTextEdit *>(u"expressionText"_s);
            auto *status = helper->findChild<QLabel *>(u"expressionStatus"_s);
            auto *fields = helper->findChild<QTreeWidget *>(u"helperFields"_s);
            // The match must look below the top level, and value(0) gives null instead of failing
            // when nothing is found.
            QTreeWidgetItem *maiuscolo =
                functions->findItems(u"MAIUSCOLO(testo)"_s, Qt::MatchRecursive).value(0);
            QVERIFY(maiuscolo);
            Q_EMIT functions->itemDoubleClicked(maiuscolo, 0);
            // Taken while the argument is still the word testo, which names no field, so the
            // status must not yet say that the expression is correct.
            statuses << status->text();
            // The argument is selected: a field double-clicked takes its place.
            QTreeWidgetItem *citta = fields->findItems(u"Citta"_s, Qt::MatchRecursive).value(0);
            QVERIFY(citta);
            Q_EMIT fields->itemDoubleClicked(citta, 0);
            QCOMPARE(edit->toPlainText(), u"MAIUSCOLO([Anagrafica.Citta])"_s);
            statuses << status->text();
            static_cast<QDialog *>(helper)->accept();
        });
        d.findChild<QToolButton *>(u"helperText"_s)->click();
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(u", "_s)));
        // The functions that have to be offered; others may be listed too, and the checks above
        // cover them as well.
        for (const char *name :
             {"SE", "FORMATODATA", "MAIUSCOLO", "MINUSCOLO", "VUOTO", "CONTEGGIO", "SOMMA",
              "MINIMO", "MASSIMO", "MEDIA", "PAGINA", "PAGINE", "OGGI", "ORA", "RIGA"})
            QVERIFY2(listed.contains(QLatin1String(name)), name);
        // The counter went up once per entry with a tooltip, so equal numbers mean that no entry
        // lacks its help.
        QCOMPARE(helps, int(listed.size()));
        QVERIFY2(!statuses.value(0).contains(u"corretta"_s), qPrintable(statuses.value(0)));
        QCOMPARE(statuses.value(1), u"L'espressione è corretta."_s);
        // The outer brackets are added around the expression, and those around the field inside it
        // stay.
        QCOMPARE(d.document().bands[0].items[0].text, u"Città: [MAIUSCOLO([Anagrafica.Citta])]"_s);

        // The condition's helper starts from the condition and replaces it.
        d.selectBand(1);
        auto *condition = d.findChild<QLineEdit *>(u"propCondition"_s);
        condition->setText(u"[Anagrafica.Citta] = 'Udine'"_s);
        Q_EMIT condition->editingFinished();
        QString start;
        QTimer::singleShot(0, &d, [&] {
            auto *helper = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(helper);
            auto *edit = helper->findChild<QPlainTextEdit *>(u"expressionText"_s);
            // Read before the box is changed, to see what the helper was opened with.
            start = edit->toPlainText();
            edit->setPlainText(u"not VUOTO([Anagrafica.Citta])"_s);
            helper->accept();
        });
        d.findChild<QToolButton *>(u"helperCondition"_s)->click();
        QCOMPARE(start, u"[Anagrafica.Citta] = 'Udine'"_s);
        // A condition is an expression as a whole, so no brackets are added around it.
        QCOMPARE(d.document().bands[1].condition, u"not VUOTO([Anagrafica.Citta])"_s);
        d.undoStack()->setClean();
    }

    // The platform names no table of its own: the examples of the boxes' hints and of the
    // helper's lines are the fields handed in, also when they come after the designer was made,
    // and without them the hints show none.
    void hintsShowOnlyTheFieldsHandedIn_data()
    {
        QTest::addColumn<bool>("handed");
        QTest::newRow("no fields handed in") << false;
        QTest::newRow("the program's fields") << true;
    }
    void hintsShowOnlyTheFieldsHandedIn()
    {
        QFETCH(bool, handed);
        // Made before the hints are handed over, so the boxes and the helper have to take them up
        // afterwards.
        Designer d(twoBands(), &m_registry, QString(), QString(), m_failures);
        if (handed)
            d.setHints({.textField = u"Voci.Nome"_s,
                        .conditionField = u"Voci.Scelta"_s,
                        .groupField = u"Voci.Reparto"_s,
                        .sortFields = u"Reparto, Nome"_s,
                        .optionalField = u"Voci.Fax"_s,
                        .upperCaseField = u"Voci.Luogo"_s,
                        .presenceField = u"Voci.Posta"_s,
                        .presenceMeaning = u"chi ha la posta"_s});
        // The text box and its helper belong to an item, so one has to be selected.
        d.selectItems({{0, 0}});
        QMap<QString, QString> helps;
        QTimer::singleShot(0, &d, [&] {
            auto *helper = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(helper);
            auto *functions = helper->findChild<QTreeWidget *>(u"helperFunctions"_s);
            // The strings hold an accented letter, hence the reading as UTF-8; they must match the
            // listed entries exactly.
            for (const char *name : {"SE(condizione; sì; no)", "MAIUSCOLO(testo)", "VUOTO(valore)"})
                if (QTreeWidgetItem *item =
                        functions->findItems(QString::fromUtf8(name), Qt::MatchRecursive).value(0))
                    helps.insert(QString::fromUtf8(name), item->toolTip(0));
            // Closes the helper without putting anything into the item's text.
            helper->reject();
        });
        d.findChild<QToolButton *>(u"helperText"_s)->click();
        const QString text = d.findChild<QPlainTextEdit *>(u"propText"_s)->toolTip();
        const auto hint = [&](const char *name) {
            return d.findChild<QLineEdit *>(QString::fromLatin1(name))->placeholderText();
        };
        // A function that was not found gives an empty string here, which fails the comparisons in
        // both branches.
        const QString se = helps.value(u"SE(condizione; sì; no)"_s);
        const QString upper = helps.value(u"MAIUSCOLO(testo)"_s);
        const QString empty = helps.value(u"VUOTO(valore)"_s);
        if (handed) {
            // The field example comes first, followed by the page number example, which needs no
            // table.
            QCOMPARE(text, u"Testo; le espressioni tra parentesi quadre, per esempio [Voci.Nome] o "
                           "Pagina [PAGINA] di [PAGINE]"_s);
            QCOMPARE(hint("propCondition"), u"per esempio [Voci.Scelta]"_s);
            QCOMPARE(hint("propGroup"), u"per esempio [Voci.Reparto]"_s);
            QCOMPARE(hint("propSort"), u"per esempio Reparto, Nome"_s);
            QCOMPARE(se, u"Il secondo valore se la condizione è vera, altrimenti il terzo: "
                         "SE(VUOTO(Voci.Fax); '-'; Voci.Fax)"_s);
            QCOMPARE(upper, u"Il testo in lettere maiuscole: MAIUSCOLO(Voci.Luogo)"_s);
            QCOMPARE(
                empty,
                u"Vero se il valore è vuoto: not VUOTO(Voci.Posta) stampa solo chi ha la posta"_s);
        } else {
            // The page number example stays without fields, because PAGINA and PAGINE belong to
            // the expression language.
            QCOMPARE(text,
                     u"Testo; le espressioni tra parentesi quadre, per esempio Pagina [PAGINA] "
                     "di [PAGINE]"_s);
            QCOMPARE(hint("propCondition"), QString());
            QCOMPARE(hint("propGroup"), QString());
            QCOMPARE(hint("propSort"), QString());
            QCOMPARE(se, u"Il secondo valore se la condizione è vera, altrimenti il terzo"_s);
            QCOMPARE(upper, u"Il testo in lettere maiuscole"_s);
            QCOMPARE(empty, u"Vero se il valore è vuoto"_s);
        }
    }

    // A label printer's roll: a paper of its own size, kept by the file and built at that size.
    void customPaperForLabelPrinters()
    {
        QTemporaryDir dir;
        Designer d(twoBands(), &m_registry, dir.path(), QString(), m_failures);
        QTimer::singleShot(0, &d, [] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == u"pageSetup"_s);
            auto *paper = dialog->findChild<QComboBox *>(u"pagePaper"_s);
            auto *width = dialog->findChild<QDoubleSpinBox *>(u"pageWidth"_s);
            // Width and height can be typed for a custom paper only; for a fixed one the boxes are
            // disabled.
            QVERIFY(!width->isEnabled());
            // The third entry is the custom paper, as the check of the document after the dialog
            // confirms. An entry added before it would shift this index.
            paper->setCurrentIndex(2);
            QVERIFY(width->isEnabled());
            width->setValue(62);
            dialog->findChild<QDoubleSpinBox *>(u"pageHeight"_s)->setValue(29.5);
            // The four margin boxes are recognised by having no object name, while width and
            // height have one. Another unnamed box in the dialog would be set to 2 as well.
            const auto boxes = dialog->findChildren<QDoubleSpinBox *>();
            for (QDoubleSpinBox *b : boxes)
                if (b->objectName().isEmpty())
                    b->setValue(2); // the margins
            dialog->accept();
        });
        d.findChild<QAction *>(u"actionPageSetup"_s)->trigger();
        QCOMPARE(d.document().page.paper, Paper::Custom);
        QCOMPARE(d.document().page.size(), QSizeF(62, 29.5));
        QCOMPARE(d.document().page.marginTop, 2.0);
        // The sheet on screen follows the new size at once.
        QCOMPARE(d.pageGraphic()->rect().width(), 62 * Designer::kScale);
        const QString path = dir.filePath(u"rotolo.frf"_s);
        d.saveTo(path);
        const ReportDocument back = loadReportFile(path);
        QVERIFY(back == d.document());
        // Replaces the rows of the shared source, and they stay until a later test sets others.
        m_cards.setRows({{{u"Cognome_Nome"_s, u"Rossi"_s}}});
        ReportDocument doc = back;
        // The label has 29.5 - 2 - 2 = 25.5 mm between its margins. The header takes 20, so a data
        // band of 10 would not fit below it, while 5 does.
        doc.bands[1].height = 5;
        QCOMPARE(buildReport(doc, m_registry, {}).pageSize, QSizeF(62, 29.5));

        // Margins that leave no room are refused, on a label as on A4.
        PageSetup tight = back.page;
        // Leaves 29.5 - 16 = 13.5 mm of height, which is refused, while the label's own margins of
        // 2 are accepted.
        tight.marginTop = tight.marginBottom = 8;
        QVERIFY(!tight.marginsFit());
        QVERIFY(back.page.marginsFit());
        PageSetup a4;
        // Leaves 210 - 192 = 18 mm of width, too little; with margins of 85 there are 40 and the
        // setup is accepted.
        a4.marginLeft = a4.marginRight = 96;
        QVERIFY(!a4.marginsFit());
        a4.marginLeft = a4.marginRight = 85;
        QVERIFY(a4.marginsFit());
    }

    // A partly used sheet of 3 x 2 labels: printing starts at the label asked for, and the
    // sheets after it are whole again.
    void startAtLabel_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<QPointF>("firstAt");
        QTest::addColumn<int>("pages");
        // Three columns without a gap share 190 mm, so the second starts at 10 + 63.33 = 73.33.
        const double second = 10 + 190.0 / 3;
        // Ten cards, six labels on a sheet: 6 + 4 makes two pages. Starting at the second label
        // gives 5 + 5, also two.
        QTest::newRow("from the start") << 1 << QPointF(10, 10) << 2;
        QTest::newRow("second of the row") << 2 << QPointF(second, 10) << 2;
        // Label 4 opens the second row, 40 mm below the first. Three labels are left there, so the
        // cards fall 3 + 6 + 1 on three pages.
        QTest::newRow("second row") << 4 << QPointF(10, 50) << 3;
        // One label is left on the first sheet: 1 + 6 + 3. Asking for label 8 gives the same
        // result.
        QTest::newRow("last label") << 6 << QPointF(10 + 2 * 190.0 / 3, 50) << 3;
        QTest::newRow("past the sheet: its last label")
            << 8 << QPointF(10 + 2 * 190.0 / 3, 50) << 3;
    }

    void startAtLabel()
    {
        QFETCH(int, first);
        QFETCH(QPointF, firstAt);
        QFETCH(int, pages);
        ReportDocument doc;
        Band labels;
        labels.dataSource = u"frm_main.Anagrafica"_s;
        labels.columns = 3;
        labels.columnGap = 0;
        labels.height = 40;
        Item name;
        // Placed in the label's corner, so the position of the first printed text is that of the
        // label.
        name.geometry = QRectF(0, 0, 60, 5);
        name.text = u"[Anagrafica.Cognome_Nome]"_s;
        labels.items = {name};
        doc.bands = {labels};
        // Two rows of 40 mm on a sheet.
        doc.page.paper = Paper::Custom;
        // Between the margins there are 100 - 10 - 9 = 81 mm: two rows of 40 with 1 mm to spare,
        // and no third.
        doc.page.customHeight = 100;
        doc.page.customWidth = 210;
        doc.page.marginTop = 10;
        doc.page.marginBottom = 9;
        QVector<QVariantMap> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back({{u"Cognome_Nome"_s, u"Cliente %1"_s.arg(i)}});
        m_cards.setRows(rows);
        Designer d(doc, &m_registry, QString(), QString(), m_failures);
        d.selectBand(0);
        auto *spin = d.findChild<QSpinBox *>(u"propFirstLabel"_s);
        QVERIFY(spin);
        spin->setValue(first);
        // The number is kept as asked, 8 included; the limit to the last label of the sheet is
        // applied when the report is built.
        QCOMPARE(d.document().bands[0].firstLabel, first);
        const BuiltReport built = buildReport(d.document(), m_registry, {});
        QCOMPARE(int(built.pages.size()), pages);
        QVERIFY(!built.pages.front().primitives.empty());
        const QPointF at = built.pages.front().primitives.front().rect.topLeft();
        // Thirds of 190 mm have no exact value, so a hundredth of a millimetre is allowed.
        QVERIFY2(qAbs(at.x() - firstAt.x()) < 0.01 && qAbs(at.y() - firstAt.y()) < 0.01,
                 qPrintable(u"%1, %2"_s.arg(at.x()).arg(at.y())));
        // The following sheet starts at its first label.
        const QPointF next = built.pages[1].primitives.front().rect.topLeft();
        QCOMPARE(next, QPointF(10, 10));
        QTemporaryDir dir;
        d.saveTo(dir.filePath(u"etichette.frf"_s));
        QCOMPARE(loadReportFile(dir.filePath(u"etichette.frf"_s)).bands[0].firstLabel, first);
    }

    void snapToGridRounds()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString(), m_failures);
        // On the 2 mm grid 3.2 is nearer to 4 than to 2. With the grid off the value comes back
        // unchanged.
        QCOMPARE(d.snap(3.2), 4.0);
        d.setSnapToGrid(false);
        QCOMPARE(d.snap(3.2), 3.2);
    }

    void saveAndOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"nuovo.frf"_s);
        Designer d(twoBands(), &m_registry, dir.path(), QString(), m_failures);
        // Any recorded change would do to make the document unsaved; the sheet's orientation is
        // also easy to recognise after the file is opened again.
        d.setPageSetup([] {
            PageSetup p;
            p.orientation = Orientation::Landscape;
            return p;
        }());
        QVERIFY(!d.undoStack()->isClean());
        d.saveTo(path);
        // Saving marks the current step as the clean one and keeps the path, which the title then
        // shows.
        QVERIFY(d.undoStack()->isClean());
        QVERIFY(d.windowTitle().contains(u"nuovo.frf"_s));
        QVERIFY(loadReportFile(path) == d.document());
        // Called after saving, so no changes are waiting. The empty report makes sure that what is
        // checked next comes from the file.
        d.newReport();
        QVERIFY(d.document().isEmpty());
        d.openFile(path);
        QCOMPARE(d.document().page.orientation, Orientation::Landscape);
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        // The missing file throws before the current report is touched, so its two bands are still
        // there.
        QVERIFY_THROWS_EXCEPTION(core::Error, d.openFile(dir.filePath(u"manca.frf"_s)));
        QCOMPARE(d.document().bands.size(), std::size_t(2));
    }
};

// Creates the QApplication that widgets require and runs the slots; the meta-object code of a
// class declared in a .cpp file is included after it.
QTEST_MAIN(TestDesigner)
#include "tst_designer.moc"
