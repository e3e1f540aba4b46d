/*
 * Drives the report renderer from layout to finished output: layouts made in memory are paged over
 * in-memory records, drawn to images, PDF files or a PDF printer, and read back. Images are
 * checked by pixel, PDFs through the poppler command-line tools, and tests that need those tools
 * are skipped where they are not found. The list tests share one source of 60 cards and its
 * registry, filled once in initTestCase; tests that need notes or other row counts make a source
 * and registry of their own. The number of PDF writers is a setting that outlives a test, so
 * whoever changes it sets it back to 0 through a scope guard.
 */
#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/pagesource.h"
#include "platform/report/pdfmerge.h"
#include "platform/report/printreport.h"
#include "platform/report/renderer.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// Geometry is in millimetres from the corner of the band, not of the sheet. Fields not set here
// keep the defaults of Item, so callers change font, alignment or growth afterwards.
Item text(const QString &content, QRectF geometry)
{
    Item it;
    it.geometry = geometry;
    it.text = content;
    return it;
}

// What a program says on its standard error.
QString errorsOf(const QString &program, const QStringList &args)
{
    // The exit code is not looked at. An empty answer also comes from a program that did not
    // start, so the caller makes sure beforehand that the tool is installed.
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardError());
}

// Gives the standard output, or an empty string when the program does not start, takes over 30
// seconds or ends with a non-zero code. A failed tool therefore shows up in the tests as missing
// text.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Citta"_s}};
    // Finds the "frm_main.Anagrafica" that a band asks for: the first half is the name passed to
    // add(), the second the name of the source itself. It is given the address of m_cards and,
    // declared after it, is destroyed before it.
    DataSourceRegistry m_registry;

    // The order of the bands is relied on elsewhere: bands[0] is the page header, bands[1] the
    // data band, bands[2] the footer. The first two items of the data band, name and town, are
    // also reached by index in richDocument.
    ReportDocument listDocument()
    {
        ReportDocument doc;
        Band header;
        header.type = BandType::PageHeader;
        header.height = 12;
        Item title = text(u"Elenco clienti – città"_s, {0, 0, 120, 8});
        title.bold = true;
        title.fontSize = 14;
        header.items.push_back(title);
        doc.bands.push_back(header);
        Band data;
        data.dataSource = u"frm_main.Anagrafica"_s;
        data.height = 7;
        data.items.push_back(text(u"[Anagrafica.Cognome_Nome]"_s, {0, 0, 90, 6}));
        data.items.push_back(text(u"[Anagrafica.Citta]"_s, {100, 0, 80, 6}));
        doc.bands.push_back(data);
        Band footer;
        footer.type = BandType::PageFooter;
        footer.height = 8;
        Item page = text(u"Pagina [PAGINA] di [PAGINE]"_s, {0, 0, 190, 6});
        page.alignment = Qt::AlignRight | Qt::AlignTop;
        footer.items.push_back(page);
        doc.bands.push_back(footer);
        return doc;
    }

    // A list with wrapped names, towns that come back aligned to a corner, notes that continue
    // over pages, texts cut at their box and a picture in the header, over `count` cards.
    ReportDocument richDocument(MemoryDataSource &cards, DataSourceRegistry &registry, int count)
    {
        QVector<QVariantMap> rows;
        const QString towns[] = {u"Forlì"_s, u"Sant'Agata Bolognese"_s, u"Reggio nell'Emilia"_s};
        // Names come back every seven cards and towns every three, so the same text is met many
        // times. Cards 30, 60, 90 and so on carry a note of 90 sentences of 24 characters, 2160 in
        // all, which in a box 70 mm wide is long enough to run over a page end.
        for (int i = 1; i <= count; ++i)
            rows.append({{u"Cognome_Nome"_s, u"Cliente numero %1 con un nome lungo"_s.arg(i % 7)},
                         {u"Citta"_s, towns[i % 3]},
                         {u"Note"_s, i % 30 == 0 ? u"Una nota che va a capo. "_s.repeated(90)
                                                 : u"Nota %1"_s.arg(i)}});
        cards.setRows(rows);
        // The registry is handed the address of the caller's source. That is why both come in as
        // parameters: a source local to this method would be gone before the report is built.
        registry.add(u"frm_main"_s, &cards);
        ReportDocument doc = listDocument();
        // The reference stays good to the end because only items are added below; adding a band to
        // the document could move the bands in memory.
        Band &data = doc.bands[1];
        data.height = 12;
        data.items[0].grow = true; // wraps at 22 mm
        data.items[0].geometry = {0, 0, 22, 6};
        data.items[1].alignment = Qt::AlignRight | Qt::AlignBottom; // a town that comes back
        data.items[1].geometry = {24, 0, 40, 11};
        Item note = text(u"[Anagrafica.Note]"_s, {66, 0, 70, 6}); // continues over pages
        note.grow = true;
        data.items.push_back(note);
        Item cut = text(u"[Anagrafica.Citta] [Anagrafica.Citta]"_s, {140, 0, 20, 6});
        cut.wordWrap = false; // runs out of its box: clipped
        cut.alignment = Qt::AlignVCenter | Qt::AlignLeft;
        data.items.push_back(cut);
        return doc;
    }

    // A small picture for a header: a dark square on white.
    static QByteArray logoPng()
    {
        QImage logo(40, 40, QImage::Format_RGB32);
        logo.fill(Qt::white);
        // The painter is a temporary and ends with this statement, so the drawing is finished
        // before the image is saved.
        QPainter(&logo).fillRect(10, 10, 20, 20, Qt::darkBlue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        return png;
    }

    // Renders one page, counted from 1, in grey at 60 dpi. The image is written beside the PDF
    // under a name made of the PDF's and the page number, so pages of two files do not overwrite
    // each other. If the tool fails there is no file to load and the image is null.
    static QImage pageImage(const QString &pdf, int page)
    {
        const QString base = pdf + u".p"_s + QString::number(page);
        run(u"pdftoppm"_s, {u"-r"_s, u"60"_s, u"-gray"_s, u"-f"_s, QString::number(page), u"-l"_s,
                            QString::number(page), u"-singlefile"_s, pdf, base});
        return QImage(base + u".pgm"_s);
    }

    // Every entry of the file's cross-reference table points at its object: a reader that
    // finds them elsewhere rebuilds the table, and some refuse the file.
    static bool crossReferencesHold(const QByteArray &pdf)
    {
        // The last "startxref" is the one that counts in a PDF. The number on the line after the
        // word, nine characters long, is the offset of the table.
        const qsizetype sx = pdf.lastIndexOf("startxref");
        const qsizetype xref = pdf.mid(sx + 9).trimmed().split('\n').value(0).toLongLong();
        const QList<QByteArray> lines = pdf.mid(xref, sx - xref).split('\n');
        if (lines.size() < 3 || lines[0] != "xref")
            return false;
        const int count = lines[1].split(' ').value(1).toInt();
        // Entry 0 heads the list of free entries and has no object, so the check starts from 1.
        for (int i = 1; i < count; ++i) {
            // An entry reads offset, generation and "n" or "f". Only those in use, marked "n",
            // must lead to the text "i 0 obj"; free ones are passed over.
            const QList<QByteArray> entry = lines[2 + i].split(' ');
            if (entry.value(2) == "n"
                && !pdf.mid(entry[0].toLongLong()).startsWith(QByteArray::number(i) + " 0 obj"))
                return false;
        }
        // A table with almost no entries would pass the loop without proving anything, so it
        // counts as a failure.
        return count > 3;
    }

private slots:
    void initTestCase()
    {
        m_registry.add(u"frm_main"_s, &m_cards);
        // Card 1 alone lives in Forlì, so finding that town proves that card 1 was printed, and
        // that an accented letter came through. The other 59 share a town with an apostrophe.
        QVector<QVariantMap> rows;
        for (int i = 1; i <= 60; ++i)
            rows.append({{u"Cognome_Nome"_s, u"Cliente numero %1"_s.arg(i)},
                         {u"Citta"_s, i == 1 ? u"Forlì"_s : u"Sant'Agata Bolognese"_s}});
        m_cards.setRows(rows);
    }

    void pdfHoldsTheTextOfEveryPage()
    {
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        // Sixty rows of 7 mm need 420 mm, more than the 297 mm of an A4 sheet, so the list has to
        // break.
        const BuiltReport built = buildReport(listDocument(), m_registry);
        QCOMPARE(int(built.pages.size()), 2); // 38 records of 7 mm on a page
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"elenco.pdf"_s);
        exportPdf(built, pdf, u"Elenco clienti"_s);

        const QString info = run(u"pdfinfo"_s, {pdf});
        // The word boundary keeps a count such as 20 from passing for 2.
        QVERIFY2(info.contains(QRegularExpression(u"Pages:\\s+2\\b"_s)), qPrintable(info));
        // The height of A4 is 841.89 points, so both the cut and the rounded figure are accepted.
        QVERIFY2(info.contains(QRegularExpression(u"Page size:\\s+595 x 84[12] pts \\(A4\\)"_s)),
                 qPrintable(info));
        QVERIFY(info.contains(u"Elenco clienti"_s));

        const QString page1 =
            run(u"pdftotext"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-layout"_s, pdf, u"-"_s});
        QVERIFY2(page1.contains(u"Elenco clienti – città"_s), qPrintable(page1));
        // The space after the number matters: without it "Cliente numero 10" would satisfy the
        // check too.
        QVERIFY(page1.contains(u"Cliente numero 1 "_s));
        QVERIFY(page1.contains(u"Forlì"_s));
        QVERIFY(page1.contains(u"Pagina 1 di 2"_s));
        QVERIFY(!page1.contains(u"Cliente numero 60"_s));
        const QString page2 = run(u"pdftotext"_s, {u"-f"_s, u"2"_s, u"-l"_s, u"2"_s, pdf, u"-"_s});
        QVERIFY(page2.contains(u"Cliente numero 60"_s));
        QVERIFY(page2.contains(u"Sant'Agata Bolognese"_s));
        QVERIFY(page2.contains(u"Pagina 2 di 2"_s));
    }

    // Letter is 8.5 by 11 inches, 612 by 792 points; landscape must swap the two in the PDF
    // itself, not just turn the drawing.
    void landscapeLetterPdf()
    {
        if (QStandardPaths::findExecutable(u"pdfinfo"_s).isEmpty())
            QSKIP("pdfinfo (poppler-utils) is not installed");
        ReportDocument doc = listDocument();
        doc.page.paper = Paper::Letter;
        doc.page.orientation = Orientation::Landscape;
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"lettera.pdf"_s);
        exportPdf(buildReport(doc, m_registry), pdf, QString());
        const QString info = run(u"pdfinfo"_s, {pdf});
        QVERIFY2(info.contains(QRegularExpression(u"Page size:\\s+792 x 612"_s)), qPrintable(info));
    }

    void pdfToAnUnwritablePlaceFails()
    {
        // An empty layout is enough, since only the destination is under test. The failure must
        // arrive as a core::Error.
        const BuiltReport built = buildReport(ReportDocument(), m_registry);
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 exportPdf(built, u"/nonexistent-folder/x.pdf"_s, QString()));
    }

    void imageShowsShapesWhereTheyWere()
    {
        ReportDocument doc;
        Band b;
        b.type = BandType::ReportTitle;
        b.height = 40;
        Item box;
        box.type = ItemType::Rect;
        box.geometry = QRectF(10, 10, 20, 10);
        box.background = QColor(Qt::red);
        box.lineWidth = 0;
        b.items.push_back(box);
        Item line;
        line.type = ItemType::Line;
        line.geometry = QRectF(0, 30, 100, 0);
        line.lineWidth = 1;
        line.lineColor = QColor(Qt::blue);
        b.items.push_back(line);
        doc.bands.push_back(b);
        // At 2 pixels per millimetre a sheet of 210 by 297 mm gives 420 by 594 pixels, and a
        // position in millimetres is doubled to find its pixel.
        const QImage image = renderPageImage(buildReport(doc, m_registry), 0, 2.0);
        QCOMPARE(image.size(), QSize(420, 594));
        // The band starts at the 10 mm margin.
        QCOMPARE(image.pixelColor(2 * 25, 2 * 25), QColor(Qt::red));
        // With the margin added the box covers 20 to 40 mm across and 20 to 30 mm down. The point
        // at 25, 25 lies inside it, and the one at 19 mm is just left of its edge.
        QCOMPARE(image.pixelColor(2 * 19, 2 * 25), QColor(Qt::white));
        // The line lies 30 mm down the band, 40 mm down the sheet, and is 1 mm thick; 5 mm lower
        // the sheet must be white again.
        QCOMPARE(image.pixelColor(2 * 50, 2 * 40), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(2 * 50, 2 * 45), QColor(Qt::white));
    }

    // A wrapped text in a box too short for it shows the lines that fit whole and nothing of
    // the next: on a label, an address of three lines in a box for two and a half.
    void wrappedTextShowsWholeLinesOnly()
    {
        ReportDocument doc;
        Band b;
        b.type = BandType::ReportTitle;
        b.height = 40;
        Item t = text(u"Via San Francesco d'Assisi 1234 scala B interno 7 presso Rossi"_s,
                      {0, 0, 40, 10});
        t.fontSize = 10;
        b.items.push_back(t);
        doc.bands.push_back(b);
        const BuiltReport built = buildReport(doc, m_registry);
        const Primitive &p = built.pages[0].primitives[0];
        // Lays the text out with the style and width of the built primitive, so that its line
        // positions can be used to say where ink is expected in the image.
        const TextBlock block(*p.style, p.text, p.rect.width());
        QVERIFY(block.lineCount() >= 3);
        // The box is 10 mm high. At least one line must fit and at least one must not, or the
        // checks below would prove nothing.
        const int shown = block.linesWithin(10);
        QVERIFY(shown >= 1 && shown < block.lineCount());
        const double k = 8.0; // px per mm
        const QImage image = renderPageImage(built, 0, k);
        // Looks for a dark pixel in the 40 mm width of the box, between two heights measured from
        // the top of the band; the 10 added to each is the margin. Rounding inwards leaves out
        // pixel rows that lie only partly in the range: from 0 to 12 mm, rows 80 to 175 are read.
        // Pixels of lightness 200 or more do not count as ink.
        const auto inkBetween = [&](double topMm, double bottomMm) {
            for (int y = qCeil((10 + topMm) * k); y < qFloor((10 + bottomMm) * k); ++y)
                for (int x = int(10 * k); x < int(50 * k); ++x)
                    if (image.pixelColor(x, y).lightness() < 200)
                        return true;
            return false;
        };
        QVERIFY(inkBetween(0, block.lineBottom(shown - 1)));         // the lines that fit are there
        // The gap of 0.1 mm is just under one pixel at this scale and steps past the row shared
        // with the last whole line. The search goes on to 12 mm, 2 mm below the box.
        QVERIFY(!inkBetween(block.lineBottom(shown - 1) + 0.1, 12)); // not a part of the next
    }

    // A picture past the toolkit's allocation limit when decoded whole (an A4 letterhead at
    // 600 dpi) is decoded at the size its place needs and drawn; one that cannot be read is
    // named in a warning and the rest prints.
    void largePictureIsDrawnAndABadOneIsNamed()
    {
        // One bit per pixel keeps this image small, but Qt reckons at least four bytes a pixel
        // against its limit when reading: 4961 × 7016 × 4 is about 133 MiB.
        QImage big(4961, 7016, QImage::Format_Mono);
        // In a new mono image index 1 is white and index 0 black.
        big.fill(1);
        for (int y = 0; y < big.height(); ++y)
            for (int x = 0; x < 400; ++x)
                big.setPixel(x, y, 0); // a black bar down the left edge
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(big.save(&buffer, "PNG"));
        QVERIFY(QImage::fromData(png).isNull()); // what failed before

        ReportDocument doc;
        // Without margins the picture can cover the whole sheet, and the millimetres of an item
        // are those of the page.
        doc.page.marginLeft = doc.page.marginTop = doc.page.marginRight = doc.page.marginBottom = 0;
        Band b;
        b.type = BandType::ReportTitle;
        b.height = 297;
        Item letterhead;
        letterhead.type = ItemType::Picture;
        letterhead.geometry = QRectF(0, 0, 210, 297);
        letterhead.imageData = png;
        b.items.push_back(letterhead);
        Item broken = letterhead;
        broken.geometry = QRectF(100, 100, 20, 20);
        // Half of the file keeps a valid PNG start but lacks the rest of the picture data.
        broken.imageData = png.left(png.size() / 2);
        b.items.push_back(broken);
        doc.bands.push_back(b);

        PagedReport paged(doc, m_registry);
        QVERIFY(paged.paginate());
        // Exactly one warning: the large letterhead must not cause one. The text has to name the
        // band and the position, so that the user can find the item.
        QCOMPARE(paged.warnings().size(), 1);
        QVERIFY2(paged.warnings()[0].contains(u"Titolo del rapporto"_s)
                     && paged.warnings()[0].contains(u"100 mm"_s),
                 qPrintable(paged.warnings()[0]));
        const Page page = paged.page(0);
        // This refers into the style held by the page, so the page must stay alive as long as it
        // is used.
        const QImage &decoded = page.primitives[0].style->image;
        QVERIFY(!decoded.isNull());
        // 210 mm at 300 dpi is 2480.3 pixels, so 2481 is the most allowed, against 4961 in the
        // file. The lower bound makes sure that the picture is not decoded too coarsely for print.
        QVERIFY(decoded.width() <= qCeil(210 * 300 / 25.4) && decoded.width() > 2000);
        const QImage shown = renderPageImage(page, paged.pageSize(), 2.0);
        // The bar is 400 of 4961 pixels, about 17 mm of the 210 mm sheet. Pixel 5 is 2.5 mm from
        // the left, inside it; pixel 300 is at 150 mm, clear of both the bar and the broken
        // picture.
        QVERIFY(shown.pixelColor(5, 300).lightness() < 60);    // the bar
        QVERIFY(shown.pixelColor(300, 300).lightness() > 200); // the white sheet

        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"carta.pdf"_s);
        exportPdf(paged, pdf, u"carta"_s);
        QVERIFY(QFile(pdf).size() > 1000);
    }

    // The print dialog's page range and "Ordine inverso": every page of the printed file is
    // the one expected, in its place (a range printed whole, or the last page printed N times,
    // would show here).
    void printedPagesFollowRangeAndOrder_data()
    {
        QTest::addColumn<int>("from"); // 0: the whole report
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("all") << 0 << 0 << false << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("all reversed")
            << 0 << 0 << true << QList<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        QTest::newRow("1 to 1") << 1 << 1 << false << QList<int>{1};
        QTest::newRow("10 to 10 reversed") << 10 << 10 << true << QList<int>{10};
        QTest::newRow("2 to 4") << 2 << 4 << false << QList<int>{2, 3, 4};
        QTest::newRow("2 to 4 reversed") << 2 << 4 << true << QList<int>{4, 3, 2};
        // An end beyond the last page is cut to it instead of failing.
        QTest::newRow("to past the end") << 9 << 999 << false << QList<int>{9, 10};
    }
    void printedPagesFollowRangeAndOrder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, reverse);
        QFETCH(QList<int>, pages);
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        ReportDocument doc = listDocument();
        doc.bands[1].height = 40; // six cards a page: the 60 cards fill ten pages
        PagedReport paged(doc, m_registry);
        QVERIFY(paged.paginate());
        QCOMPARE(paged.pageCount(), 10);

        QTemporaryDir dir;
        // Writing to a PDF file lets the real print path run without a printer, and the pages can
        // be read back.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(u"stampa.pdf"_s));
        // With from at 0 the printer keeps its default range, which is the way a whole report is
        // asked for.
        if (from > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
        }
        if (reverse)
            printer.setPageOrder(QPrinter::LastPageFirst);
        printReport(paged, printer);

        // pdftotext ends each page with a form feed.
        const QString text = run(u"pdftotext"_s, {printer.outputFileName(), u"-"_s});
        // Ten pages give ten form feeds and so eleven pieces, the last one blank. It is dropped
        // only if blank, so a page without its form feed would still be checked.
        QStringList sheets = text.split(u'\f');
        if (!sheets.isEmpty() && sheets.last().trimmed().isEmpty())
            sheets.removeLast();
        QList<int> printed;
        // The footer carries the number of the page in the report, not of the sheet in the file,
        // so it tells which page was printed where. The total stays 10 even when only a range is
        // printed.
        static const QRegularExpression footer(u"Pagina (\\d+) di (\\d+)"_s);
        for (const QString &sheet : std::as_const(sheets)) {
            const QRegularExpressionMatch m = footer.match(sheet);
            QVERIFY2(m.hasMatch(), qPrintable(sheet.left(200)));
            QCOMPARE(m.captured(2).toInt(), 10);
            printed.append(m.captured(1).toInt());
        }
        QCOMPARE(printed, pages);
    }

    // A stopped export leaves the file that was there, written by one thread or several.
    void stoppedExportKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("writers");
        QTest::newRow("one writer") << 1;
        QTest::newRow("three writers") << 3;
    }
    void stoppedExportKeepsTheOldFile()
    {
        QFETCH(int, writers);
        setPdfWriters(writers);
        // Runs also when a failed check leaves the test early, so the writer count does not leak
        // into later tests.
        const auto reset = qScopeGuard([] { setPdfWriters(0); });
        // Not paged beforehand: the export has to do that itself, and the callback asks it to stop
        // once a total is known and one step of it is done.
        PagedReport paged(listDocument(), m_registry);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"elenco.pdf"_s);
        QFile old(pdf);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY_THROWS_EXCEPTION(
            BuildStopped, exportPdf(paged, pdf, u"elenco"_s,
                                    [](int done, int total) { return total > 0 && done == 1; }));
        // The earlier content must be intact, and the folder listing must hold that one file, with
        // no temporary part left beside it.
        QFile back(pdf);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"elenco.pdf"_s});
    }

    // A PDF draws its texts where they stand and lays out a text that comes back once; the
    // pages are those of every text laid out anew and drawn through the painter's transform
    // (a printer's resolution): the same text on every page, the same image.
    void pdfPagesEqualThoseOfTheTransformedPath()
    {
        for (const char *tool : {"pdftotext", "pdftoppm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("poppler-utils is not installed");
        MemoryDataSource cards{u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Citta"_s, u"Note"_s}};
        DataSourceRegistry registry;
        const ReportDocument doc = richDocument(cards, registry, 90);

        QTemporaryDir dir;
        const QString fast = dir.filePath(u"veloce.pdf"_s);
        PagedReport paged(doc, registry);
        exportPdf(paged, fast, u"Elenco"_s);
        // Read after the export, by which time the pages are known.
        const int pages = paged.pageCount();
        QVERIFY(pages > 3);

        const QString slow = dir.filePath(u"lento.pdf"_s);
        {
            // The inner block ends the painter first and the writer after it, which completes the
            // file before the tools open it.
            QPdfWriter writer(slow);
            writer.setResolution(1200);
            // Set before the painter starts, or the first page would keep the default size. For
            // the same reason of order newPage() is called only from the second page on.
            writer.setPageLayout(pageLayoutFor(paged.pageSize()));
            QPainter p(&writer);
            for (int i = 0; i < pages; ++i) {
                Page page = paged.page(i);
                // Dropping the ready layout forces renderPage to lay the text out anew. This is
                // done on the page held here, just before it is drawn.
                for (Primitive &prim : page.primitives)
                    prim.block.reset(); // laid out again where it is drawn
                if (i > 0)
                    writer.newPage();
                // The scale is in device units per millimetre: 1200 / 25.4 is about 47.24.
                renderPage(p, page, paged.pageSize(), writer.resolution() / 25.4);
            }
        }
        QCOMPARE(run(u"pdftotext"_s, {u"-layout"_s, fast, u"-"_s}),
                 run(u"pdftotext"_s, {u"-layout"_s, slow, u"-"_s}));
        for (int i = 1; i <= pages; ++i) {
            // The same image name serves all the pages of one PDF, so each image is loaded before
            // the next page overwrites it.
            const auto image = [&](const QString &pdf) {
                const QString base = pdf + u".p"_s;
                run(u"pdftoppm"_s, {u"-r"_s, u"100"_s, u"-gray"_s, u"-f"_s, QString::number(i),
                                    u"-l"_s, QString::number(i), u"-singlefile"_s, pdf, base});
                return QImage(base + u".pgm"_s);
            };
            const QImage a = image(fast), b = image(slow);
            QVERIFY(!a.isNull());
            QCOMPARE(a.size(), b.size());
            // Anti-aliased edges may round one level apart; no glyph may move.
            int apart = 0;
            // Counts the pixels whose grey differs by more than 24 levels of 255. An A4 page at
            // 100 dpi has some 967,000 pixels and fewer than 20 may differ, so a shifted letter
            // shows.
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    apart += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 24;
            QVERIFY2(apart < 20, qPrintable(u"page %1: %2 pixels apart"_s.arg(i).arg(apart)));
        }
    }

    // A long PDF is written by several threads, each a share of the pages, and the shares
    // joined: the file is that of one writer page for page (texts, pictures, fonts of each
    // share), with its title and sound cross-references. The shares are unequal, or one page
    // each where there are more writers than pages.
    void pdfWrittenOnThreadsEqualsOneWriter_data()
    {
        QTest::addColumn<int>("writers");
        QTest::newRow("two") << 2;
        QTest::newRow("three, unequal shares") << 3;
        QTest::newRow("more than the pages") << 40;
    }
    void pdfWrittenOnThreadsEqualsOneWriter()
    {
        QFETCH(int, writers);
        for (const char *tool : {"pdftotext", "pdftoppm", "pdfinfo"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("poppler-utils is not installed");
        MemoryDataSource cards{u"Anagrafica"_s, {u"Cognome_Nome"_s, u"Citta"_s, u"Note"_s}};
        DataSourceRegistry registry;
        ReportDocument doc = richDocument(cards, registry, 150);
        // Placed in the page header, to the right of the title, the picture comes back on each
        // page, so each writer's share needs it.
        Item logo;
        logo.type = ItemType::Picture;
        logo.geometry = {176, 0, 10, 10};
        logo.imageData = logoPng();
        doc.bands[0].items.push_back(logo);

        QTemporaryDir dir;
        // Each call pages the report from scratch, so the second file cannot profit from layouts
        // left by the first. The guard sets the writer count back before the next call.
        const auto write = [&](int n, const QString &name) {
            setPdfWriters(n);
            const auto reset = qScopeGuard([] { setPdfWriters(0); });
            PagedReport paged(doc, registry);
            const QString pdf = dir.filePath(name);
            exportPdf(paged, pdf, u"Elenco «clienti»"_s);
            return pdf;
        };
        const QString one = write(1, u"uno.pdf"_s);
        const QString many = write(writers, u"molti.pdf"_s);
        QFile joined(many);
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QVERIFY(crossReferencesHold(joined.readAll()));

        const QRegularExpression pagesLine(u"Pages:\\s+(\\d+)"_s);
        const QString info = run(u"pdfinfo"_s, {many});
        // Without a match the number is 0, which the lower bound below turns into a failure.
        const int pages = pagesLine.match(info).captured(1).toInt();
        QCOMPARE(pages, pagesLine.match(run(u"pdfinfo"_s, {one})).captured(1).toInt());
        QVERIFY2(pages >= 7, qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(u"Title:\\s+Elenco «clienti»"_s)),
                 qPrintable(info));
        // Poppler complains on standard error about a file it has to repair, even where it still
        // gets the text out, so silence is required.
        QCOMPARE(errorsOf(u"pdftotext"_s, {many, u"-"_s}), QString());
        QCOMPARE(run(u"pdftotext"_s, {u"-layout"_s, many, u"-"_s}),
                 run(u"pdftotext"_s, {u"-layout"_s, one, u"-"_s}));
        for (int i = 1; i <= pages; ++i) {
            // Both files come from the same export, so here the images must be equal to the pixel,
            // with no allowance for rounding.
            const QImage a = pageImage(many, i);
            QVERIFY(!a.isNull());
            QVERIFY2(a == pageImage(one, i), qPrintable(u"page %1 differs"_s.arg(i)));
        }
    }

    // The join reads only the parts Qt's engine wrote: anything else is refused as damaged,
    // nothing written.
    void joinRefusesWhatIsNotAPart_data()
    {
        QTest::addColumn<QByteArray>("part");
        QTest::newRow("empty") << QByteArray();
        // The offset 12 lies inside these 19 bytes, but no table starts there.
        QTest::newRow("not a PDF") << QByteArray("startxref\n12\n%%EOF\n");
        QByteArray whole;
        {
            // As the block closes, painter, writer and buffer end in that order, and the PDF is
            // complete in the byte array.
            QBuffer buffer(&whole);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            QPainter p(&writer);
            p.drawText(100, 100, u"Pagina"_s);
        }
        // The last 40 bytes take "startxref" and the end mark with them.
        QTest::newRow("cut short") << whole.left(whole.size() - 40);
        QByteArray moved = whole;
        // Four spaces push what follows along by four bytes, while the offsets recorded in the
        // file stay as they were.
        moved.insert(moved.indexOf("2 0 obj"), "    ");
        QTest::newRow("an object moved") << moved;
    }
    void joinRefusesWhatIsNotAPart()
    {
        QFETCH(QByteArray, part);
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        try {
            // The part is passed twice so that there is something to join. Reaching QFAIL means
            // that the join accepted it.
            mergePdfParts({part, part}, out);
            QFAIL("joined");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Damaged);
        }
        // Nothing may reach the output before the parts have been checked.
        QVERIFY(written.isEmpty());
    }

    void textIsClippedToItsBox()
    {
        ReportDocument doc;
        Band b;
        b.type = BandType::ReportTitle;
        b.height = 30;
        Item t = text(QString(u"MMMMMMMMMM "_s).repeated(20), {0, 0, 30, 5});
        t.fontSize = 20;
        b.items.push_back(t);
        doc.bands.push_back(b);
        const QImage image = renderPageImage(buildReport(doc, m_registry), 0, 4.0);
        // The box ends 5 mm down the band, 15 mm down the sheet. Letters of 20 points, about 7 mm,
        // that wrap onto many lines would leave ink at 17 mm if they were not cut.
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, 4 * 17), QColor(Qt::white));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code that moc makes for it has to be
// included here.
QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
