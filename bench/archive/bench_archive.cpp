// Figures for the dataset engine and the card search at 100,000 cards.
//   build/bench/bench_archive [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "cards/cardsearch.h"
#include "platform/db/dateformat.h"
#include "platform/db/sqlite.h"
#include "printing/printflag.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Cards = 100000;

long heapKb()
{
    const auto info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024); // small blocks and mapped large ones
}

struct Fixture
{
    QTemporaryDir dir;
    QString path;
    qint64 textBytes = 0;
    Fixture()
    {
        path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = Cards;
        archive::fillSample(path, {}, options);
        sqlite3 *h = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        db::Statement st(h, u"SELECT sum(length(CAST(Cognome_Nome AS BLOB))) + sum(length(CAST(Indirizzo AS BLOB))) "
                            u"+ sum(length(CAST(Citta AS BLOB))) + sum(length(CAST(Telefono AS BLOB))) "
                            u"+ sum(length(CAST(Fax AS BLOB))) + sum(length(CAST(Cellulare AS BLOB))) "
                            u"+ sum(length(CAST(Email AS BLOB))) + sum(length(CAST(Tipologia AS BLOB))) "
                            u"+ sum(length(CAST(Gruppo AS BLOB))) + sum(length(CAST(Zona AS BLOB))) "
                            u"+ sum(length(CAST(Contatto AS BLOB))) + sum(length(CAST(Note AS BLOB))) "
                            u"+ sum(length(CAST(Esito_primo AS BLOB))) + sum(length(CAST(Note_Prossimo AS BLOB))) "
                            u"+ sum(length(CAST(Acquisti_fatti AS BLOB))) + sum(length(CAST(Possibilita_future AS BLOB))) "
                            u"+ 4 * 19 * count(*) FROM Anagrafica"_s);
        st.step();
        textBytes = sqlite3_column_int64(st.get(), 0);
        st.reset();
        sqlite3_close_v2(h);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The card table as the main window sets it up: print flag, then the search's row test.
struct OpenArchive
{
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule rule;
    OpenArchive()
    {
        rule.setSelection({});
        db::Table &t = a.cards();
        t.calcFields = [this](db::Record &r) {
            r.setCalculated(archive::card::Stampa, rule(r, [] { return QDateTime::currentDateTime(); }));
        };
        t.filterRecord = [this](const db::Record &r) { return search.accept(r); };
        t.setFiltered(true);
        a.database().setDatabase(fixture().path);
        a.database().connectArchive();
        a.openTables();
    }
};

void BM_OpenCardTable(benchmark::State &state)
{
    OpenArchive o;
    long rssBefore = 0, rssAfter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        o.a.cards().close();
        rssBefore = heapKb();
        state.ResumeTiming();
        o.a.cards().open();
        state.PauseTiming();
        rssAfter = heapKb();
        state.ResumeTiming();
    }
    state.counters["cards"] = o.a.cards().recordCount();
    state.counters["text_MB"] = double(fixture().textBytes) / 1e6;
    state.counters["table_MB"] = double(rssAfter - rssBefore) / 1e3;
    state.counters["table_per_text"] = double(rssAfter - rssBefore) * 1e3 / double(fixture().textBytes);
}
BENCHMARK(BM_OpenCardTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstAcceptAll(benchmark::State &state)
{
    OpenArchive o;
    for (auto _ : state)
        o.a.cards().first();
    state.counters["cards"] = o.a.cards().recordCount();
}
BENCHMARK(BM_FirstAcceptAll)->Unit(benchmark::kMillisecond);

void BM_SortByCitta(benchmark::State &state)
{
    OpenArchive o;
    bool flip = false;
    for (auto _ : state) {
        o.a.cards().setSortedBy({flip ? u"Citta"_s : u"Telefono"_s});
        flip = !flip;
        o.a.cards().applySort();
    }
}
BENCHMARK(BM_SortByCitta)->Unit(benchmark::kMillisecond);

// One keystroke: the new text, then the table back to its first matching card.
void BM_SearchKeystroke(benchmark::State &state)
{
    static const QString texts[] = {u"zqxw"_s, u"Rossi Marco"_s, u"e"_s};
    const QString text = texts[state.range(0)];
    OpenArchive o;
    long before = heapKb();
    o.search.prepareIndex(o.a.cards()); // as the main window does at start
    long after = heapKb();
    for (auto _ : state) {
        // Another text in between, so that each keystroke scans from scratch.
        state.PauseTiming();
        o.search.setText(u"#"_s);
        state.ResumeTiming();
        o.search.setText(text);
        o.a.cards().first();
    }
    state.counters["matches"] = o.a.cards().recordCount();
    state.counters["cache_MB"] = double(o.search.cacheBytes()) / 1e6;
    state.counters["index_heap_MB"] = double(after - before) / 1e3;
    state.SetLabel(text.toStdString());
}
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Typing one more letter narrows the previous matches.
void BM_SearchTypingOneMoreLetter(benchmark::State &state)
{
    OpenArchive o;
    o.search.setText(u"Ross"_s);
    o.a.cards().first();
    for (auto _ : state) {
        state.PauseTiming();
        o.search.setText(u"Ross"_s);
        o.a.cards().first();
        state.ResumeTiming();
        o.search.setText(u"Rossi"_s);
        o.a.cards().first();
    }
    state.counters["matches"] = o.a.cards().recordCount();
}
BENCHMARK(BM_SearchTypingOneMoreLetter)->Unit(benchmark::kMillisecond);

void BM_PrepareIndex(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto o = std::make_unique<OpenArchive>();
        state.ResumeTiming();
        o->search.prepareIndex(o->a.cards());
        state.PauseTiming();
        o.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Compaction(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"schedario.mdb"_s);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(fixture().path, copy);
        state.ResumeTiming();
        db::Database::compact(copy, {});
    }
}
BENCHMARK(BM_Compaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainVacuum(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"v.mdb"_s);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(fixture().path, copy);
        sqlite3 *h = nullptr;
        sqlite3_open_v2(QFile::encodeName(copy).constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
        state.ResumeTiming();
        sqlite3_exec(h, "VACUUM", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close_v2(h);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainVacuum)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
