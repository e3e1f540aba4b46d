#include "platform/core/error.h"
#include "platform/report/frfformat.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// A layout that sets every field to something other than its default.
ReportDocument fullDocument()
{
    ReportDocument doc;
    doc.page.paper = Paper::Letter;
    doc.page.orientation = Orientation::Landscape;
    doc.page.marginLeft = 12.5;
    doc.page.marginTop = 7;
    doc.page.marginRight = 3.25;
    doc.page.marginBottom = 0;

    Band header;
    header.type = BandType::PageHeader;
    header.height = 18.5;
    Item title;
    title.geometry = QRectF(1.5, 2, 120, 8.25);
    title.text = u"Elenco clienti – città «%» & <note>\nseconda riga [Pagina] di [Pagine]"_s;
    title.fontFamily = u"DejaVu Serif"_s;
    title.fontSize = 14.5;
    title.bold = title.italic = title.underline = true;
    title.textColor = QColor(0x12, 0x34, 0x56);
    title.alignment = Qt::AlignRight | Qt::AlignBottom;
    title.wordWrap = false;
    title.grow = true;
    title.hideWhenEmpty = true;
    title.frame = FrameLeft | FrameBottom;
    title.frameWidth = 0.5;
    title.frameColor = QColor(255, 0, 0, 128);
    title.background = QColor(0xee, 0xee, 0xee);
    header.items.push_back(title);
    Item line;
    line.type = ItemType::Line;
    line.geometry = QRectF(0, 17, 190, 0);
    line.lineWidth = 0.7;
    line.lineColor = QColor(Qt::blue);
    header.items.push_back(line);
    doc.bands.push_back(header);

    Band group;
    group.type = BandType::GroupHeader;
    group.groupExpression = u"[Anagrafica.Zona]"_s;
    group.startNewPage = true;
    doc.bands.push_back(group);

    Band data;
    data.type = BandType::MasterData;
    data.height = 37.125;
    data.dataSource = u"frm_main.Anagrafica"_s;
    data.condition = u"[Anagrafica.Stampa] and [Anagrafica.Citta] <> 'Roma'"_s;
    data.columns = 3;
    data.columnGap = 2.5;
    data.keepTogether = true;
    data.sort = {{u"Zona"_s, false}, {u"Cognome_Nome"_s, true}};
    Item rect;
    rect.type = ItemType::Rect;
    rect.geometry = QRectF(0, 0, 70, 37);
    rect.background = QColor(Qt::yellow);
    data.items.push_back(rect);
    Item picture;
    picture.type = ItemType::Picture;
    picture.geometry = QRectF(1, 1, 10, 10);
    picture.keepAspect = false;
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::green);
    QBuffer buffer(&picture.imageData);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    data.items.push_back(picture);
    doc.bands.push_back(data);
    return doc;
}

QByteArray wrap(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?>\n<quirella-report version=\"1\">" + inner
           + "</quirella-report>";
}

} // namespace

class TestFrfFormat : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryField()
    {
        const ReportDocument doc = fullDocument();
        const ReportDocument back = readReport(writeReport(doc));
        QCOMPARE(back.page, doc.page);
        QCOMPARE(back.bands.size(), doc.bands.size());
        for (std::size_t i = 0; i < doc.bands.size(); ++i)
            QVERIFY2(back.bands[i] == doc.bands[i], qPrintable(QString::number(i)));
        QVERIFY(back == doc);
    }

    void emptyDocumentRoundTrips()
    {
        QVERIFY(readReport(writeReport(ReportDocument())) == ReportDocument());
    }

    void fileRoundTripAndMissingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"elenco.frf"_s);
        saveReportFile(fullDocument(), path);
        QVERIFY(loadReportFile(path) == fullDocument());
        try {
            loadReportFile(dir.filePath(u"manca.frf"_s));
            QFAIL("a missing file must fail");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::NotFound);
            QVERIFY(e.text().contains(u"manca.frf"_s));
            QVERIFY(e.text().startsWith(u"   "_s) && e.text().endsWith(u"   "_s));
        }
    }

    void damagedFileNamesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"rotto.frf"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(writeReport(fullDocument()).left(300));
        f.close();
        try {
            loadReportFile(path);
            QFAIL("a truncated file must fail");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Damaged);
            QVERIFY2(e.text().contains(u"«rotto.frf»"_s), qPrintable(e.text()));
            QVERIFY2(e.text().contains(u"troncato"_s), qPrintable(e.text()));
        }
    }

    void refusesDamagedInput_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("cause");
        QTest::newRow("empty") << QByteArray() << u"vuoto"_s;
        QTest::newRow("comment only") << QByteArray("<!-- x -->") << u"troncato"_s;
        QTest::newRow("random bytes") << QByteArray("\x01\xff\xfe garbage \x00", 14) << u"XML"_s;
        QTest::newRow("other root") << QByteArray("<html/>") << u"non è un tracciato"_s;
        QTest::newRow("no version") << QByteArray("<quirella-report/>") << u"versione"_s;
        QTest::newRow("newer version")
            << QByteArray("<quirella-report version=\"7\"/>") << u"più recente"_s;
        QTest::newRow("truncated") << wrap("<band type=\"MasterData\">").left(60) << u"troncato"_s;
        QTest::newRow("unknown band") << wrap("<band type=\"Sidebar\"/>") << u"Sidebar"_s;
        QTest::newRow("unknown element") << wrap("<script/>") << u"<script>"_s;
        QTest::newRow("nested in item")
            << wrap("<band type=\"MasterData\"><text><text/></text></band>") << u"fuori posto"_s;
        QTest::newRow("bad number")
            << wrap("<band type=\"MasterData\" height=\"abc\"/>") << u"height"_s;
        QTest::newRow("infinite") << wrap("<band type=\"MasterData\" height=\"inf\"/>")
                                  << u"height"_s;
        QTest::newRow("huge geometry")
            << wrap("<band type=\"MasterData\"><rect w=\"1e300\"/></band>") << u"«w»"_s;
        QTest::newRow("too many columns")
            << wrap("<band type=\"MasterData\" columns=\"500\"/>") << u"columns"_s;
        QTest::newRow("bad colour")
            << wrap("<band type=\"MasterData\"><text color=\"url(x)\"/></band>") << u"colore"_s;
        QTest::newRow("margins over page")
            << wrap("<page left=\"100\" right=\"100\"/>") << u"margini"_s;
        QTest::newRow("two roots") << (wrap({}) + "<quirella-report version=\"1\"/>") << u"XML"_s;
        QTest::newRow("bad picture")
            << wrap("<band type=\"MasterData\"><picture>bm90IGFuIGltYWdl</picture></band>")
            << u"immagine"_s;
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]><quirella-report version=\"1\">&x;"
                          "</quirella-report>")
            << u"DTD"_s;
        QTest::newRow("entity expansion")
            << QByteArray("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<quirella-report version=\"1\">&b;</quirella-report>")
            << u"DTD"_s;
        QTest::newRow("undeclared entity")
            << wrap("<band type=\"MasterData\"><text>&nbsp;</text></band>") << u"XML"_s;
        QTest::newRow("stray text") << wrap("ciao") << u"testo fuori posto"_s;
        QTest::newRow("sort with an expression")
            << wrap("<band type=\"MasterData\" sort=\"Zona; SE(1,2,3)\"/>") << u"«sort»"_s;
        QTest::newRow("sort with an unknown direction")
            << wrap("<band type=\"MasterData\" sort=\"Zona UP\"/>") << u"«sort»"_s;
        QTest::newRow("bad keep-together")
            << wrap("<band type=\"MasterData\" keepTogether=\"maybe\"/>") << u"keepTogether"_s;
    }

    void refusesDamagedInput()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, cause);
        try {
            readReport(data);
            QFAIL("damaged input was accepted");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Damaged);
            QVERIFY2(e.text().contains(cause), qPrintable(e.text()));
            QVERIFY(e.text().startsWith(u"   Il tracciato di stampa"_s));
        }
    }

    void enforcesCountLimits()
    {
        QByteArray many;
        for (int i = 0; i <= limits::kMaxBands; ++i)
            many += "<band type=\"MasterData\"/>";
        QVERIFY_THROWS_EXCEPTION(core::Error, readReport(wrap(many)));

        QByteArray items = "<band type=\"MasterData\">";
        for (int i = 0; i <= limits::kMaxItemsPerBand; ++i)
            items += "<line/>";
        items += "</band>";
        QVERIFY_THROWS_EXCEPTION(core::Error, readReport(wrap(items)));

        const QByteArray longText = "<band type=\"MasterData\"><text>"
                                    + QByteArray(limits::kMaxTextChars + 1, 'a') + "</text></band>";
        QVERIFY_THROWS_EXCEPTION(core::Error, readReport(wrap(longText)));
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 readReport(QByteArray(limits::kMaxFileBytes + 1, ' ')));
    }

    void deepNestingFailsQuickly()
    {
        // Nesting is refused at the first element out of place, however deep the file goes.
        QByteArray deep = "<band type=\"MasterData\"><text>";
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        QVERIFY_THROWS_EXCEPTION(core::Error, readReport(wrap(deep)));
    }

    void olderLayoutsKeepTheirBandsTogether()
    {
        // Version 1 moved every band that did not fit to the next page; version 2 says so.
        const QByteArray band = "<band type=\"MasterData\"/>";
        QVERIFY(readReport(wrap(band)).bands[0].keepTogether);
        QByteArray v2 = wrap(band);
        v2.replace("version=\"1\"", "version=\"2\"");
        QVERIFY(!readReport(v2).bands[0].keepTogether);
        QVERIFY(writeReport(ReportDocument()).contains("version=\"2\""));
    }

    void sortKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized"); // empty: refused
        QTest::newRow("empty") << u"  "_s << u""_s;
        QTest::newRow("one field") << u"Zona"_s << u"Zona"_s;
        QTest::newRow("directions")
            << u"Zona asc; [Cognome_Nome] decrescente"_s << u"Zona, Cognome_Nome DESC"_s;
        QTest::newRow("empty key") << u"Zona,,Citta"_s << QString();
        QTest::newRow("trailing comma") << u"Zona,"_s << QString();
        QTest::newRow("three words") << u"Zona DESC DESC"_s << QString();
        QTest::newRow("quoted name") << u"'Zona'"_s << QString();
        QTest::newRow("too many") << QStringList(limits::kMaxSortKeys + 1, u"Zona"_s).join(u',')
                                  << QString();
    }

    void sortKeys()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        if (normalized.isNull()) {
            QVERIFY_THROWS_EXCEPTION(core::Error, parseSortKeys(text));
            return;
        }
        const std::vector<SortKey> keys = parseSortKeys(text);
        QCOMPARE(sortKeysText(keys), normalized);
        QVERIFY(parseSortKeys(sortKeysText(keys)) == keys);
    }

    void acceptsCommentsAndDefaults()
    {
        const ReportDocument doc =
            readReport("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- made by hand -->"
                       "<quirella-report version=\"1\"><band type=\"PageFooter\" extra=\"ignored\">"
                       "<text>Pagina [Pagina]</text></band></quirella-report>");
        QCOMPARE(doc.bands.size(), std::size_t(1));
        QCOMPARE(doc.bands[0].type, BandType::PageFooter);
        QCOMPARE(doc.bands[0].items[0].text, u"Pagina [Pagina]"_s);
        QCOMPARE(doc.page, PageSetup());
    }
};

QTEST_GUILESS_MAIN(TestFrfFormat)
#include "tst_frfformat.moc"
