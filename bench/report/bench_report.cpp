// A list report over 10,000 cards: from the run to the first page shown (build plus the first
// page drawn at preview size), and the export of every page to PDF.
// Targets: under 1 s to the first page, under 5 s for the whole PDF.

#include "platform/report/frfformat.h"
#include "platform/report/renderer.h"
#include "tests/platform/report/samplecards.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace report;

namespace {

struct Fixture
{
    MemoryDataSource cards{QStringLiteral("Anagrafica"), reportsamples::cardFields(),
                           reportsamples::cards(10000)};
    DataSourceRegistry registry;
    ReportDocument list =
        loadReportFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));

    Fixture() { registry.add(QStringLiteral("frm_main"), &cards); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_ListToFirstPage(benchmark::State &state)
{
    Fixture &f = fixture();
    int pages = 0;
    for (auto _ : state) {
        const BuiltReport built = buildReport(f.list, f.registry);
        const QImage first = renderPageImage(built, 0, 3.5); // a whole page on a 1080p screen
        benchmark::DoNotOptimize(first.constBits());
        pages = int(built.pages.size());
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_ListToFirstPage)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ListPdfExport(benchmark::State &state)
{
    Fixture &f = fixture();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elenco.pdf"));
    for (auto _ : state) {
        const BuiltReport built = buildReport(f.list, f.registry);
        exportPdf(built, path, QStringLiteral("Elenco clienti"));
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_ListPdfExport)->Unit(benchmark::kMillisecond)->MinTime(5);

// One card whose note grows in a text 1 mm wide at 24 points: a letter or two a line, hundreds
// of pages. Paginated and read page by page in order, as the PDF export does. The time per
// word stays flat as the note grows (the fitted complexity is linear): each page lays out only
// its own lines.
void BM_LongNarrowText(benchmark::State &state)
{
    const int words = int(state.range(0));
    QStringList parts;
    for (int i = 1; i <= words; ++i)
        parts << QStringLiteral("n%1").arg(i, 5, 10, QChar(u'0'));
    QVariantMap card;
    card.insert(QStringLiteral("Note"), parts.join(u' '));
    MemoryDataSource cards{QStringLiteral("Anagrafica"), {QStringLiteral("Note")}, {card}};
    DataSourceRegistry registry;
    registry.add(QStringLiteral("frm_main"), &cards);
    ReportDocument doc;
    Band master;
    master.type = BandType::MasterData;
    master.height = 10;
    master.dataSource = QStringLiteral("frm_main.Anagrafica");
    Item note;
    note.geometry = QRectF(100, 0, 1, 6);
    note.text = QStringLiteral("[Anagrafica.Note]");
    note.grow = true;
    note.fontSize = 24;
    master.items.push_back(note);
    doc.bands.push_back(master);
    int pages = 0;
    for (auto _ : state) {
        PagedReport report(doc, registry);
        report.paginate();
        pages = report.pageCount();
        report.pages(0, pages - 1,
                     [](int, Page &&page) { benchmark::DoNotOptimize(page.primitives.data()); });
    }
    state.counters["pages"] = pages;
    state.SetComplexityN(words);
}
BENCHMARK(BM_LongNarrowText)
    ->RangeMultiplier(2)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
