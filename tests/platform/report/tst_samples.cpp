/*
 * Builds report layouts over forty sample cards, exports them to PDF and checks page counts, band
 * positions and the text that pdftotext reads back. The setup slot, which Qt Test calls before the
 * tests, fills the card source, registers it and creates the output folder. Most tests then pass a
 * layout file through build() and its result through pdfText(). The zone test loads its own
 * layout, because it also inspects the document and needs the cards in another order. The card
 * source is shared, so a test that changes its rows affects whatever runs after it.
 */
#include "platform/report/frfformat.h"
#include "platform/report/renderer.h"
#include "tests/platform/report/samplecards.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

// The layouts shipped in data/stampe, built over sample cards and checked in their PDF.
// The PDFs stay in the build folder (report-samples/) so that a person can look at them.
class TestSamples : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, reportsamples::cardFields()};
    // Keeps a pointer to m_cards, so new rows set there reach later builds without registering
    // again. Being declared after m_cards, it is destroyed first.
    DataSourceRegistry m_registry;
    QString m_out;

    BuiltReport build(const QString &file)
    {
        const ReportDocument doc =
            loadReportFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/") + file);
        BuildOptions options;
        // A fixed date, a Monday, keeps the weekday and date texts expected by the tests
        // independent of the day they run.
        options.today = QDate(2025, 3, 3);
        return buildReport(doc, m_registry, options);
    }

    // Exports the whole report, then extracts one page, counted from 1, by giving pdftotext the
    // same first and last page; the final dash sends the text to standard output. Each call writes
    // the PDF again under the same name. If the tool cannot start, the text is empty and checks
    // for expected words fail.
    QString pdfText(const BuiltReport &built, const QString &name, int page)
    {
        const QString pdf = m_out + u'/' + name + u".pdf"_s;
        exportPdf(built, pdf, name);
        QProcess p;
        p.start(u"pdftotext"_s, {u"-f"_s, QString::number(page), u"-l"_s, QString::number(page),
                                 u"-layout"_s, pdf, u"-"_s});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() makes Qt Test skip all the test functions, not just this one.
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        m_cards.setRows(reportsamples::cards(40));
        m_registry.add(u"frm_main"_s, &m_cards);
        m_out = QStringLiteral(QUIRELLA_BINARY_DIR "/report-samples");
        QDir().mkpath(m_out);
    }

    void customerList()
    {
        const BuiltReport built = build(u"elenco_clienti.frf"_s);
        QCOMPARE(int(built.pages.size()), 2); // 32 selected cards
        const QString text = pdfText(built, u"elenco_clienti"_s, 1);
        QVERIFY2(text.contains(u"Elenco clienti"_s), qPrintable(text));
        QVERIFY(text.contains(u"lunedì 3 marzo 2025"_s));
        QVERIFY(text.contains(u"Pagina 1 di 2"_s));
        QVERIFY(text.contains(reportsamples::card(0)[u"Cognome_Nome"_s].toString()));
        QVERIFY(!text.contains(reportsamples::card(4)[u"Telefono"_s].toString())); // Stampa false
        QVERIFY(pdfText(built, u"elenco_clienti"_s, 2).contains(u"Clienti in elenco: 32"_s));
    }

    void upcomingAppointments()
    {
        const BuiltReport built = build(u"prossimi_appuntamenti.frf"_s);
        const QString text = pdfText(built, u"prossimi_appuntamenti"_s, 1);
        QVERIFY2(text.contains(u"Prossimi appuntamenti"_s), qPrintable(text));
        QVERIFY(text.contains(u"lun 3 mar 2025"_s));
        QVERIFY(text.contains(u"Telefonare prima."_s));
        // The total is left out of the expected text, so this check does not depend on the number
        // of pages.
        QVERIFY(text.contains(u"Pagina 1 di "_s));
    }

    void addressLabels()
    {
        const BuiltReport built = build(u"etichette_indirizzi.frf"_s);
        QCOMPARE(int(built.pages.size()), 2); // 32 labels, 24 a sheet
        QCOMPARE(built.bands.back().rect.width(), 70.0);
        const QString text = pdfText(built, u"etichette_indirizzi"_s, 1);
        QVERIFY2(text.contains(u"BRESCIA"_s) || text.contains(u"BERGAMO"_s), qPrintable(text));
    }

    void oneCardPerPage()
    {
        const BuiltReport built = build(u"scheda_cliente.frf"_s);
        QCOMPARE(int(built.pages.size()), 32);
        // Every card must start at the same height, which shows that none is placed below another
        // on a page.
        for (const PlacedBand &b : built.bands)
            if (b.type == BandType::MasterData)
                QCOMPARE(b.rect.top(), 12.0);
        const QString text = pdfText(built, u"scheda_cliente"_s, 2);
        QVERIFY2(text.contains(reportsamples::card(1)[u"Cognome_Nome"_s].toString()),
                 qPrintable(text));
        QVERIFY(text.contains(u"Possibilità future"_s));
        QVERIFY(text.contains(u"pagina 2 di 32"_s));
    }

    // Over cards already in zone order (the print run sorts them by the layout's keys): one
    // header per zone, its count in the footer, the total at the end.
    void zoneListWithCounts()
    {
        const ReportDocument doc =
            loadReportFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_per_zona.frf"));
        QCOMPARE(sortKeysText(doc.bands[2].sort), u"Zona, Cognome_Nome"_s);
        QVector<QVariantMap> rows = reportsamples::cards(40);
        // The stable sort keeps cards of one zone in their previous order. An empty zone compares
        // lowest, so those cards come first.
        std::stable_sort(rows.begin(), rows.end(), [](const QVariantMap &a, const QVariantMap &b) {
            return a[u"Zona"_s].toString() < b[u"Zona"_s].toString();
        });
        m_cards.setRows(rows);
        // The expected counts come from the rows themselves: only cards with Stampa true count,
        // and an empty zone is counted under the label the layout prints for it.
        QMap<QString, int> counts;
        for (const QVariantMap &c : std::as_const(rows))
            if (c[u"Stampa"_s].toBool())
                ++counts[c[u"Zona"_s].toString().isEmpty() ? u"(nessuna)"_s
                                                           : c[u"Zona"_s].toString()];
        BuildOptions options;
        options.today = QDate(2025, 3, 3);
        const BuiltReport built = buildReport(doc, m_registry, options);
        QCOMPARE(int(built.pages.size()), 2);
        const QString text =
            pdfText(built, u"elenco_per_zona"_s, 1) + pdfText(built, u"elenco_per_zona"_s, 2);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // Exactly one match over both pages also proves that a zone running on to page 2 does
            // not repeat its header.
            QCOMPARE(text.count(u"Zona: "_s + it.key()), 1);
            QVERIFY2(text.contains(u"Clienti nella zona %1: %2"_s.arg(it.key()).arg(it.value())),
                     qPrintable(text));
        }
        QVERIFY(text.contains(u"Clienti in elenco: 32"_s));
        // Puts the unsorted cards back into the shared source.
        m_cards.setRows(reportsamples::cards(40));
    }
};

QTEST_MAIN(TestSamples)
#include "tst_samples.moc"
