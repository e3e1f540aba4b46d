#include "platform/db/errors.h"
#include "platform/report/datasource.h"
#include "platform/report/designer.h"
#include "platform/report/frfformat.h"

#include <QAction>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPlainTextEdit>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

using namespace Qt::StringLiterals;
using namespace report;

class TestDesigner : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Citta"_s}};
    DataSourceRegistry m_registry;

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
        data.dataSource = u"frm_main.Anagrafica"_s;
        data.height = 10;
        doc.bands = {header, data};
        return doc;
    }

    static QAction *action(Designer &d, const QString &name)
    {
        return d.findChild<QAction *>(name);
    }

private slots:
    void initTestCase() { m_registry.add(u"frm_main"_s, &m_cards); }

    void emptyReportShowsOneBlankPage()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString());
        QVERIFY(d.isModal());
        QGraphicsRectItem *page = d.pageGraphic();
        QVERIFY(page);
        QCOMPARE(page->rect().size(), QSizeF(210, 297) * Designer::kScale);
        int pages = 0, bands = 0;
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
        Designer d(ReportDocument(), &m_registry, QString(), QString());
        d.addBand(BandType::PageFooter);
        d.addBand(BandType::MasterData);
        d.addBand(BandType::PageHeader);
        const auto &bands = d.document().bands;
        QCOMPARE(bands.size(), std::size_t(3));
        QCOMPARE(bands[0].type, BandType::PageHeader);
        QCOMPARE(bands[1].type, BandType::MasterData);
        QCOMPARE(bands[1].dataSource, u"frm_main.Anagrafica"_s);
        QCOMPARE(bands[2].type, BandType::PageFooter);
        d.undoStack()->undo();
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        d.undoStack()->redo();
        QCOMPARE(d.document().bands[0].type, BandType::PageHeader);
        d.removeBand(1);
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        d.setBandHeight(0, 33);
        QCOMPARE(d.document().bands[0].height, 33.0);
        d.undoStack()->undo();
        d.undoStack()->undo();
        QCOMPARE(d.document().bands.size(), std::size_t(3));
    }

    void insertItemNeedsABand()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString());
        QVERIFY_THROWS_EXCEPTION(db::Error, d.insertItem(ItemType::Text));
        d.addBand(BandType::MasterData);
        d.insertItem(ItemType::Line);
        QCOMPARE(d.document().bands[0].items.size(), std::size_t(1));
        QCOMPARE(d.document().bands[0].items[0].type, ItemType::Line);
        QCOMPARE(d.selectedItems().size(), std::size_t(1));
    }

    void moveResizeCopyPasteDelete()
    {
        Designer d(twoBands(), &m_registry, QString(), QString());
        const Designer::ItemRef a{0, 0};
        d.setItemGeometry(a, QRectF(12, 3, 31, 6));
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(12, 3, 31, 6));
        d.undoStack()->undo();
        QCOMPARE(d.document().bands[0].items[0].geometry, QRectF(10, 2, 30, 5));

        d.selectItems({a, {0, 1}});
        d.copySelection();
        d.selectBand(1);
        d.paste();
        QCOMPARE(d.document().bands[1].items.size(), std::size_t(2));
        QCOMPARE(d.document().bands[1].items[0].geometry.topLeft(), QPointF(12, 4));
        QCOMPARE(d.selectedItems().size(), std::size_t(2));
        d.deleteSelection();
        QVERIFY(d.document().bands[1].items.empty());
        d.selectItems({{0, 1}});
        d.deleteSelection();
        QCOMPARE(d.document().bands[0].items.size(), std::size_t(1));
        QCOMPARE(d.document().bands[0].items[0].text, u"A"_s);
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
        QTest::newRow("right") << int(Designer::Align::Right) << QRectF(45, 2, 30, 5)
                               << QRectF(25, 9, 50, 5);
        QTest::newRow("top") << int(Designer::Align::Top) << QRectF(10, 2, 30, 5)
                             << QRectF(25, 2, 50, 5);
        QTest::newRow("bottom") << int(Designer::Align::Bottom) << QRectF(10, 9, 30, 5)
                                << QRectF(25, 9, 50, 5);
        QTest::newRow("centre") << int(Designer::Align::CenterH) << QRectF(10, 2, 30, 5)
                                << QRectF(0, 9, 50, 5);
    }

    void alignSelected()
    {
        QFETCH(int, how);
        QFETCH(QRectF, a);
        QFETCH(QRectF, b);
        Designer d(twoBands(), &m_registry, QString(), QString());
        d.selectItems({{0, 0}, {0, 1}});
        d.alignSelection(Designer::Align(how));
        QCOMPARE(d.document().bands[0].items[0].geometry, a);
        QCOMPARE(d.document().bands[0].items[1].geometry, b);
    }

    void mouseDragMovesWithSnap()
    {
        Designer d(twoBands(), &m_registry, QString(), QString());
        d.setWindowState(Qt::WindowNoState);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *view = d.findChild<QGraphicsView *>(u"designView"_s);
        QGraphicsItem *item = nullptr;
        for (QGraphicsItem *g : d.scene()->items())
            if (g->parentItem() && g->flags().testFlag(QGraphicsItem::ItemIsMovable))
                item = g->pos() == QPointF(10, 2) * Designer::kScale ? g : item;
        QVERIFY(item);
        const QPoint start = view->mapFromScene(item->mapToScene(QPointF(20, 10)));
        const QPoint end = start + QPoint(qRound(6.8 * Designer::kScale), qRound(3.1 * Designer::kScale));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, end, view->viewport()->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, end);
        QTRY_COMPARE(d.document().bands[0].items[0].geometry.topLeft(), QPointF(16, 6));
        QCOMPARE(d.document().bands[0].items[0].geometry.size(), QSizeF(30, 5));
        QCOMPARE(d.undoStack()->count(), 1);
    }

    void droppedFieldBecomesATextItem()
    {
        Designer d(twoBands(), &m_registry, QString(), QString());
        const QPointF inData = d.pageGraphic()->mapToScene(
            QPointF(10 + 51, 10 + 20 + 1.5 + 3) * Designer::kScale);
        d.dropField(u"[Anagrafica.Cognome_Nome]"_s, inData);
        const auto &items = d.document().bands[1].items;
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items[0].text, u"[Anagrafica.Cognome_Nome]"_s);
        QCOMPARE(items[0].geometry.topLeft(), QPointF(52, 4)); // on the 2 mm grid
        d.dropField(u"[Anagrafica.Citta]"_s, QPointF(-500, -500));
        QCOMPARE(d.document().bands[1].items.size(), std::size_t(1));
    }

    void propertyPanelEditsTheSelectedItem()
    {
        Designer d(twoBands(), &m_registry, QString(), QString());
        d.selectItems({{0, 1}});
        auto *text = d.findChild<QPlainTextEdit *>(u"propText"_s);
        QCOMPARE(text->toPlainText(), u"B"_s);
        text->setPlainText(u"Pagina [PAGINA]"_s);
        QCOMPARE(d.document().bands[0].items[1].text, u"Pagina [PAGINA]"_s);
        auto *width = d.findChild<QDoubleSpinBox *>(u"propWidth"_s);
        width->setValue(77);
        QCOMPARE(d.document().bands[0].items[1].geometry.width(), 77.0);
        d.selectBand(0);
        auto *height = d.findChild<QDoubleSpinBox *>(u"propBandHeight"_s);
        QCOMPARE(height->value(), 20.0);
        height->setValue(25);
        QCOMPARE(d.document().bands[0].height, 25.0);
    }

    void snapToGridRounds()
    {
        Designer d(ReportDocument(), &m_registry, QString(), QString());
        QCOMPARE(d.snap(3.2), 4.0);
        d.setSnapToGrid(false);
        QCOMPARE(d.snap(3.2), 3.2);
    }

    void saveAndOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"nuovo.frf"_s);
        Designer d(twoBands(), &m_registry, dir.path(), QString());
        d.setPageSetup([] {
            PageSetup p;
            p.orientation = Orientation::Landscape;
            return p;
        }());
        QVERIFY(!d.undoStack()->isClean());
        d.saveTo(path);
        QVERIFY(d.undoStack()->isClean());
        QVERIFY(d.windowTitle().contains(u"nuovo.frf"_s));
        QVERIFY(loadReportFile(path) == d.document());
        d.newReport();
        QVERIFY(d.document().isEmpty());
        d.openFile(path);
        QCOMPARE(d.document().page.orientation, Orientation::Landscape);
        QCOMPARE(d.document().bands.size(), std::size_t(2));
        QVERIFY_THROWS_EXCEPTION(db::Error, d.openFile(dir.filePath(u"manca.frf"_s)));
        QCOMPARE(d.document().bands.size(), std::size_t(2));
    }
};

QTEST_MAIN(TestDesigner)
#include "tst_designer.moc"
