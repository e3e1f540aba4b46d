// Figures for the grid over the card table at 100,000 cards, on the offscreen platform.
//   build/bench/bench_dbwidgets [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

constexpr int Cards = 100000;

// One archive, its tables open, and a shown grid with the list page's twenty columns.
struct Fixture
{
    QTemporaryDir dir;
    archive::Archive a;
    core::LogSink log;
    dbw::DataSource source{log};
    dbw::DBGrid grid;

    Fixture()
    {
        const QString path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = Cards;
        archive::fillSample(path, {}, options);
        a.database().setDatabase(path);
        a.database().connectArchive();
        a.openTables();
        QVector<dbw::Column> columns;
        for (int f = card::Cognome_Nome; f <= card::Scheda_modificata; ++f)
            columns.push_back({f, {}, 100});
        grid.setColumns(columns);
        grid.setReadOnly(true);
        grid.setDefaultRowHeight(17);
        source.setTable(&a.cards());
        grid.setDataSource(&source);
        grid.resize(1200, 700);
        grid.show();
        QApplication::processEvents();
    }
};

// Made on first use and gone before the application object.
std::unique_ptr<Fixture> theFixture;

Fixture &fixture()
{
    if (!theFixture)
        theFixture = std::make_unique<Fixture>();
    return *theFixture;
}

// The table reads its view again from the first row (what every search keystroke does) and
// the grid paints its first screen.
void BM_ResetAndPaintFirstScreen(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.a.cards().first();
        f.grid.viewport()->repaint();
    }
    state.counters["rows"] = f.a.cards().recordCount();
}
BENCHMARK(BM_ResetAndPaintFirstScreen)->Unit(benchmark::kMillisecond);

// The same without painting: the grid's own share of a reset.
void BM_ResetWithGrid(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.a.cards().first();
}
BENCHMARK(BM_ResetWithGrid)->Unit(benchmark::kMillisecond);

// The same without a grid attached, to tell the grid's share from the table's.
void BM_ResetWithoutGrid(benchmark::State &state)
{
    Fixture &f = fixture();
    f.grid.setDataSource(nullptr);
    for (auto _ : state)
        f.a.cards().first();
    f.grid.setDataSource(&f.source);
}
BENCHMARK(BM_ResetWithoutGrid)->Unit(benchmark::kMillisecond);

// Jumping to far rows, as the scroll bar or the navigator's last button do, and painting.
void BM_MoveFarAndPaint(benchmark::State &state)
{
    Fixture &f = fixture();
    db::Table &t = f.a.cards();
    int row = 0;
    for (auto _ : state) {
        row = (row + 37337) % t.recordCount();
        t.moveTo(row);
        f.grid.viewport()->repaint();
    }
}
BENCHMARK(BM_MoveFarAndPaint)->Unit(benchmark::kMillisecond);

// Painting one screen of the grid as it stands: the cost of the cells themselves.
void BM_PaintScreen(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.grid.viewport()->repaint();
}
BENCHMARK(BM_PaintScreen)->Unit(benchmark::kMillisecond);

// A re-sort by a title click, with the grid following.
void BM_SortByTitleAndPaint(benchmark::State &state)
{
    Fixture &f = fixture();
    db::Table &t = f.a.cards();
    bool city = false;
    for (auto _ : state) {
        city = !city;
        t.setSortedBy({city ? u"Citta"_s : u"Cognome_Nome"_s});
        t.applySort();
        f.grid.viewport()->repaint();
    }
}
BENCHMARK(BM_SortByTitleAndPaint)->Unit(benchmark::kMillisecond);

void BM_SortWithoutGrid(benchmark::State &state)
{
    Fixture &f = fixture();
    db::Table &t = f.a.cards();
    f.grid.setDataSource(nullptr);
    bool city = false;
    for (auto _ : state) {
        city = !city;
        t.setSortedBy({city ? u"Citta"_s : u"Cognome_Nome"_s});
        t.applySort();
    }
    f.grid.setDataSource(&f.source);
}
BENCHMARK(BM_SortWithoutGrid)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theFixture.reset();
    return 0;
}
