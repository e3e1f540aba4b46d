#include "platform/db/errors.h"
#include "platform/report/datasource.h"
#include "platform/report/renderer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

Item text(const QString &content, QRectF geometry)
{
    Item it;
    it.geometry = geometry;
    it.text = content;
    return it;
}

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
    DataSourceRegistry m_registry;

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

private slots:
    void initTestCase()
    {
        m_registry.add(u"frm_main"_s, &m_cards);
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
        const BuiltReport built = buildReport(listDocument(), m_registry);
        QCOMPARE(int(built.pages.size()), 2); // 38 records of 7 mm on a page
        QTemporaryDir dir;
        const QString pdf = dir.filePath(u"elenco.pdf"_s);
        exportPdf(built, pdf, u"Elenco clienti"_s);

        const QString info = run(u"pdfinfo"_s, {pdf});
        QVERIFY2(info.contains(QRegularExpression(u"Pages:\\s+2\\b"_s)), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(u"Page size:\\s+595 x 84[12] pts \\(A4\\)"_s)), qPrintable(info));
        QVERIFY(info.contains(u"Elenco clienti"_s));

        const QString page1 = run(u"pdftotext"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"1"_s,
                                                   u"-layout"_s, pdf, u"-"_s});
        QVERIFY2(page1.contains(u"Elenco clienti – città"_s), qPrintable(page1));
        QVERIFY(page1.contains(u"Cliente numero 1 "_s));
        QVERIFY(page1.contains(u"Forlì"_s));
        QVERIFY(page1.contains(u"Pagina 1 di 2"_s));
        QVERIFY(!page1.contains(u"Cliente numero 60"_s));
        const QString page2 = run(u"pdftotext"_s, {u"-f"_s, u"2"_s, u"-l"_s, u"2"_s, pdf, u"-"_s});
        QVERIFY(page2.contains(u"Cliente numero 60"_s));
        QVERIFY(page2.contains(u"Sant'Agata Bolognese"_s));
        QVERIFY(page2.contains(u"Pagina 2 di 2"_s));
    }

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
        const BuiltReport built = buildReport(ReportDocument(), m_registry);
        QVERIFY_THROWS_EXCEPTION(db::Error,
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
        const QImage image = renderPageImage(buildReport(doc, m_registry), 0, 2.0);
        QCOMPARE(image.size(), QSize(420, 594));
        // The band starts at the 10 mm margin.
        QCOMPARE(image.pixelColor(2 * 25, 2 * 25), QColor(Qt::red));
        QCOMPARE(image.pixelColor(2 * 19, 2 * 25), QColor(Qt::white));
        QCOMPARE(image.pixelColor(2 * 50, 2 * 40), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(2 * 50, 2 * 45), QColor(Qt::white));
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
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, 4 * 17), QColor(Qt::white));
    }
};

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
