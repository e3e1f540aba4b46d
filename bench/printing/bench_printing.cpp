// The customer list over 10,000 cards of a real archive, read through the card table as a
// print run reads it (the print flag computed again for a newly confirmed selection): from the
// run to the first page drawn, and the export of every page to PDF.
// Targets: under 1 s to the first page, under 5 s for the whole PDF.

#include "archive/archive.h"
#include "archive/sampledata.h"
#include "platform/db/table.h"
#include "platform/report/renderer.h"
#include "platform/report/report.h"
#include "printing/printflag.h"
#include "printing/printrun.h"
#include "printing/tabledatasource.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    archive::Archive archive;
    printing::PrintFlagRule flag;
    report::DataSourceRegistry registry;
    std::unique_ptr<printing::ArchiveDataSources> sources;
    core::LogSink log;
    report::Report frReport1{&registry, log};

    Fixture()
    {
        const QString path = dir.filePath(QStringLiteral("schedario.mdb"));
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = 10000;
        archive::fillSample(path, {}, options);
        archive.database().setDatabase(path);
        archive.database().connectArchive();
        archive.openTables();
        archive.cards().calcFields = [this](db::Record &r) {
            r.setCalculated(archive::card::Stampa,
                            flag(r, [] { return QDateTime::currentDateTime(); }));
        };
        confirm();
        sources = std::make_unique<printing::ArchiveDataSources>(archive, registry);
        printing::setUpReport(frReport1);
        frReport1.loadFromFile(
            QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
    }

    // What "Stampa" in the selection dialog does before the report reads the cards.
    void confirm()
    {
        const QString all = QStringLiteral("Tutti");
        flag.setSelection({all, all, all, all, false});
        archive.cards().invalidateCalculated();
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_CardListToFirstPage(benchmark::State &state)
{
    Fixture &f = fixture();
    int pages = 0;
    for (auto _ : state) {
        f.confirm();
        // What the preview does: the first page laid out and drawn, the rest behind.
        const auto paged = f.frReport1.prepare();
        paged->paginate(1);
        const QImage first = report::renderPageImage(paged->page(0), paged->pageSize(), 3.5);
        benchmark::DoNotOptimize(first.constBits());
        pages = paged->pageCount();
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_CardListToFirstPage)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_CardListPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elenco.pdf"));
    for (auto _ : state) {
        f.confirm();
        const auto paged = f.frReport1.prepare();
        report::exportPdf(*paged, path, f.frReport1.documentName());
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_CardListPdf)->Unit(benchmark::kMillisecond)->MinTime(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The report's widgets (preview, designer) are never opened here.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
