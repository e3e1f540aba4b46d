// One keystroke in the list page's search box at 1,000,000 cards, end to end: from the key
// to the grid's last paint, on the offscreen platform, with the list page as the main window
// builds it (print flag, search, grid of twenty columns at 1920x1080). Exact and folded.
//   build/bench/bench_listsearch [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "cards/cardsearch.h"
#include "cards/listpage.h"
#include "platform/core/errorsink.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"
#include "printing/printflag.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Counts the grid's paints, so that a keystroke is over when its image is.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Fixture
{
    QTemporaryDir dir;
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule rule;
    core::LogSink log;
    dbw::DataSource source{log};
    std::unique_ptr<cards::ListPage> page;
    PaintCounter counter;
    // Time spent in each phase of the keystrokes timed, in ns.
    double phases[4] = {0, 0, 0, 0};
    int samples = 0;

    explicit Fixture(int cards)
    {
        const QString path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = cards;
        archive::fillSample(path, {}, options);
        rule.setSelection({});
        db::Table &t = a.cards();
        t.calcFields = [this](db::Record &r) {
            r.setCalculated(archive::card::Stampa,
                            rule(r, [] { return QDateTime::currentDateTime(); }));
        };
        t.filterRecord = [this](const db::Record &r) { return search.accept(r); };
        t.filterRead = [this](const db::Table &table, quint8 *marks, size_t rows) {
            search.acceptRead(table, marks, rows);
        };
        t.setFiltered(true);
        t.setSortedBy({u"[Cognome_Nome] ASC"_s});
        a.database().setDatabase(path);
        a.database().connectArchive();
        a.openTables();
        source.setTable(&t);
        page = std::make_unique<cards::ListPage>(&source, search);
        page->resize(1920, 1000);
        page->show();
        page->grid_anagrafica()->viewport()->installEventFilter(&counter);
        QApplication::processEvents();
    }

    // Types the last letter of text into the box, with the rest of it searched before, and
    // waits for the grid's new image.
    void keystroke(benchmark::State *state, const QString &text)
    {
        QLineEdit *box = page->cerca();
        if (state)
            state->PauseTiming();
        box->setText(text.chopped(1));
        box->setFocus();
        QApplication::processEvents();
        const int before = counter.paints;
        if (state)
            state->ResumeTiming();
        // Phases: the key's own handling, the filter up to the new view, the views told of
        // it, then layout and paint.
        QElapsedTimer clock;
        clock.start();
        qint64 filtered = -1, told = -1;
        const auto onReset = QObject::connect(&a.cards(), &db::Table::viewReset,
                                              [&] { filtered = clock.nsecsElapsed(); });
        const auto onCurrent = QObject::connect(&a.cards(), &db::Table::currentChanged, [&] {
            if (told < 0)
                told = clock.nsecsElapsed();
        });
        QTest::keyClick(box, text.back().toLatin1());
        const qint64 key = clock.nsecsElapsed();
        while (counter.paints == before)
            QApplication::processEvents();
        const qint64 end = clock.nsecsElapsed();
        QObject::disconnect(onReset);
        QObject::disconnect(onCurrent);
        if (state) {
            const qint64 marks[] = {0, key, filtered, told, end};
            for (int k = 0; k < 4; ++k)
                phases[k] += double(marks[k + 1] - marks[k]);
            ++samples;
        }
    }
};

std::unique_ptr<Fixture> theFixture;

Fixture &fixture()
{
    if (!theFixture)
        theFixture = std::make_unique<Fixture>(1000000);
    return *theFixture;
}

const QString texts[] = {u"e"_s, u"Rossi Marco"_s, u"zqxw"_s, u"cantu"_s};

void BM_ListKeystroke(benchmark::State &state)
{
    Fixture &f = fixture();
    f.search.setFolded(state.range(1) != 0);
    const QString text = texts[state.range(0)];
    // The folded copy is made once per read; the first search pays for it.
    f.keystroke(nullptr, text);
    for (auto _ : state)
        f.keystroke(&state, text);
    state.counters["matches"] = f.a.cards().recordCount();
    // The phases in ms.
    const char *phases[] = {"key", "filter", "views", "paint"};
    for (int k = 0; k < 4; ++k) {
        state.counters[phases[k]] = f.samples ? f.phases[k] / f.samples / 1e6 : 0.0;
        f.phases[k] = 0;
    }
    f.samples = 0;
    state.SetLabel((text + (state.range(1) ? u" folded"_s : u" exact"_s)).toStdString());
}
BENCHMARK(BM_ListKeystroke)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The folded search's first text with its copy of the cards' text not made ahead: the copy is
// made then (the table's share, no grid). Its size beside it.
void BM_FoldedCopyMade(benchmark::State &state)
{
    Fixture &f = fixture();
    f.page->grid_anagrafica()->setDataSource(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        f.search.setFolded(false);
        f.search.setFolded(true);
        state.ResumeTiming();
        f.search.setText(u"cantu"_s);
        f.a.cards().first();
    }
    f.page->grid_anagrafica()->setDataSource(&f.source);
    state.counters["copy_MB"] = double(f.search.cacheBytes()) / 1e6;
    state.counters["arena_MB"] = double(f.a.cards().arenaBytes()) / 1e6;
}
BENCHMARK(BM_FoldedCopyMade)->Unit(benchmark::kMillisecond)->Iterations(3);

// A left click on a column's title, end to end: from the click to the grid's new image.
void clickTitle(Fixture &f, int column)
{
    QHeaderView *titles = f.page->grid_anagrafica()->horizontalHeader();
    const int before = f.counter.paints;
    const int x = titles->sectionViewportPosition(titles->logicalIndex(column)) + 20;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    while (f.counter.paints == before)
        QApplication::processEvents();
}

// A title clicked for the first time since a card was saved (the column's sort keys are built
// again), with no search: "Città", "Prossimo".
void BM_TitleClickFirstTime(benchmark::State &state)
{
    Fixture &f = fixture();
    f.page->cerca()->setText({});
    QApplication::processEvents();
    db::Table &t = f.a.cards();
    const int column = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        t.moveTo(t.recordCount() / 2);
        t.edit();
        t.setValue(archive::card::Note, t.text(archive::card::Note) + u"."_s);
        t.post();
        clickTitle(f, 0);
        QApplication::processEvents();
        state.ResumeTiming();
        clickTitle(f, column);
    }
    state.SetLabel(f.page->grid_anagrafica()
                       ->model()
                       ->headerData(column, Qt::Horizontal)
                       .toString()
                       .toStdString());
}
BENCHMARK(BM_TitleClickFirstTime)->Arg(2)->Arg(14)->Unit(benchmark::kMillisecond);

// Clicking back and forth between two titles clicked before.
void BM_TitleClickAgain(benchmark::State &state)
{
    Fixture &f = fixture();
    f.page->cerca()->setText({});
    QApplication::processEvents();
    clickTitle(f, 2);
    clickTitle(f, 0);
    int column = 2;
    for (auto _ : state) {
        clickTitle(f, column);
        column = column == 2 ? 0 : 2;
    }
}
BENCHMARK(BM_TitleClickAgain)->Unit(benchmark::kMillisecond);

// The grid's share: one paint of the screen the search left, with no search.
void BM_ListPaintOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    f.search.setFolded(false);
    f.page->cerca()->setText(texts[state.range(0)]);
    QApplication::processEvents();
    for (auto _ : state)
        f.page->grid_anagrafica()->viewport()->repaint();
    state.SetLabel(texts[state.range(0)].toStdString());
}
BENCHMARK(BM_ListPaintOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The table's share: the search and the view built again, no grid attached.
void BM_TableOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    f.search.setFolded(state.range(1) != 0);
    const QString text = texts[state.range(0)];
    f.page->grid_anagrafica()->setDataSource(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        f.search.setText(text.chopped(1));
        f.a.cards().first();
        state.ResumeTiming();
        f.search.setText(text);
        f.a.cards().first();
    }
    f.page->grid_anagrafica()->setDataSource(&f.source);
    state.SetLabel((text + (state.range(1) ? u" folded"_s : u" exact"_s)).toStdString());
}
BENCHMARK(BM_TableOnly)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    theFixture.reset();
    benchmark::Shutdown();
    return 0;
}
