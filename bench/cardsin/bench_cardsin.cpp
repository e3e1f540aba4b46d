// Figures for cards brought in: a 10,000-row CSV file matched and imported, 1,000 vCards
// imported, the duplicates of a file looked up among 100,000 cards, and the window's wait for
// the appointments' calendar after a save at 100,000 cards.
//   build/bench/bench_cardsin [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "cardsin/appointments.h"
#include "cardsin/cardfile.h"
#include "cardsin/cardimport.h"
#include "cardsin/duplicates.h"
#include "platform/db/database.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray csvFile(int rows)
{
    QByteArray out = "\xEF\xBB\xBFRagione sociale;Indirizzo;CAP;Città;Provincia;Telefono;"
                     "Cellulare;E-mail;Zona;Prossimo appuntamento;Note\r\n";
    for (int i = 0; i < rows; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "\"Caffè Città n. " + n + "\";\"Via Garibaldi, " + n + "\";40" + n.right(3)
               + ";Bologna;BO;051 " + QByteArray::number(1000000 + i) + ";333 "
               + QByteArray::number(2000000 + i) + ";caffe" + n + "@esempio.it;Centro;"
               + (i % 2 ? "04/03/2027" : "") + ";\"Prima riga\nseconda riga\"\r\n";
    }
    return out;
}

QByteArray vcardFile(int cards)
{
    QByteArray out;
    for (int i = 0; i < cards; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi " + n + ";Mario;;;\r\nFN:Mario Rossi " + n
               + "\r\nTEL;TYPE=CELL:+39 333 " + QByteArray::number(2000000 + i)
               + "\r\nTEL;TYPE=WORK:051 " + QByteArray::number(1000000 + i)
               + "\r\nADR;TYPE=HOME:;;Via Roma\\, " + n + ";Bologna;BO;40100;Italia\r\nEMAIL:mario"
               + n
               + "@esempio.it\r\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Cliente dal 2019 "
                 "=E2=82=AC 1.000\r\nCATEGORIES:Clienti,Bologna\r\nEND:VCARD\r\n";
    }
    return out;
}

// An empty archive and the file, made before the clock runs; then the whole import: the file
// read and matched, the archive's tables read, duplicates looked for, every card written.
void importFile(benchmark::State &state, const QByteArray &bytes, const QString &name)
{
    qint64 cards = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        const QString file = dir.filePath(name);
        {
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
        }
        db::Database database;
        database.setDatabase(path);
        database.connectArchive();
        state.ResumeTiming();

        const cardsin::CardFile source = cardsin::CardFile::open(file);
        const QList<cardsin::CardDraft> drafts =
            source.drafts(source.isVCard() ? QList<cardsin::Target>{} : source.proposedTargets());
        cardsin::CardImport import(database);
        const cardsin::ImportPlan plan = import.plan(drafts);
        cards = import.write(plan, QDate(2026, 12, 19)).added;
    }
    state.counters["cards"] = double(cards);
}

void BM_Csv10000MatchedAndImported(benchmark::State &state)
{
    importFile(state, csvFile(10000), u"clienti.csv"_s);
}
BENCHMARK(BM_Csv10000MatchedAndImported)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VCards1000Imported(benchmark::State &state)
{
    importFile(state, vcardFile(1000), u"rubrica.vcf"_s);
}
BENCHMARK(BM_VCards1000Imported)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Existing
{
    QTemporaryDir dir;
    db::Database database;
    std::unique_ptr<db::Table> cards;
    Existing()
    {
        const QString path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = 100000;
        archive::fillSample(path, {}, options);
        database.setDatabase(path);
        database.connectArchive();
        cards =
            std::make_unique<db::Table>(&database, archive::cardTableName(), archive::cardFields());
        cards->open();
    }
};
Existing &existing()
{
    static Existing e;
    return e;
}

// What the user waits for once the cards are read: the keys of 100,000 cards, then the 1,000
// cards of a file looked up in them (a tenth of them duplicates).
void BM_DuplicatesAmong100000(benchmark::State &state)
{
    const db::Table &cards = *existing().cards;
    QList<cardsin::CardDraft> drafts;
    for (int i = 0; i < 1000; ++i) {
        cardsin::CardDraft d;
        const bool duplicate = i % 10 == 0;
        const db::Row &r = cards.row(i * 97);
        d.values[archive::card::Cognome_Nome] =
            duplicate ? cards.displayText(r, archive::card::Cognome_Nome) : u"Nuovo %1"_s.arg(i);
        d.values[archive::card::Telefono] = u"0%1 %2"_s.arg(500 + i).arg(100000 + i);
        d.values[archive::card::Email] = u"nuovo%1@esempio.it"_s.arg(i);
        drafts << d;
    }
    int found = 0;
    for (auto _ : state) {
        cardsin::DuplicateIndex index;
        index.addTable(cards);
        found = 0;
        for (const cardsin::CardDraft &d : drafts)
            found += index.find(d).found() ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_DuplicatesAmong100000)->Unit(benchmark::kMillisecond);

// The import's own reading of 100,000 cards and their keys, when the dialog opens a file.
void BM_ImportReadsItsTables100000(benchmark::State &state)
{
    Existing &e = existing();
    for (auto _ : state) {
        cardsin::CardImport import(e.database);
        benchmark::DoNotOptimize(import.cards().rowCount());
    }
}
BENCHMARK(BM_ImportReadsItsTables100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the window waits for after a card is saved at 100,000 cards, because of the calendar:
// the longest single step on the event loop until the file is written again (manual time), and
// the steps' sum (busy_ms: those of more than a tenth of a millisecond, the rest being the
// event loop's idle turns while the worker writes). The worker's own time is not the window's.
void BM_CalendarAfterSave100000(benchmark::State &state)
{
    Existing &e = existing();
    db::Table &t = *e.cards;
    const QString path = e.dir.filePath(cardsin::AppointmentsFileName.toString());
    cardsin::AppointmentsFile file(t, path);
    file.refresh();
    double busy = 0;
    int day = 0;
    for (auto _ : state) {
        t.moveTo(t.recordCount() / 2);
        t.edit();
        t.setValue(archive::card::Prossimo_appuntamento,
                   QDateTime(QDate(2027, 1, 1).addDays(++day), QTime(0, 0)));
        t.post();
        double longest = 0;
        do {
            QElapsedTimer clock;
            clock.start();
            QCoreApplication::processEvents();
            const double s = double(clock.nsecsElapsed()) / 1e9;
            if (s > 1e-4)
                busy += s;
            longest = std::max(longest, s);
        } while (!file.idle());
        state.SetIterationTime(longest);
    }
    state.counters["busy_ms"] = busy * 1000 / double(state.iterations());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_CalendarAfterSave100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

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
