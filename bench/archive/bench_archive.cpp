// Figures for the dataset engine and the card search at 100,000 cards (and a million where
// the name says so), each read measured beside the bare SQLCipher stepping of the same table.
//   build/bench/bench_archive [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "cards/cardsearch.h"
#include "platform/db/dateformat.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "printing/printflag.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int Cards = 100000;

// Resident memory: what the reserved but untouched part of an arena does not count in.
long rssKb()
{
    QFile f(u"/proc/self/statm"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The archives measured: plain, protected with the program's 4 KiB pages, and protected with
// the 1 KiB pages of earlier builds.
enum Kind { Plain = 0, Protected4k = 1, Protected1k = 2 };
const QString Password = u"Segreta 2026"_s;

QString passwordOf(int kind)
{
    return kind == Plain ? QString() : Password;
}

// A generated archive of the given size, made once into the build folder and kept for later
// runs, with the stored order of the card list that the start-up upkeep makes.
struct Fixture
{
    QString path;
    qint64 textBytes = 0;
    qint64 fileBytes = 0;
    Fixture(int cards, int kind);
};

Fixture &fixture(int cards = Cards, int kind = Plain);

Fixture::Fixture(int cards, int kind)
{
    const QString folder = QStringLiteral(QUIRELLA_BENCH_DATA);
    static const QString suffixes[] = {QString(), u"-protetto-4k"_s, u"-protetto-1k"_s};
    path = folder + u"/%1%2.mdb"_s.arg(cards).arg(suffixes[kind]);
    const QByteArray key = passwordOf(kind).toUtf8();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(folder);
        const QString temp = path + u".new"_s;
        QFile::remove(temp);
        if (kind == Protected1k) {
            // The same cards as the 4 KiB archive, exported with the other page size into a
            // file that exists: the connection attaches no other.
            QFile(temp).open(QIODevice::WriteOnly);
            sqlite3 *h = nullptr;
            sqlite3_open_v2(QFile::encodeName(fixture(cards, Protected4k).path).constData(), &h,
                            SQLITE_OPEN_READWRITE, nullptr);
            db::applyKey(h, key);
            db::Statement attach(h, u"ATTACH DATABASE ? AS other KEY ?"_s);
            attach.bindText(1, QFile::encodeName(temp));
            attach.bindText(2, key);
            attach.step();
            db::applyAttachedFormat3(h, "other", db::Format3DefaultPageSize);
            db::exec(h, u"SELECT sqlcipher_export('other')"_s);
            db::exec(h, u"DETACH DATABASE other"_s);
            sqlite3_close_v2(h);
        } else {
            archive::createArchive(temp, passwordOf(kind));
            archive::SampleOptions options;
            options.cards = cards;
            archive::fillSample(temp, passwordOf(kind), options);
            archive::keepCardOrder(temp, passwordOf(kind));
        }
        QFile::rename(temp, path);
    }
    sqlite3 *h = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    db::applyKey(h, key, db::CipherSettings::Format3,
                 kind == Protected1k ? db::Format3DefaultPageSize : db::ArchivePageSize);
    db::Statement st(
        h, u"SELECT sum(length(CAST(Cognome_Nome AS BLOB))) + sum(length(CAST(Indirizzo AS "
           u"BLOB))) "
           u"+ sum(length(CAST(Citta AS BLOB))) + sum(length(CAST(Telefono AS BLOB))) "
           u"+ sum(length(CAST(Fax AS BLOB))) + sum(length(CAST(Cellulare AS BLOB))) "
           u"+ sum(length(CAST(Email AS BLOB))) + sum(length(CAST(Tipologia AS BLOB))) "
           u"+ sum(length(CAST(Gruppo AS BLOB))) + sum(length(CAST(Zona AS BLOB))) "
           u"+ sum(length(CAST(Contatto AS BLOB))) + sum(length(CAST(Note AS BLOB))) "
           u"+ sum(length(CAST(Esito_primo AS BLOB))) + sum(length(CAST(Note_Prossimo AS BLOB))) "
           u"+ sum(length(CAST(Acquisti_fatti AS BLOB))) + sum(length(CAST(Possibilita_future AS "
           u"BLOB))) "
           u"+ 4 * 19 * count(*) FROM Anagrafica"_s);
    st.step();
    textBytes = sqlite3_column_int64(st.get(), 0);
    st.reset();
    sqlite3_close_v2(h);
    fileBytes = QFileInfo(path).size();
}

// Made on first use, one per size and kind.
Fixture &fixture(int cards, int kind)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[{cards, kind}];
    if (!f)
        f = std::make_unique<Fixture>(cards, kind);
    return *f;
}

const char *kindName(int kind)
{
    static const char *const names[] = {"plain", "protected 4 KiB", "protected 1 KiB"};
    return names[kind];
}

// The card table as the main window sets it up: print flag, then the search's row test.
struct OpenArchive
{
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule rule;
    explicit OpenArchive(int cards = Cards, int kind = Plain)
    {
        rule.setSelection({});
        db::Table &t = a.cards();
        t.calcFields = [this](db::Record &r) {
            r.setCalculated(archive::card::Stampa,
                            rule(r, [] { return QDateTime::currentDateTime(); }));
        };
        t.filterRecord = [this](const db::Record &r) { return search.accept(r); };
        t.setFiltered(true);
        a.database().setDatabase(fixture(cards, kind).path);
        a.database().setDatabasePassword(passwordOf(kind));
        a.database().connectArchive();
        a.openTables();
    }
};

// The reference: SQLCipher stepping over the card table on the same connection, every
// column's text touched, nothing kept. The figures that hold across machines are the ratios
// to it.
double bareSteppingMs(db::Database &database)
{
    const auto start = std::chrono::steady_clock::now();
    db::Statement st(database.handle(), u"SELECT rowid, * FROM Anagrafica ORDER BY rowid"_s);
    sqlite3_stmt *s = st.get();
    const int columns = sqlite3_column_count(s);
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(s, c);
            bytes += text ? size_t(sqlite3_column_bytes(s, c)) + text[0] : 0;
        }
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The second argument is the kind of archive (Kind).
void BM_BareStepping(benchmark::State &state)
{
    OpenArchive o(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        bareSteppingMs(o.a.database());
    state.counters["cards"] = double(state.range(0));
    state.SetLabel(kindName(int(state.range(1))));
}
BENCHMARK(BM_BareStepping)
    ->ArgsProduct({{Cards, 1000000}, {Plain, Protected4k, Protected1k}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Opening the card table: reading every card, sorting them and the view of the list, with the
// bare stepping measured in between; ratio is the open's time over the bare stepping's.
void BM_OpenCardTable(benchmark::State &state)
{
    const int cards = int(state.range(0)), kind = int(state.range(1));
    OpenArchive o(cards, kind);
    long heapBefore = 0, heapAfter = 0;
    double bare = 0, open = 0;
    for (auto _ : state) {
        state.PauseTiming();
        o.a.cards().close();
        bare += bareSteppingMs(o.a.database());
        sqlite3_db_release_memory(o.a.database().handle());
        heapBefore = rssKb();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        o.a.cards().open();
        open += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        state.PauseTiming();
        heapAfter = rssKb();
        state.ResumeTiming();
    }
    const Fixture &f = fixture(cards, kind);
    state.counters["cards"] = o.a.cards().recordCount();
    state.counters["bare_ms"] = bare / double(state.iterations());
    state.counters["ratio"] = bare > 0 ? open / bare : 0;
    state.counters["arena_MB"] = double(o.a.cards().arenaBytes()) / 1e6;
    state.counters["text_MB"] = double(f.textBytes) / 1e6;
    state.counters["archive_MB"] = double(f.fileBytes) / 1e6;
    state.counters["table_MB"] = double(heapAfter - heapBefore) / 1e3;
    state.counters["table_per_archive"] =
        double(heapAfter - heapBefore) * 1e3 / double(f.fileBytes);
    state.SetLabel(kindName(kind));
}
BENCHMARK(BM_OpenCardTable)
    ->ArgsProduct({{Cards, 1000000}, {Plain, Protected4k, Protected1k}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The whole card table ready as at start: the first screen, then the rest read as the window
// waits for it, sorted and shown.
void BM_OpenDeferredWhole(benchmark::State &state)
{
    const int cards = int(state.range(0)), kind = int(state.range(1));
    OpenArchive o(cards, kind);
    db::Table &t = o.a.cards();
    double bare = 0, whole = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.close();
        bare += bareSteppingMs(o.a.database());
        sqlite3_db_release_memory(o.a.database().handle());
        t.setDeferredRead(true);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        t.open();
        t.completeRead();
        whole += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    state.counters["cards"] = t.recordCount();
    state.counters["bare_ms"] = bare / double(state.iterations());
    state.counters["ratio"] = bare > 0 ? whole / bare : 0;
    state.SetLabel(kindName(kind));
}
BENCHMARK(BM_OpenDeferredWhole)
    ->ArgsProduct({{Cards, 1000000}, {Plain, Protected4k, Protected1k}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The first screen as at start: the deferred open and the 40 rows a window shows.
void BM_OpenFirstScreen(benchmark::State &state)
{
    OpenArchive o(int(state.range(0)));
    db::Table &t = o.a.cards();
    double bare = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.close();
        bare += bareSteppingMs(o.a.database());
        t.setSortedBy({u"[Cognome_Nome] ASC"_s});
        t.setDeferredRead(true);
        state.ResumeTiming();
        t.open();
        for (int i = 0; i < 40 && i < t.recordCount(); ++i)
            for (int f = archive::card::Cognome_Nome; f <= archive::card::Scheda_modificata; ++f)
                benchmark::DoNotOptimize(t.textAt(i, f));
    }
    state.counters["cards"] = t.recordCount();
    state.counters["bare_ms"] = bare / double(state.iterations());
}
BENCHMARK(BM_OpenFirstScreen)
    ->Arg(Cards)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_FirstAcceptAll(benchmark::State &state)
{
    OpenArchive o;
    for (auto _ : state)
        o.a.cards().first();
    state.counters["cards"] = o.a.cards().recordCount();
}
BENCHMARK(BM_FirstAcceptAll)->Unit(benchmark::kMillisecond);

// A card saved, as after an edit: the sort keys and orders are built again.
void touchACard(db::Table &t)
{
    t.moveTo(t.recordCount() / 2);
    t.edit();
    t.setValue(archive::card::Note, t.text(archive::card::Note) + u"."_s);
    t.post();
}

// A card changed and saved, as from the card page: the edit, the write and the row read back.
void BM_SaveCard(benchmark::State &state)
{
    OpenArchive o;
    for (auto _ : state)
        touchACard(o.a.cards());
    state.counters["cards"] = o.a.cards().recordCount();
}
BENCHMARK(BM_SaveCard)->Unit(benchmark::kMillisecond);

// A title click on a column for the first time since a card changed.
void BM_SortFirstTime(benchmark::State &state)
{
    static const QString columns[] = {u"Cognome_Nome"_s, u"Citta"_s, u"Prossimo_appuntamento"_s};
    OpenArchive o(int(state.range(1)));
    db::Table &t = o.a.cards();
    for (auto _ : state) {
        state.PauseTiming();
        touchACard(t);
        t.setSortedBy({columns[state.range(0)]});
        state.ResumeTiming();
        t.applySort();
    }
    state.SetLabel(columns[state.range(0)].toStdString());
}
BENCHMARK(BM_SortFirstTime)
    ->ArgsProduct({{0, 1, 2}, {Cards, 1000000}})
    ->Unit(benchmark::kMillisecond);

// Clicking back and forth between two titles clicked before.
void BM_SortAgain(benchmark::State &state)
{
    OpenArchive o(int(state.range(0)));
    db::Table &t = o.a.cards();
    // Both clicked once before.
    for (const QString &column : {u"Citta"_s, u"Cognome_Nome"_s}) {
        t.setSortedBy({column});
        t.applySort();
    }
    bool flip = false;
    for (auto _ : state) {
        t.setSortedBy({flip ? u"Citta"_s : u"Cognome_Nome"_s});
        flip = !flip;
        t.applySort();
    }
}
BENCHMARK(BM_SortAgain)->Arg(Cards)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Two keys, one of them descending, first time.
void BM_SortTwoKeys(benchmark::State &state)
{
    OpenArchive o;
    db::Table &t = o.a.cards();
    for (auto _ : state) {
        state.PauseTiming();
        touchACard(t);
        t.setSortedBy({u"[Citta] ASC, [Cognome_Nome] DESC"_s});
        state.ResumeTiming();
        t.applySort();
    }
}
BENCHMARK(BM_SortTwoKeys)->Unit(benchmark::kMillisecond);

// One keystroke: the new text, then the table back to its first matching card.
void BM_SearchKeystroke(benchmark::State &state)
{
    static const QString texts[] = {u"zqxw"_s, u"Rossi Marco"_s, u"e"_s};
    const QString text = texts[state.range(1)];
    OpenArchive o(int(state.range(0)));
    o.search.setFolded(state.range(2) != 0);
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
    state.SetLabel((text + (state.range(2) ? u" folded"_s : u""_s)).toStdString());
}
// The third argument: 1 for the search without capitals and accents.
BENCHMARK(BM_SearchKeystroke)
    ->ArgsProduct({{Cards}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)
    ->Name("BM_SearchKeystroke_1M")
    ->ArgsProduct({{1000000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The first keystroke after the search without capitals and accents is chosen: the folded
// copy of the cards' text is made, then searched.
void BM_SearchFirstFolded(benchmark::State &state)
{
    OpenArchive o(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        o.search.setFolded(false);
        o.search.setText(u"#"_s);
        o.a.cards().first();
        state.ResumeTiming();
        o.search.setFolded(true);
        o.search.setText(u"cantu"_s);
        o.a.cards().first();
    }
    state.counters["matches"] = o.a.cards().recordCount();
    state.counters["cache_MB"] = double(o.search.cacheBytes()) / 1e6;
}
BENCHMARK(BM_SearchFirstFolded)
    ->Arg(Cards)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
