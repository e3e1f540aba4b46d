/*
 * Drives a print preview window through Qt Test: paging, zoom, keyboard use, accessible text, PDF
 * export and failures of the data behind the report. Small reports are built whole from records in
 * memory and handed to the window, while long ones are handed over after their first pagination
 * step, so that the window lays out the rest as events run or during an export. The tests reach
 * the window's controls by object name and compare their state with the page arithmetic of the
 * layouts. Failures travel from a throwing data source through the window to an error sink that
 * keeps their texts for comparison. The expected texts are the Italian ones the user sees.
 */
#include "platform/core/errorsink.h"
#include "platform/report/datasource.h"
#include "platform/report/previewwindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// Records what the preview reports, in place of the application's error report.
struct RecordingSink final : core::ErrorSink
{
    // Must not let an exception out: it is noexcept, so one escaping from here would end the test
    // program.
    void report(std::exception_ptr failure) noexcept override
    {
        // A failure whose text is empty leaves no entry, so the size of the list counts the
        // failures that have something to show, not the calls.
        if (const QString text = core::failureText(failure); !text.isEmpty())
            texts << text;
    }
    QStringList texts;
};

// Selects what FailingSource throws: a core::Error, a standard exception, or a value that is no
// exception class at all, which only a catch-all handler can stop.
enum class Fault { Error, Std, Unknown };

// Fails in the middle of its records, the way a source whose file went away would.
class FailingSource final : public DataSource
{
public:
    // failAt counts calls of next() from first(): with 3, two calls succeed and the third throws.
    // A value of 1 or less throws on the first call.
    FailingSource(int failAt, Fault fault) : m_failAt(failAt), m_fault(fault) {}
    QString name() const override { return u"Elenco"_s; }
    QStringList fieldNames() const override { return {u"Nome"_s}; }
    void first() override { m_pos = 0; }
    void next() override
    {
        // The position moves before the test and stays moved after a throw, so a further next()
        // throws again until first() or restoreBookmark() brings the position back below the
        // limit.
        if (++m_pos < m_failAt)
            return;
        switch (m_fault) {
        case Fault::Error:
            throw core::Error(core::ErrorCode::Io, u"   Archivio illeggibile.   "_s);
        case Fault::Std:
            throw std::runtime_error("disco staccato");
        case Fault::Unknown:
            // An int does not derive from std::exception, so a handler for that type alone would
            // miss it.
            throw 7;
        }
    }
    // The source never reports its end, so a loop over its records can be ended by the throw in
    // next() but not by running out of data.
    bool eof() const override { return false; }
    // The field name is ignored; the text depends on the position alone, "n0" for the first record
    // and "n1" for the next.
    QVariant value(const QString &) const override { return u"n%1"_s.arg(m_pos); }
    // There is one bookmark slot: a second save replaces the first, so nested saves would not
    // restore correctly.
    void saveBookmark() override { m_saved = m_pos; }
    void restoreBookmark() override { m_pos = m_saved; }

private:
    int m_failAt;
    Fault m_fault;
    int m_pos = 0;
    int m_saved = 0;
};

} // namespace

// Makes the enum usable as a test data column and with QFETCH. The macro specialises a template,
// so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TestPreview : public QObject
{
    Q_OBJECT

    RecordingSink m_failures;

    // One 100 mm band a record, showing the name of the "Elenco" source.
    static ReportDocument nameList()
    {
        ReportDocument doc;
        Band data;
        data.height = 100;
        Item t;
        t.geometry = QRectF(0, 0, 100, 10);
        t.text = u"[Elenco.Nome]"_s;
        data.items.push_back(t);
        // The band repeats for the records of this source, and the bracketed field above uses the
        // same name; both have to match the name given to the data source in each test.
        data.dataSource = u"Elenco"_s;
        doc.bands.push_back(data);
        return doc;
    }

    // Five records at two to a page give pages "a b", "c d" and "e", hence three. The source and
    // registry are locals that end with this call, so the returned report has to carry its own
    // texts.
    BuiltReport threePages()
    {
        const ReportDocument doc = nameList();
        MemoryDataSource source(u"Elenco"_s, {u"Nome"_s},
                                {{{u"Nome"_s, u"a"_s}},
                                 {{u"Nome"_s, u"b"_s}},
                                 {{u"Nome"_s, u"c"_s}},
                                 {{u"Nome"_s, u"d"_s}},
                                 {{u"Nome"_s, u"e"_s}}});
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        return buildReport(doc, registry); // two 100 mm records on each 277 mm page
    }

    static QAction *action(QWidget &w, const char *name)
    {
        // Finds the action by its object name, not its visible text, and gives null when there is
        // none. The tests use the result unchecked, so renaming an action in the window means
        // changing the names here.
        return w.findChild<QAction *>(QLatin1String(name));
    }

private slots:
    void captionModalAndMaximised()
    {
        PreviewWindow w(threePages(), u"Prossimi appuntamenti"_s, m_failures);
        QCOMPARE(w.windowTitle(), u"Prossimi appuntamenti"_s);
        QVERIFY(w.isModal());
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        PreviewWindow untitled(threePages(), QString(), m_failures);
        // An empty title falls back to the standard caption.
        QCOMPARE(untitled.windowTitle(), u"Anteprima di stampa"_s);
    }

    void navigatesPages()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        w.show();
        QCOMPARE(w.pageCount(), 3);
        auto *box = w.findChild<QSpinBox *>(u"pageNumber"_s);
        QCOMPARE(w.findChild<QLabel *>(u"pageCount"_s)->text().trimmed(), u"di 3"_s);
        QVERIFY(!action(w, "previousPage")->isEnabled());
        action(w, "nextPage")->trigger();
        QCOMPARE(w.currentPage(), 1);
        // currentPage() counts from 0 while the number box counts from 1, so page index 1 shows as
        // 2, and setting the box to 1 below leads to index 0.
        QCOMPARE(box->value(), 2);
        action(w, "lastPage")->trigger();
        QCOMPARE(w.currentPage(), 2);
        QVERIFY(!action(w, "nextPage")->isEnabled());
        // Going on from the last page must change nothing: the index stays 2 instead of running
        // past the end.
        action(w, "nextPage")->trigger();
        QCOMPARE(w.currentPage(), 2);
        box->setValue(1);
        QCOMPARE(w.currentPage(), 0);
        action(w, "firstPage")->trigger();
        QCOMPARE(w.currentPage(), 0);
    }

    void zoomModes()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        // The window starts maximised; that state is cleared first so that the size set next is
        // the one in force.
        w.setWindowState(Qt::WindowNoState);
        w.resize(800, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *scroll = w.findChild<QScrollArea *>(u"previewScroll"_s);
        auto *page = w.findChild<QWidget *>(u"previewPage"_s);
        auto *zoom = w.findChild<QComboBox *>(u"zoom"_s);

        zoom->setCurrentIndex(0);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is emitted by hand after the index is set.
        emit zoom->activated(0);
        QCOMPARE(w.zoom(), PreviewWindow::Zoom::WholePage);
        QVERIFY(page->height() <= scroll->viewport()->height());
        QVERIFY(page->width() <= scroll->viewport()->width());

        zoom->setCurrentIndex(1);
        emit zoom->activated(1);
        QCOMPARE(w.zoom(), PreviewWindow::Zoom::PageWidth);
        QVERIFY(page->width() <= scroll->viewport()->width());
        // Together with the line above this brackets the width: the page fits the viewport and
        // leaves less than 60 pixels unused, so a page that is merely small does not pass.
        QVERIFY(page->width() > scroll->viewport()->width() - 60);

        const int hundred = zoom->findText(u"100%"_s);
        zoom->setCurrentIndex(hundred);
        emit zoom->activated(hundred);
        // At 100% a millimetre on screen follows the logical resolution: at 96 dots an inch, 96 /
        // 25.4 gives about 3.78 pixels, and 200% gives about 7.56.
        QCOMPARE(w.pixelsPerMm(), w.logicalDpiX() / 25.4);
        w.setZoom(PreviewWindow::Zoom::Percent, 200);
        // A zoom set from code has to show in the box too, not just the other way round.
        QCOMPARE(zoom->currentText(), u"200%"_s);
        QCOMPARE(w.pixelsPerMm(), 2 * w.logicalDpiX() / 25.4);
    }

    void exportsPdf()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"elenco.pdf"_s);
        QVERIFY(w.exportTo(path));
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // A PDF file begins with these five bytes, so this tells a real document from an empty or
        // foreign file.
        QVERIFY(pdf.read(5) == "%PDF-");
    }

    // The progress box of a long export keeps its width while the page numbers grow, and its
    // text always fits in it.
    void exportProgressKeepsItsWidth()
    {
        const ReportDocument doc = nameList();
        QVector<QVariantMap> rows;
        // Two records fit on a page, so 8000 make 4000 pages and the page number grows from one
        // digit to four during the export.
        for (int i = 0; i < 8000; ++i)
            rows.push_back({{u"Nome"_s, QString::number(i)}});
        MemoryDataSource source(u"Elenco"_s, {u"Nome"_s}, rows);
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        auto paged = std::make_unique<PagedReport>(doc, registry);
        paged->paginate(1);
        PreviewWindow w(std::move(paged), u"Elenco"_s, m_failures);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSet<int> widths;
        bool clipped = false;
        QTimer sample;
        // The samples are taken while exportTo() is still running, which works because the export
        // lets events through. The timer is declared after the variables the lambda captures, so
        // it is destroyed before them.
        connect(&sample, &QTimer::timeout, &w, [&] {
            auto *box = w.findChild<QProgressDialog *>(u"previewProgress"_s);
            if (!box || !box->isVisible())
                return;
            widths.insert(box->width());
            for (auto *label : box->findChildren<QLabel *>())
                clipped = clipped || label->sizeHint().width() > label->width();
        });
        sample.start(20);
        QTemporaryDir dir;
        QVERIFY(w.exportTo(dir.filePath(u"lungo.pdf"_s)));
        // Without a sample there is nothing to judge, and the comparison below would fail on a
        // count of 0, so a fast machine skips the test instead.
        if (widths.isEmpty())
            QSKIP("the export ended before its progress showed");
        // The set keeps distinct widths, so a single entry means that the box had the same width
        // in each sample.
        QCOMPARE(widths.size(), 1);
        QVERIFY(!clipped);
    }

    // Tab reaches the toolbar's commands, and "Esporta PDF..." has a key of its own.
    void everyCommandByKeys()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        w.show();
        // Key presses go to the focus widget, which is null until the window is active, so the
        // wait has to come first.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *toolbar = w.findChild<QToolBar *>(u"previewToolbar"_s);
        QWidget *pdf = toolbar->widgetForAction(action(w, "exportPdf"));
        QWidget *close = toolbar->widgetForAction(action(w, "closePreview"));
        QSet<QWidget *> reached;
        // Thirty presses are meant to be enough to go round the whole focus chain; a window with
        // many more controls would need a higher number.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget();
        }
        QVERIFY(reached.contains(pdf));
        QVERIFY(reached.contains(close));
        QVERIFY(action(w, "exportPdf")->toolTip().contains(u"Ctrl+E"_s));
        // The key opens the file dialog, proposing the layout's name.
        w.setDocumentName(u"Elenco clienti"_s);
        QString proposed;
        // Set up before the key press, because the dialog runs its own event loop inside
        // keyClick() and the next line is not reached until it closes. The timer fires in that
        // loop, reads the proposed file and rejects the dialog, so nothing is exported.
        QTimer::singleShot(50, &w, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                proposed = dialog->selectedFiles().value(0);
                dialog->reject();
            }
        });
        // The Tab presses left the focus at an arbitrary control; the shortcut is tried from the
        // page area.
        w.findChild<QScrollArea *>(u"previewScroll"_s)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(proposed.endsWith(u"/Elenco clienti.pdf"_s), qPrintable(proposed));
    }

    // A screen reader reads the page shown: its number and its lines; the page number box
    // has a name.
    void thePageReadsItsText()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAccessibleInterface *page =
            QAccessible::queryAccessibleInterface(w.findChild<QWidget *>(u"previewPage"_s));
        QCOMPARE(page->text(QAccessible::Name), u"Pagina 1 di 3"_s);
        // The description holds the lines of the page shown, joined by line breaks. The same
        // interface is asked again after the page changes, so its answers must follow the current
        // page.
        QCOMPARE(page->text(QAccessible::Description), u"a\nb"_s);
        action(w, "nextPage")->trigger();
        QCOMPARE(page->text(QAccessible::Name), u"Pagina 2 di 3"_s);
        QCOMPARE(page->text(QAccessible::Description), u"c\nd"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(w.findChild<QSpinBox *>(u"pageNumber"_s))
                     ->text(QAccessible::Name),
                 u"Numero di pagina"_s);
    }

    // Where the toolbar's names do not fit, it shows its pictures alone: no command hides
    // behind the overflow button.
    void aNarrowWindowKeepsEveryCommandInSight()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        w.setWindowState(Qt::WindowNoState);
        w.resize(683, 384); // a 1366 x 768 screen at a scale of 2
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *toolbar = w.findChild<QToolBar *>(u"previewToolbar"_s);
        QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(toolbar->widgetForAction(action(w, "closePreview"))->isVisible());
        w.resize(1400, 400);
        // The style changes back once the resize has been handled, so the check is repeated while
        // events run.
        QTRY_COMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    // The keys for the first and last page reach the window at once: the focus is on the page,
    // not in the page number box.
    void pageKeysWorkFromTheStart()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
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
        // Bands of 10 mm fit 27 to a 277 mm page, using 270 mm, so 27 * 400 records fill exactly
        // 400 pages.
        for (int i = 0; i < 27 * 400; ++i)
            rows.append({{u"Nome"_s, u"n%1"_s.arg(i)}});
        MemoryDataSource source(u"Elenco"_s, {u"Nome"_s}, rows);
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        auto paged = std::make_unique<PagedReport>(doc, registry);
        // Lays out just the start; the window is given the unfinished report and completes it
        // later.
        paged->paginate(1);
        PreviewWindow w(std::move(paged), u"Elenco"_s, m_failures);
        w.setDocumentName(u"elenco_lungo"_s);
        QCOMPARE(w.documentName(), u"elenco_lungo"_s);
        w.show();
        // Checked before events run again: the rest of the layout needs the event loop, which
        // QTRY_VERIFY_WITH_TIMEOUT turns below.
        QVERIFY(!w.isComplete());
        auto *count = w.findChild<QLabel *>(u"pageCount"_s);
        QVERIFY2(count->text().contains(u"..."_s), qPrintable(count->text()));
        QTRY_VERIFY_WITH_TIMEOUT(w.isComplete(), 30000);
        QCOMPARE(w.pageCount(), 400);
        QCOMPARE(count->text().trimmed(), u"di 400"_s);
        // Index 399 is the last page, which can be relied on only after the layout is complete.
        w.setCurrentPage(399);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"lungo.pdf"_s);
        QVERIFY(w.exportTo(pdf));
        QVERIFY(QFile(pdf).size() > 10000);
    }

    // A source that fails while the pages are laid out behind, or while they are exported:
    // whatever it throws reaches the error sink once and goes no further.
    void sourceFailureGoesToTheErrorSink_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("text");
        // The text of a core::Error is expected unchanged, spaces included, while that of a
        // standard exception gains three spaces on each side and an unknown value gets a fixed
        // sentence.
        QTest::newRow("core::Error") << Fault::Error << u"   Archivio illeggibile.   "_s;
        QTest::newRow("std::exception") << Fault::Std << u"   disco staccato   "_s;
        QTest::newRow("unknown") << Fault::Unknown
                                 << u"   Si è verificato un errore imprevisto.   "_s;
    }
    void sourceFailureGoesToTheErrorSink()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, text);
        ReportDocument doc;
        Band data;
        data.height = 10;
        data.dataSource = u"Elenco"_s;
        Item t;
        t.geometry = QRectF(0, 0, 100, 8);
        t.text = u"[Elenco.Nome]"_s;
        data.items.push_back(t);
        doc.bands.push_back(data);
        // With 27 records a page the limit is 1350: next() throws on leaving the last record of
        // page 50, well after the first pagination step, so the failure falls in the window's own
        // work.
        FailingSource source(27 * 50, fault); // fails on the fiftieth page
        DataSourceRegistry registry;
        registry.add(u"frm_main"_s, &source);
        // A sink of its own for each data row, so that the counts below start from zero.
        RecordingSink sink;

        auto paged = std::make_unique<PagedReport>(doc, registry);
        paged->paginate(1);
        PreviewWindow behind(std::move(paged), u"Elenco"_s, sink);
        behind.show();
        QTRY_COMPARE_WITH_TIMEOUT(sink.texts.size(), 1, 30000);
        QCOMPARE(sink.texts.at(0), text);
        // A failed layout must not pass for a finished one, though the window stays open with the
        // pages it has.
        QVERIFY(!behind.isComplete());
        QTest::qWait(100); // laying out behind stopped: no second report
        QCOMPARE(sink.texts.size(), 1);

        // The second half uses a new report over the same source. This window is never shown, so
        // the failure has to come out of exportTo(), which returns false and adds one more text to
        // the sink.
        auto exported = std::make_unique<PagedReport>(doc, registry);
        exported->paginate(1);
        PreviewWindow w(std::move(exported), u"Elenco"_s, sink);
        QTemporaryDir dir;
        QVERIFY(!w.exportTo(dir.filePath(u"elenco.pdf"_s)));
        QCOMPARE(sink.texts, QStringList({text, text}));
    }

    void closeButtonCloses()
    {
        PreviewWindow w(threePages(), u"Elenco"_s, m_failures);
        w.show();
        action(w, "closePreview")->trigger();
        QVERIFY(!w.isVisible());
        // Closing by the command counts as accepting the dialog, not as rejecting it.
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
