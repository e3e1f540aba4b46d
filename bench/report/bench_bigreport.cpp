// The four sample layouts over 100,000 cards: from the run to the first page drawn at preview
// size, the export of the whole list to PDF, and the memory a report holds while it is shown.
// Targets: under 1 s to the first page for every layout, under 10 s for the list's PDF, memory
// that does not grow with the number of pages beyond a small record per page.
//
// Figures on the shared 15-core build machine (loaded), RelWithDebInfo, 100,000 cards:
//
//                          before (whole build,       now (page by page)
//                          then the first page)       first page   all pages   held
//   elenco_clienti          2.3 s,   67 MB held         7 ms       1.3 s       0.5 MB
//   etichette_indirizzi     0.16 s,  43 MB              2 ms       0.15 s      0.5 MB
//   prossimi_appuntamenti   2.3 s,   68 MB              3 ms       1.2 s       0.5 MB
//   scheda_cliente         17.3 s,  404 MB              2 ms       6.6 s      15 MB (80,000 pages)
//   PDF of elenco_clienti  13.7 s (22.9 MB file)        8.7-9.3 s (13.7 MB file)
//
// Later, at a load of 35-40 (wall / processor time): the PDF 11.2 s / 11.1 s, then 7.6 s /
// 7.1 s (12.9 MB) with texts drawn in place and a text that comes back laid out once; the
// whole page count of elenco_clienti 2.0 s, then 0.4 s (2.3 MB held: those texts' lines).
// Wall-clock figures of the same build vary up to three times with the machine's load.
//
// "held" is the heap the built report holds (before: the main heap only, so at least that much);
// before, every primitive of every page was kept.
// Run: build-test/bench_bigreport (QUIRELLA_BENCH_CARDS=20000 for a quicker look).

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

// QUIRELLA_BENCH_CARDS gives another number, for a quicker look.
const int kCards = qEnvironmentVariableIsSet("QUIRELLA_BENCH_CARDS")
                       ? qEnvironmentVariableIntValue("QUIRELLA_BENCH_CARDS")
                       : 100000;

// Bytes in use on the heap, in megabytes.
double heapMb()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024 * 1024);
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
    return loadReportFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/")
                          + QLatin1String(name));
}

// From the run to the first page drawn, as the preview shows it.
void BM_FirstPage(benchmark::State &state, const char *layout)
{
    Fixture &f = fixture();
    const ReportDocument doc = sample(layout);
    for (auto _ : state) {
        PagedReport report(doc, f.registry);
        report.paginate(1);
        const QImage first = renderPageImage(report.page(0), report.pageSize(), 3.5);
        benchmark::DoNotOptimize(first.constBits());
    }
}

// The whole page count, as the preview reaches it behind the first page, and what the laid
// out report holds in memory then.
void BM_AllPages(benchmark::State &state, const char *layout)
{
    Fixture &f = fixture();
    const ReportDocument doc = sample(layout);
    double held = 0;
    int pages = 0;
    for (auto _ : state) {
        const double before = heapMb();
        PagedReport report(doc, f.registry);
        report.paginate();
        held = heapMb() - before;
        pages = report.pageCount();
    }
    state.counters["pages"] = pages;
    state.counters["held_MB"] = held;
}

#define SAMPLE_BENCHMARKS(name)                                                                    \
    BENCHMARK_CAPTURE(BM_FirstPage, name, #name ".frf")                                            \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(3);                                                                           \
    BENCHMARK_CAPTURE(BM_AllPages, name, #name ".frf")->Unit(benchmark::kMillisecond)->Iterations(1)

SAMPLE_BENCHMARKS(elenco_clienti);
SAMPLE_BENCHMARKS(etichette_indirizzi);
SAMPLE_BENCHMARKS(prossimi_appuntamenti);
SAMPLE_BENCHMARKS(scheda_cliente);

void BM_ListPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    const ReportDocument doc = sample("elenco_clienti.frf");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elenco.pdf"));
    for (auto _ : state) {
        PagedReport report(doc, f.registry);
        report.paginate(1);
        exportPdf(report, path, QStringLiteral("elenco_clienti"));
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
