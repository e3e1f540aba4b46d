#include "platform/report/datasource.h"
#include "platform/report/previewwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

class TestPreview : public QObject
{
    Q_OBJECT

    BuiltReport threePages()
    {
        ReportDocument doc;
        Band data;
        data.height = 100;
        Item t;
        t.geometry = QRectF(0, 0, 100, 10);
        t.text = u"[Elenco.Nome]"_s;
        data.items.push_back(t);
        data.dataSource = u"Elenco"_s;
        doc.bands.push_back(data);
        MemoryDataSource source(u"Elenco"_s, {u"Nome"_s},
                                {{{u"Nome"_s, u"a"_s}}, {{u"Nome"_s, u"b"_s}},
                                 {{u"Nome"_s, u"c"_s}}, {{u"Nome"_s, u"d"_s}},
                                 {{u"Nome"_s, u"e"_s}}});
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        return buildReport(doc, registry); // two 100 mm records on each 277 mm page
    }

    static QAction *action(QWidget &w, const char *name)
    {
        return w.findChild<QAction *>(QLatin1String(name));
    }

private slots:
    void captionModalAndMaximised()
    {
        PreviewWindow w(threePages(), u"Prossimi appuntamenti"_s);
        QCOMPARE(w.windowTitle(), u"Prossimi appuntamenti"_s);
        QVERIFY(w.isModal());
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        PreviewWindow untitled(threePages(), QString());
        QCOMPARE(untitled.windowTitle(), u"Anteprima di stampa"_s);
    }

    void navigatesPages()
    {
        PreviewWindow w(threePages(), u"Elenco"_s);
        w.show();
        QCOMPARE(w.pageCount(), 3);
        auto *box = w.findChild<QSpinBox *>(u"pageNumber"_s);
        QCOMPARE(w.findChild<QLabel *>(u"pageCount"_s)->text().trimmed(), u"di 3"_s);
        QVERIFY(!action(w, "previousPage")->isEnabled());
        action(w, "nextPage")->trigger();
        QCOMPARE(w.currentPage(), 1);
        QCOMPARE(box->value(), 2);
        action(w, "lastPage")->trigger();
        QCOMPARE(w.currentPage(), 2);
        QVERIFY(!action(w, "nextPage")->isEnabled());
        action(w, "nextPage")->trigger();
        QCOMPARE(w.currentPage(), 2);
        box->setValue(1);
        QCOMPARE(w.currentPage(), 0);
        action(w, "firstPage")->trigger();
        QCOMPARE(w.currentPage(), 0);
    }

    void zoomModes()
    {
        PreviewWindow w(threePages(), u"Elenco"_s);
        w.setWindowState(Qt::WindowNoState);
        w.resize(800, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *scroll = w.findChild<QScrollArea *>(u"previewScroll"_s);
        auto *page = w.findChild<QWidget *>(u"previewPage"_s);
        auto *zoom = w.findChild<QComboBox *>(u"zoom"_s);

        zoom->setCurrentIndex(0);
        emit zoom->activated(0);
        QCOMPARE(w.zoom(), PreviewWindow::Zoom::WholePage);
        QVERIFY(page->height() <= scroll->viewport()->height());
        QVERIFY(page->width() <= scroll->viewport()->width());

        zoom->setCurrentIndex(1);
        emit zoom->activated(1);
        QCOMPARE(w.zoom(), PreviewWindow::Zoom::PageWidth);
        QVERIFY(page->width() <= scroll->viewport()->width());
        QVERIFY(page->width() > scroll->viewport()->width() - 60);

        const int hundred = zoom->findText(u"100%"_s);
        zoom->setCurrentIndex(hundred);
        emit zoom->activated(hundred);
        QCOMPARE(w.pixelsPerMm(), w.logicalDpiX() / 25.4);
        w.setZoom(PreviewWindow::Zoom::Percent, 200);
        QCOMPARE(zoom->currentText(), u"200%"_s);
        QCOMPARE(w.pixelsPerMm(), 2 * w.logicalDpiX() / 25.4);
    }

    void exportsPdf()
    {
        PreviewWindow w(threePages(), u"Elenco"_s);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"elenco.pdf"_s);
        QVERIFY(w.exportTo(path));
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
    }

    // The keys for the first and last page reach the window at once: the focus is on the page,
    // not in the page number box.
    void pageKeysWorkFromTheStart()
    {
        PreviewWindow w(threePages(), u"Elenco"_s);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(!w.findChild<QSpinBox *>(u"pageNumber"_s)->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.currentPage(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(w.currentPage(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QCOMPARE(w.currentPage(), 1);
    }

    // Over many records the preview opens on what is laid out and finishes behind, the count
    // growing; the page count printed on the shown page is the final one once it is known.
    void pagedPreviewGrowsToTheWholeReport()
    {
        ReportDocument doc;
        Band data;
        data.height = 10;
        data.dataSource = u"Elenco"_s;
        data.items.push_back([] {
            Item t;
            t.geometry = QRectF(0, 0, 100, 8);
            t.text = u"[Elenco.Nome] [PAGINA]/[PAGINE]"_s;
            return t;
        }());
        doc.bands.push_back(data);
        QVector<QVariantMap> rows;
        for (int i = 0; i < 27 * 400; ++i)
            rows.append({{u"Nome"_s, u"n%1"_s.arg(i)}});
        MemoryDataSource source(u"Elenco"_s, {u"Nome"_s}, rows);
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        auto paged = std::make_unique<PagedReport>(doc, registry);
        paged->paginate(1);
        PreviewWindow w(std::move(paged), u"Elenco"_s);
        w.setDocumentName(u"elenco_lungo"_s);
        QCOMPARE(w.documentName(), u"elenco_lungo"_s);
        w.show();
        QVERIFY(!w.isComplete());
        auto *count = w.findChild<QLabel *>(u"pageCount"_s);
        QVERIFY2(count->text().contains(u"..."_s), qPrintable(count->text()));
        QTRY_VERIFY_WITH_TIMEOUT(w.isComplete(), 30000);
        QCOMPARE(w.pageCount(), 400);
        QCOMPARE(count->text().trimmed(), u"di 400"_s);
        w.setCurrentPage(399);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"lungo.pdf"_s);
        QVERIFY(w.exportTo(pdf));
        QVERIFY(QFile(pdf).size() > 10000);
    }

    void closeButtonCloses()
    {
        PreviewWindow w(threePages(), u"Elenco"_s);
        w.show();
        action(w, "closePreview")->trigger();
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
