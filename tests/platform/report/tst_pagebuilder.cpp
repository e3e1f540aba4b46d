#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/frfformat.h"
#include "platform/report/pagebuilder.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

const QStringList kFields = {u"Cognome_Nome"_s, u"Zona"_s, u"Stampa"_s, u"Note"_s};

QVector<QVariantMap> cards(int n)
{
    QVector<QVariantMap> rows;
    for (int i = 0; i < n; ++i)
        rows.append({{u"Cognome_Nome"_s, u"Cliente %1"_s.arg(i + 1, 3, 10, QChar(u'0'))},
                     {u"Zona"_s, i < n / 2 ? u"Nord"_s : u"Sud"_s},
                     {u"Stampa"_s, i % 3 != 0},
                     {u"Note"_s, QString()}});
    return rows;
}

Item text(const QString &content, QRectF geometry)
{
    Item it;
    it.geometry = geometry;
    it.text = content;
    return it;
}

Band band(BandType type, double height, std::vector<Item> items = {})
{
    Band b;
    b.type = type;
    b.height = height;
    b.items = std::move(items);
    return b;
}

Band master(double height, std::vector<Item> items = {})
{
    Band b = band(BandType::MasterData, height, std::move(items));
    b.dataSource = u"frm_main.Anagrafica"_s;
    return b;
}

// A4, margins 10: content from y=10 to y=287.
ReportDocument listReport()
{
    ReportDocument doc;
    doc.bands.push_back(band(BandType::PageHeader, 20, {text(u"Elenco"_s, {0, 0, 100, 8})}));
    doc.bands.push_back(band(BandType::ColumnHeader, 8, {text(u"Cliente"_s, {0, 0, 100, 6})}));
    doc.bands.push_back(master(10, {text(u"[Anagrafica.Cognome_Nome]"_s, {0, 0, 100, 6})}));
    doc.bands.push_back(
        band(BandType::PageFooter, 10, {text(u"Pagina [PAGINA] di [PAGINE]"_s, {0, 0, 100, 6})}));
    return doc;
}

std::vector<PlacedBand> placed(const BuiltReport &r, BandType type, int page = -1)
{
    std::vector<PlacedBand> out;
    for (const PlacedBand &b : r.bands)
        if (b.type == type && (page < 0 || b.page == page))
            out.push_back(b);
    return out;
}

} // namespace

class TestPageBuilder : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, kFields};
    DataSourceRegistry m_registry;
    BuildOptions m_options;

    BuiltReport build(const ReportDocument &doc) { return buildReport(doc, m_registry, m_options); }

private slots:
    void initTestCase()
    {
        m_registry.add(u"frm_main"_s, &m_cards);
        m_options.today = QDate(2025, 3, 3);
    }

    void init() { m_cards.setRows(cards(50)); }

    void listPaginatesOnBandGeometry()
    {
        const BuiltReport r = build(listReport());
        // Header 10-30, column header 30-38, then 23 records of 10 mm end at 268; a 24th would
        // pass the footer's top at 277.
        QCOMPARE(int(r.pages.size()), 3);
        QCOMPARE(int(placed(r, BandType::MasterData, 0).size()), 23);
        QCOMPARE(int(placed(r, BandType::MasterData, 1).size()), 23);
        QCOMPARE(int(placed(r, BandType::MasterData, 2).size()), 4);
        for (int page = 0; page < 3; ++page) {
            QCOMPARE(placed(r, BandType::PageHeader, page).at(0).rect, QRectF(10, 10, 190, 20));
            QCOMPARE(placed(r, BandType::ColumnHeader, page).at(0).rect.top(), 30.0);
            QCOMPARE(placed(r, BandType::PageFooter, page).at(0).rect, QRectF(10, 277, 190, 10));
            const auto data = placed(r, BandType::MasterData, page);
            QCOMPARE(data.front().rect.top(), 38.0);
            for (std::size_t i = 1; i < data.size(); ++i)
                QCOMPARE(data[i].rect.top(), data[i - 1].rect.bottom());
            QVERIFY(data.back().rect.bottom() <= 277);
        }
        QCOMPARE(r.texts(0).last(), u"Pagina 1 di 3"_s);
        QCOMPARE(r.texts(2).last(), u"Pagina 3 di 3"_s);
        QCOMPARE(r.texts(1).at(2), u"Cliente 024"_s);
        QCOMPARE(r.pageSize, QSizeF(210, 297));
    }

    void printConditionAndRecordCounter()
    {
        ReportDocument doc = listReport();
        doc.bands[2].condition = u"[Anagrafica.Stampa]"_s;
        doc.bands[2].items[0].text = u"[RIGA]. [Anagrafica.Cognome_Nome]"_s;
        const BuiltReport r = build(doc);
        // Every third card (1, 4, 7, ...) is left out: 33 of 50 remain.
        QCOMPARE(int(placed(r, BandType::MasterData).size()), 33);
        QCOMPARE(r.texts(0).at(2), u"1. Cliente 002"_s);
        QCOMPARE(r.texts(0).at(3), u"2. Cliente 003"_s);
        QCOMPARE(r.texts(0).at(4), u"3. Cliente 005"_s);
        QCOMPARE(int(r.pages.size()), 2);
    }

    void labelSheetFillsColumnsAcross()
    {
        ReportDocument doc;
        doc.page.marginLeft = doc.page.marginRight = 0;
        doc.page.marginTop = doc.page.marginBottom = 4.5;
        Band labels = master(36, {text(u"[Anagrafica.Cognome_Nome]"_s, {4, 4, 62, 6})});
        labels.columns = 3;
        doc.bands.push_back(labels);
        const BuiltReport r = build(doc);
        QCOMPARE(int(r.pages.size()), 3); // 24 labels a sheet: 24 + 24 + 2
        const auto first = placed(r, BandType::MasterData, 0);
        QCOMPARE(int(first.size()), 24);
        QCOMPARE(first[0].rect, QRectF(0, 4.5, 70, 36));
        QCOMPARE(first[1].rect, QRectF(70, 4.5, 70, 36));
        QCOMPARE(first[2].rect, QRectF(140, 4.5, 70, 36));
        QCOMPARE(first[3].rect, QRectF(0, 40.5, 70, 36));
        QCOMPARE(first[23].rect.bottom(), 292.5);
        QCOMPARE(placed(r, BandType::MasterData, 2).size(), std::size_t(2));
        QCOMPARE(r.pages[0].primitives[1].rect.topLeft(), QPointF(74, 8.5));
    }

    void columnGapSharesTheWidth()
    {
        ReportDocument doc;
        Band labels = master(30);
        labels.columns = 2;
        labels.columnGap = 10;
        doc.bands.push_back(labels);
        const auto bands = placed(build(doc), BandType::MasterData, 0);
        QCOMPARE(bands[1].rect, QRectF(110, 10, 90, 30));
    }

    void groupsPrintHeadersAndFootersWithTheClosingRecord()
    {
        ReportDocument doc;
        Band header =
            band(BandType::GroupHeader, 8, {text(u"Zona [Anagrafica.Zona]"_s, {0, 0, 80, 6})});
        header.groupExpression = u"[Anagrafica.Zona]"_s;
        doc.bands.push_back(header);
        doc.bands.push_back(master(5, {text(u"[Anagrafica.Cognome_Nome]"_s, {0, 0, 80, 5})}));
        doc.bands.push_back(band(BandType::GroupFooter, 6,
                                 {text(u"Fine [Anagrafica.Zona] ([RIGA])"_s, {0, 0, 80, 6})}));
        doc.bands.push_back(
            band(BandType::ReportSummary, 6, {text(u"Totale [RIGA]"_s, {0, 0, 80, 6})}));
        m_cards.setRows(cards(6));
        const BuiltReport r = build(doc);
        QCOMPARE(r.texts(0),
                 QStringList({u"Zona Nord"_s, u"Cliente 001"_s, u"Cliente 002"_s, u"Cliente 003"_s,
                              u"Fine Nord (3)"_s, u"Zona Sud"_s, u"Cliente 004"_s, u"Cliente 005"_s,
                              u"Cliente 006"_s, u"Fine Sud (6)"_s, u"Totale 6"_s}));
        const auto footers = placed(r, BandType::GroupFooter);
        QCOMPARE(footers[0].rect.top(), 10 + 8 + 3 * 5.0);
    }

    // Totals over each group in its footer, over the report in the summary, running elsewhere.
    void aggregatesOverGroupsAndReport()
    {
        ReportDocument doc;
        Band header =
            band(BandType::GroupHeader, 6, {text(u"Zona [Anagrafica.Zona]"_s, {0, 0, 80, 5})});
        header.groupExpression = u"[Anagrafica.Zona]"_s;
        doc.bands.push_back(header);
        Band data = master(5, {text(u"[CONTEGGIO()]/[Anagrafica.Cognome_Nome]"_s, {0, 0, 80, 5})});
        data.condition = u"[Anagrafica.Stampa]"_s;
        doc.bands.push_back(data);
        doc.bands.push_back(band(
            BandType::GroupFooter, 6,
            {text(
                u"[Anagrafica.Zona]: [CONTEGGIO()] schede, [CONTEGGIO(Anagrafica.Note)] con note, "
                "somma [SOMMA(Anagrafica.Note)], da [MINIMO(Anagrafica.Cognome_Nome)] a "
                "[MASSIMO(Anagrafica.Cognome_Nome)], media [MEDIA(Anagrafica.Note)]"_s,
                {0, 0, 190, 5})}));
        doc.bands.push_back(band(BandType::ReportSummary, 6,
                                 {text(u"Totale [count()] ([SUM(Anagrafica.Note)]; "
                                       "[max(Anagrafica.Note)])"_s,
                                       {0, 0, 190, 5})}));
        QVector<QVariantMap> rows = cards(8); // Nord 1-4, Sud 5-8; 1, 4 and 7 not printed
        const char *notes[] = {"", "2", "x", "", "10", "2,5", "100", ""};
        for (int i = 0; i < 8; ++i)
            rows[i][u"Note"_s] = QString::fromLatin1(notes[i]);
        m_cards.setRows(rows);
        const BuiltReport r = build(doc);
        QCOMPARE(
            r.texts(0),
            QStringList({u"Zona Nord"_s, u"1/Cliente 002"_s, u"2/Cliente 003"_s,
                         u"Nord: 2 schede, 2 con note, somma 2, da Cliente 002 a Cliente 003, "
                         "media 2"_s,
                         u"Zona Sud"_s, u"3/Cliente 005"_s, u"4/Cliente 006"_s, u"5/Cliente 008"_s,
                         u"Sud: 3 schede, 2 con note, somma 12,5, da Cliente 005 a Cliente 008, "
                         "media 6,25"_s,
                         u"Totale 5 (14,5; x)"_s}));

        // Aggregates have no place in what decides which records print.
        ReportDocument bad = doc;
        bad.bands[1].condition = u"CONTEGGIO() < 3"_s;
        QVERIFY_THROWS_EXCEPTION(core::Error, build(bad));
        bad = doc;
        bad.bands[2].items[0].text = u"[SOMMA(SOMMA(Anagrafica.Note))]"_s;
        QVERIFY_THROWS_EXCEPTION(core::Error, build(bad));
    }

    // Pages laid out one at a time come out as the whole build does, in any order asked, and
    // the source stands where it stood after each.
    void pagedReportMatchesTheWholeBuild()
    {
        ReportDocument doc = listReport();
        doc.bands.insert(doc.bands.begin() + 2, [] {
            Band h =
                band(BandType::GroupHeader, 9, {text(u"Zona [Anagrafica.Zona]"_s, {0, 0, 80, 5})});
            h.groupExpression = u"[Anagrafica.Zona]"_s;
            return h;
        }());
        Item notes = text(u"[Anagrafica.Note]"_s, {100, 0, 40, 5});
        notes.grow = true;
        doc.bands[3].items.push_back(notes);
        doc.bands.insert(
            doc.bands.begin() + 4,
            band(BandType::GroupFooter, 7, {text(u"[CONTEGGIO()] in zona"_s, {0, 0, 80, 5})}));
        QVector<QVariantMap> rows = cards(120);
        for (int i = 0; i < rows.size(); i += 7)
            rows[i][u"Note"_s] = QString(u"nota lunga "_s).repeated(10 + i);
        m_cards.setRows(rows);
        m_cards.setPosition(11);
        const BuiltReport whole = build(doc);
        QCOMPARE(m_cards.position(), 11);

        PagedReport paged(doc, m_registry, m_options);
        QVERIFY(!paged.paginate(2));
        QCOMPARE(paged.pageCount(), 2);
        QVERIFY(paged.paginate());
        QCOMPARE(m_cards.position(), 11);
        QCOMPARE(paged.pageCount(), int(whole.pages.size()));
        const int n = paged.pageCount();
        for (int i : {n - 1, 0, n / 2, 1, n - 2}) {
            std::vector<PlacedBand> bands;
            const Page page = paged.page(i, &bands);
            BuiltReport one;
            one.pages.push_back(page);
            QCOMPARE(one.texts(0), whole.texts(i));
            QCOMPARE(int(bands.size()), int(placed(whole, BandType::MasterData, i).size()
                                            + placed(whole, BandType::GroupHeader, i).size()
                                            + placed(whole, BandType::GroupFooter, i).size()
                                            + placed(whole, BandType::PageHeader, i).size()
                                            + placed(whole, BandType::ColumnHeader, i).size()
                                            + placed(whole, BandType::PageFooter, i).size()));
            for (std::size_t j = 0; j < page.primitives.size(); ++j)
                QCOMPARE(page.primitives[j].rect, whole.pages[i].primitives[j].rect);
            QCOMPARE(m_cards.position(), 11);
        }
    }

    // A growing text 1 mm wide in a large font runs over hundreds of pages, a letter or two a
    // line. It is laid out once and carried from page to page, so the build ends in a moment
    // (laying the rest out again on every page took minutes), and every line comes out once,
    // in order, whether the pages are built at once or read one after the other.
    void aLongNarrowTextIsCarriedFromPageToPage()
    {
        ReportDocument doc = listReport();
        Item notes = text(u"[Anagrafica.Note]"_s, {100, 0, 1, 6});
        notes.grow = true;
        notes.fontSize = 24;
        doc.bands[2].items.push_back(notes);
        QStringList words;
        for (int i = 1; i <= 3000; ++i)
            words << u"n%1"_s.arg(i, 5, 10, QChar(u'0'));
        const QString note = words.join(u' ');
        QVector<QVariantMap> rows = cards(3);
        rows[1][u"Note"_s] = note;
        m_cards.setRows(rows);

        const auto carried = [](const Page &page) {
            QString out;
            for (const Primitive &p : page.primitives)
                if (p.type() == ItemType::Text && qFuzzyCompare(p.rect.left(), 110.0))
                    out += p.text;
            return out.remove(u' ');
        };
        QString squeezed = note;
        squeezed.remove(u' ');

        const BuiltReport whole = build(doc);
        const int n = int(whole.pages.size());
        QVERIFY2(n > 500, qPrintable(QString::number(n)));
        QString printed;
        for (int i = 0; i < n; ++i) {
            const QString onPage = carried(whole.pages[size_t(i)]);
            QVERIFY2(!onPage.isEmpty() || i == n - 1, qPrintable(QString::number(i)));
            printed += onPage;
        }
        QCOMPARE(printed, squeezed);
        QCOMPARE(whole.texts(n - 1).last(), u"Pagina %1 di %1"_s.arg(n));
        QVERIFY(whole.texts(n - 1).contains(u"Cliente 003"_s));

        PagedReport paged(doc, m_registry, m_options);
        QVERIFY(paged.paginate());
        QCOMPARE(paged.pageCount(), n);
        int next = 0;
        paged.pages(0, n - 1, [&](int index, Page &&page) {
            QCOMPARE(index, next++);
            BuiltReport one;
            one.pages.push_back(std::move(page));
            QCOMPARE(one.texts(0), whole.texts(index));
        });
        QCOMPARE(next, n);
        BuiltReport middle;
        middle.pages.push_back(paged.page(n / 2));
        QCOMPARE(middle.texts(0), whole.texts(n / 2));
    }

    // The PDF export reads the pages without the texts' lines and takes the heights the
    // pagination measured where the text is the same: its pages are those read with lines,
    // also where a text changed once the page count was known (here a narrow text with the
    // count, one line while it has one digit, two after), from the first page or the middle,
    // after a pagination stopped and resumed.
    void pagesWithoutLinesAreThoseWithLines()
    {
        ReportDocument doc = listReport();
        Item count = text(u"[PAGINE]"_s, {150, 0, 1, 6});
        count.grow = true;
        doc.bands[2].items.push_back(count);
        Item name = text(u"[Anagrafica.Cognome_Nome] [Anagrafica.Cognome_Nome]"_s, {110, 0, 12, 4});
        name.grow = true;
        doc.bands[2].items.push_back(name);
        m_cards.setRows(cards(400));

        PagedReport paged(doc, m_registry, m_options);
        int calls = 0;
        paged.setPoll([&](int) { return ++calls == 5; });
        QVERIFY_THROWS_EXCEPTION(BuildStopped, paged.paginate());
        paged.setPoll({});
        QVERIFY(paged.paginate());
        const int n = paged.pageCount();
        QVERIFY2(n > 10, qPrintable(QString::number(n)));
        const auto same = [&](int index, const Page &bare) {
            const Page full = paged.page(index);
            QCOMPARE(bare.primitives.size(), full.primitives.size());
            for (std::size_t j = 0; j < full.primitives.size(); ++j) {
                QCOMPARE(bare.primitives[j].text, full.primitives[j].text);
                QCOMPARE(bare.primitives[j].rect, full.primitives[j].rect);
                QVERIFY(!bare.primitives[j].block);
            }
        };
        for (const int from : {0, n / 2}) {
            std::vector<Page> bare;
            paged.pages(
                from, n - 1, [&](int, Page &&page) { bare.push_back(std::move(page)); }, false);
            QCOMPARE(int(bare.size()), n - from);
            for (int i = from; i < n; ++i)
                same(i, bare[std::size_t(i - from)]);
        }
    }

    // A build stopped from its poll goes on later from where it stood, to the same pages.
    void stoppedBuildResumes()
    {
        ReportDocument doc = listReport();
        const BuiltReport whole = build(doc);
        PagedReport paged(doc, m_registry, m_options);
        int calls = 0;
        paged.setPoll([&](int) { return ++calls == 2; });
        QVERIFY_THROWS_EXCEPTION(BuildStopped, paged.paginate());
        QVERIFY(!paged.isComplete());
        paged.setPoll({});
        QVERIFY(paged.paginate());
        QCOMPARE(paged.pageCount(), int(whole.pages.size()));
        BuiltReport last;
        last.pages.push_back(paged.page(paged.pageCount() - 1));
        QCOMPARE(last.texts(0), whole.texts(int(whole.pages.size()) - 1));
    }

    // A layout with thousands of growing texts is stopped inside one record: the poll is asked
    // while the texts are measured, not only between pages.
    void pollIsAskedWithinOneRecord()
    {
        ReportDocument doc;
        Band b = master(10);
        for (int i = 0; i < limits::kMaxItemsPerBand; ++i) {
            Item t = text(u"[Anagrafica.Cognome_Nome] [Anagrafica.Zona]"_s, {0, 0, 20, 5});
            t.grow = true;
            b.items.push_back(t);
        }
        doc.bands.push_back(b);
        PagedReport paged(doc, m_registry, m_options);
        int calls = 0;
        paged.setPoll([&](int) { return ++calls > 3; });
        QVERIFY_THROWS_EXCEPTION(BuildStopped, paged.paginate(2));
        QCOMPARE(calls, 4);
        QVERIFY(paged.pageCount() <= 1); // the first page is not finished
    }

    void groupCanStartANewPage()
    {
        ReportDocument doc;
        Band header = band(BandType::GroupHeader, 8);
        header.groupExpression = u"Anagrafica.Zona"_s;
        header.startNewPage = true;
        doc.bands.push_back(header);
        doc.bands.push_back(master(5));
        m_cards.setRows(cards(4));
        const BuiltReport r = build(doc);
        QCOMPARE(int(r.pages.size()), 2);
        QCOMPARE(placed(r, BandType::GroupHeader, 1).at(0).rect.top(), 10.0);
    }

    void titleOnFirstPageSummaryAfterLastRecord()
    {
        ReportDocument doc = listReport();
        doc.bands.insert(doc.bands.begin(), band(BandType::ReportTitle, 30));
        doc.bands.push_back(band(BandType::ReportSummary, 15));
        const BuiltReport r = build(doc);
        QCOMPARE(placed(r, BandType::ReportTitle).size(), std::size_t(1));
        QCOMPARE(placed(r, BandType::ReportTitle)[0].rect.top(), 10.0);
        QCOMPARE(placed(r, BandType::PageHeader, 0)[0].rect.top(), 40.0);
        QCOMPARE(placed(r, BandType::PageHeader, 1)[0].rect.top(), 10.0);
        const PlacedBand summary = placed(r, BandType::ReportSummary).at(0);
        const PlacedBand last = placed(r, BandType::MasterData).back();
        QCOMPARE(summary.page, last.page);
        QCOMPARE(summary.rect.top(), last.rect.bottom());
    }

    void growingTextPushesItemsBelowAndBreaksThePage()
    {
        ReportDocument doc;
        Item notes = text(u"[Anagrafica.Note]"_s, {0, 0, 40, 5});
        notes.grow = true;
        Item below = text(u"sotto"_s, {0, 6, 40, 4});
        Item beside = text(u"accanto"_s, {50, 0, 40, 4});
        doc.bands.push_back(master(10, {notes, below, beside}));
        QVector<QVariantMap> rows = cards(3);
        rows[1][u"Note"_s] = QString(u"parola "_s).repeated(120);
        m_cards.setRows(rows);
        const BuiltReport r = build(doc);
        const auto data = placed(r, BandType::MasterData);
        QCOMPARE(data[0].rect.height(), 10.0);
        const double grown = data[1].rect.height();
        QVERIFY2(grown > 40, qPrintable(QString::number(grown)));
        QCOMPARE(data[2].rect.top(), data[1].rect.bottom());
        const auto &prims = r.pages[0].primitives;
        const Primitive &grownNotes = prims[3];
        const Primitive &shifted = prims[4];
        QCOMPARE(shifted.text, u"sotto"_s);
        QCOMPARE(shifted.rect.top(), grownNotes.rect.bottom() + 1);
        QCOMPARE(prims[5].rect.top(), data[1].rect.top()); // beside it: not moved
    }

    void stackedGrowingTextsDoNotOverlap()
    {
        ReportDocument doc;
        Item first = text(u"[Anagrafica.Note]"_s, {0, 0, 40, 5});
        first.grow = true;
        Item second = first;
        second.geometry = QRectF(0, 6, 40, 5);
        Item last = text(u"fine"_s, {0, 12, 40, 4});
        doc.bands.push_back(master(16, {first, second, last}));
        QVector<QVariantMap> rows = cards(1);
        rows[0][u"Note"_s] = QString(u"parola "_s).repeated(60);
        m_cards.setRows(rows);
        const BuiltReport r = build(doc);
        const auto &p = r.pages[0].primitives;
        QVERIFY(p[1].rect.top() >= p[0].rect.bottom());
        QVERIFY(p[2].rect.top() >= p[1].rect.bottom());
        QCOMPARE(placed(r, BandType::MasterData)[0].rect.bottom(), p[2].rect.bottom());
    }

    // A card far taller than a page: every line of its notes prints once and in order, each
    // page keeps its header and footer, and what is below the notes follows them.
    void bandTallerThanThePageContinuesOnTheNextPages()
    {
        ReportDocument doc;
        doc.bands.push_back(band(BandType::PageHeader, 12, {text(u"Schede"_s, {0, 0, 100, 6})}));
        Item title = text(u"[Anagrafica.Cognome_Nome]"_s, {0, 0, 100, 6});
        Item notes = text(u"[Anagrafica.Note]"_s, {0, 8, 60, 5});
        notes.grow = true;
        Item stamp = text(u"fine [Anagrafica.Cognome_Nome]"_s, {0, 15, 100, 5});
        Band card = master(22, {title, notes, stamp});
        card.keepTogether = true;
        doc.bands.push_back(card);
        doc.bands.push_back(band(BandType::PageFooter, 8,
                                 {text(u"Pagina [PAGINA] di [PAGINE]"_s, {0, 0, 100, 6})}));
        QVector<QVariantMap> rows = cards(3);
        QStringList words;
        for (int i = 0; i < 2500; ++i)
            words << u"w%1"_s.arg(i);
        rows[1][u"Note"_s] = words.join(u' ');
        m_cards.setRows(rows);

        const BuiltReport r = build(doc);
        QVERIFY(r.pages.size() >= 4);
        // The long card starts on a page of its own, the short one after it follows at once.
        QCOMPARE(placed(r, BandType::MasterData, 0).size(), std::size_t(1));
        QStringList printed;
        for (int page = 0; page < int(r.pages.size()); ++page) {
            const QStringList texts = r.texts(page);
            QCOMPARE(texts.first(), u"Schede"_s);
            QCOMPARE(texts.last(), u"Pagina %1 di %2"_s.arg(page + 1).arg(r.pages.size()));
            for (const Primitive &p : r.pages[page].primitives) {
                QVERIFY2(p.rect.top() >= 22 - 1e-6 || p.text == u"Schede"_s, qPrintable(p.text));
                QVERIFY2(p.rect.bottom() <= 279 + 1e-6 || p.text.startsWith(u"Pagina"_s),
                         qPrintable(p.text));
                if (p.style->item.grow && !p.text.isEmpty()) {
                    printed += p.text.split(u' ', Qt::SkipEmptyParts);
                    // The piece on a page shows whole lines only, and all of them.
                    const TextBlock block(*p.style, p.text, p.rect.width());
                    QCOMPARE(block.linesWithin(p.rect.height()), block.lineCount());
                }
            }
        }
        QStringList expected = words;
        expected.prepend(u"Cliente 001"_s); // the notes of cards 1 and 3 are empty
        printed.prepend(u"Cliente 001"_s);
        QCOMPARE(printed.size(), words.size() + 1);
        QCOMPARE(printed, expected);
        const int last = int(r.pages.size()) - 1;
        QVERIFY(r.texts(last).contains(u"fine Cliente 002"_s));
        QVERIFY(r.texts(last).contains(u"Cliente 003"_s));
        QVERIFY(!r.texts(0).contains(u"Cliente 002"_s));
        QVERIFY(r.texts(1).contains(u"Cliente 002"_s));
    }

    // Without keep-together a grown band starts in the space left and continues; with it the
    // band moves whole to the next page when it fits there. A band with nothing grown moves.
    void keepTogetherOrContinue_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("grows");
        QTest::addColumn<bool>("splits");
        QTest::newRow("grown, continues") << false << true << true;
        QTest::newRow("grown, kept together") << true << true << false;
        QTest::newRow("fixed height moves") << false << false << false;
    }

    void keepTogetherOrContinue()
    {
        QFETCH(bool, keep);
        QFETCH(bool, grows);
        QFETCH(bool, splits);
        ReportDocument doc;
        doc.bands.push_back(master(250, {text(u"[Anagrafica.Cognome_Nome]"_s, {0, 0, 50, 5})}));
        doc.bands[0].condition = u"[Anagrafica.Cognome_Nome] = 'Cliente 001'"_s;
        Band second;
        second.type = BandType::MasterData;
        second.dataSource = u"frm_main.Anagrafica"_s;
        second.condition = u"[Anagrafica.Cognome_Nome] = 'Cliente 002'"_s;
        second.height = grows ? 10 : 60;
        second.keepTogether = keep;
        Item notes = text(u"[Anagrafica.Note]"_s, {0, 0, 60, 5});
        notes.grow = grows;
        second.items.push_back(notes);
        doc.bands.push_back(second);
        QVector<QVariantMap> rows = cards(2);
        QStringList lines;
        for (int i = 0; i < 12; ++i)
            lines << u"riga %1"_s.arg(i);
        rows[1][u"Note"_s] = lines.join(u'\n');
        m_cards.setRows(rows);
        const BuiltReport r = build(doc);
        QCOMPARE(int(r.pages.size()), 2);
        const auto onFirst = placed(r, BandType::MasterData, 0);
        QCOMPARE(int(onFirst.size()), splits ? 2 : 1);
        if (splits) {
            // Whole lines in the 27 mm left, the rest at the top of the next page.
            const QString head = r.texts(0).last();
            const QString tail = r.texts(1).first();
            QVERIFY(head.startsWith(u"riga 0\n"_s));
            QVERIFY(tail.startsWith(u"riga "_s) && tail.endsWith(u"riga 11"_s));
            QCOMPARE(head + u'\n' + tail, lines.join(u'\n'));
            QCOMPARE(placed(r, BandType::MasterData, 1)[0].rect.top(), 10.0);
        } else {
            QCOMPARE(placed(r, BandType::MasterData, 1)[0].rect.top(), 10.0);
            QCOMPARE(r.texts(1).first(), lines.join(u'\n'));
        }
    }

    void hiddenWhenEmpty()
    {
        ReportDocument doc;
        Item notes = text(u"[Anagrafica.Note]"_s, {0, 0, 40, 5});
        notes.hideWhenEmpty = true;
        notes.frame = FrameAll;
        doc.bands.push_back(master(5, {notes}));
        QVector<QVariantMap> rows = cards(2);
        rows[1][u"Note"_s] = u"nota"_s;
        m_cards.setRows(rows);
        QCOMPARE(build(doc).texts(0), QStringList{u"nota"_s});
    }

    void paperAndOrientation_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("perPage");
        QTest::newRow("A4 portrait")
            << int(Paper::A4) << int(Orientation::Portrait) << QSizeF(210, 297) << 27;
        QTest::newRow("A4 landscape")
            << int(Paper::A4) << int(Orientation::Landscape) << QSizeF(297, 210) << 19;
        QTest::newRow("Letter portrait")
            << int(Paper::Letter) << int(Orientation::Portrait) << QSizeF(215.9, 279.4) << 25;
        QTest::newRow("Letter landscape")
            << int(Paper::Letter) << int(Orientation::Landscape) << QSizeF(279.4, 215.9) << 19;
    }

    void paperAndOrientation()
    {
        QFETCH(int, paper);
        QFETCH(int, orientation);
        QFETCH(QSizeF, size);
        QFETCH(int, perPage);
        ReportDocument doc;
        doc.page.paper = Paper(paper);
        doc.page.orientation = Orientation(orientation);
        doc.bands.push_back(master(10));
        const BuiltReport r = build(doc);
        QCOMPARE(r.pageSize, size);
        QCOMPARE(int(placed(r, BandType::MasterData, 0).size()), perPage);
    }

    void sourcesAreBackWhereTheyStood()
    {
        m_cards.setPosition(7);
        build(listReport());
        QCOMPARE(m_cards.position(), 7);

        ReportDocument failing = listReport();
        failing.bands[2].items[0].text = u"[SE(Anagrafica.Zona = 'Sud'; 1 / 0; 'ok')]"_s;
        QVERIFY_THROWS_EXCEPTION(core::Error, build(failing));
        QCOMPARE(m_cards.position(), 7);
    }

    void unknownAndLeftOutSources()
    {
        ReportDocument doc = listReport();
        doc.bands[2].dataSource = u"frm_main.Clienti"_s;
        doc.bands[2].items[0].text = u"[Clienti.Nome]"_s;
        try {
            build(doc);
            QFAIL("an unknown source must fail");
        } catch (const core::Error &e) {
            QVERIFY2(e.text().contains(u"Clienti"_s), qPrintable(e.text()));
        }
        BuildOptions options = m_options;
        options.missingSources = {u"frm_main.Clienti"_s};
        const BuiltReport r = buildReport(doc, m_registry, options);
        QCOMPARE(int(r.pages.size()), 1);
        QVERIFY(placed(r, BandType::MasterData).empty());
    }

    void emptyReportIsOneBlankPage()
    {
        const BuiltReport r = build(ReportDocument());
        QCOMPARE(int(r.pages.size()), 1);
        QVERIFY(r.pages[0].primitives.empty());
    }

    void noRecordsStillPrintsHeaders()
    {
        m_cards.setRows({});
        const BuiltReport r = build(listReport());
        QCOMPARE(int(r.pages.size()), 1);
        QCOMPARE(r.texts(0), QStringList({u"Elenco"_s, u"Cliente"_s, u"Pagina 1 di 1"_s}));
    }
};

QTEST_MAIN(TestPageBuilder)
#include "tst_pagebuilder.moc"
