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
