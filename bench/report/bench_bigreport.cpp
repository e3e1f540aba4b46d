// The four sample layouts over 100,000 cards: from the run to the first page drawn at preview
// size, the export of the whole list to PDF, and the memory a report holds while it is shown.
// Targets: under 1 s to the first page for every layout, under 10 s for the list's PDF, memory
// that does not grow with the number of pages beyond a small record per page.

#include "platform/report/frfformat.h"
#include "platform/report/renderer.h"
#include "tests/platform/report/samplecards.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace report;

namespace {

constexpr int kCards = 100000;

// Bytes in use on the heap, in megabytes.
double heapMb()
{
    return double(mallinfo2().uordblks) / (1024 * 1024);
}

struct Fixture
{
    MemoryDataSource cards{QStringLiteral("Anagrafica"), reportsamples::cardFields(),
                           reportsamples::cards(kCards)};
    DataSourceRegistry registry;

    Fixture() { registry.add(QStringLiteral("frm_main"), &cards); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

ReportDocument sample(const char *name)
{
    return loadReportFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/") + QLatin1String(name));
}

void BM_FirstPage(benchmark::State &state, const char *layout)
{
    Fixture &f = fixture();
    const ReportDocument doc = sample(layout);
    double grown = 0;
    int pages = 0;
    for (auto _ : state) {
        const double before = heapMb();
        const BuiltReport built = buildReport(doc, f.registry);
        const QImage first = renderPageImage(built, 0, 3.5); // a whole page on a 1080p screen
        benchmark::DoNotOptimize(first.constBits());
        grown = heapMb() - before;
        pages = int(built.pages.size());
    }
    state.counters["pages"] = pages;
    state.counters["held_MB"] = grown;
}
BENCHMARK_CAPTURE(BM_FirstPage, elenco_clienti, "elenco_clienti.frf")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstPage, etichette_indirizzi, "etichette_indirizzi.frf")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstPage, prossimi_appuntamenti, "prossimi_appuntamenti.frf")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstPage, scheda_cliente, "scheda_cliente.frf")
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    const ReportDocument doc = sample("elenco_clienti.frf");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elenco.pdf"));
    for (auto _ : state) {
        const BuiltReport built = buildReport(doc, f.registry);
        exportPdf(built, path, QStringLiteral("elenco_clienti"));
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_ListPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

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
