// Figures for the conversion of Access card files: the whole conversion (reader process,
// checks, new archive written, verified and synced) and the reading alone.
//   build/bench/bench_import [--benchmark_filter=...]
// No program on Linux writes Jet files, so the figures come from the two card files of the
// test data (120 and 40 cards); the time per card is the counter to scale by.
#include "import/conversion.h"
#include "import/jetsource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QString Fixtures = QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/");
const QString Reader = QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-lettore-jet");

void convert(benchmark::State &state, const QString &file, const QString &password)
{
    qint64 cards = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        state.ResumeTiming();
        jetimport::ConversionRequest request;
        request.source = Fixtures + file;
        request.folder = dir.path();
        request.password = password;
        request.readerPath = Reader;
        cards = jetimport::convert(request).cards;
        state.PauseTiming();
        dir.remove();
        state.ResumeTiming();
    }
    state.counters["cards"] = double(cards);
    state.counters["per_card"] =
        benchmark::Counter(double(cards) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Convert120Cards(benchmark::State &state)
{
    convert(state, u"schedario_jet4.mdb"_s, QString());
}
BENCHMARK(BM_Convert120Cards)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a password the new archive is keyed, which costs SQLCipher's key derivation per opening.
void BM_Convert40CardsWithPassword(benchmark::State &state)
{
    convert(state, u"schedario_jet4_password.mdb"_s, u"Quirella!"_s);
}
BENCHMARK(BM_Convert40CardsWithPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader process alone: start, catalog, every row streamed.
void BM_Read120Cards(benchmark::State &state)
{
    qint64 rows = 0;
    for (auto _ : state) {
        jetimport::JetSource source(Reader, Fixtures + u"schedario_jet4.mdb"_s);
        source.start({u"Anagrafica"_s, u"Tipologia"_s, u"Gruppo"_s, u"Zona"_s, u"Quirella"_s}, {});
        rows = 0;
        while (source.next() != jetimport::JetSource::Event::Done)
            ++rows;
        source.finish();
    }
    state.counters["events"] = double(rows);
}
BENCHMARK(BM_Read120Cards)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
