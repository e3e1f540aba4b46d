// Printing and export at 100,000 cards of a real archive, each beside a reference measured in
// the same run: the layouts of the folder into PDF as `quirella-archivio stampa` writes them
// (in the process, and the command end to end), and the CSV export of every card beside the
// bare SQLCipher stepping of the same table and `sqlite3 -csv` of it.
// Targets: every PDF under 10 s; the CSV export within 1.5x `sqlite3 -csv`.
//   build/bench/bench_bigprint [--benchmark_filter=...] (QUIRELLA_BENCH_CARDS for another size)
//
// Figures on the shared 15-core build machine, RelWithDebInfo, 100,000 sample cards; on a
// loaded machine the wall clock of the same work varies up to three times. At a load of 35-42
// (wall clock / processor time):
//                                       before                  after
//   elenco_clienti, 4,001 pages          14.4 s / 14.3 s         10.3 s / 10.2 s
//     quirella-archivio stampa           14.2 s                  12.0 s / 11.4 s
//   elenco_per_zona, 2,327 pages         10.5 s / 10.5 s         8.3 s / 7.3-8.3 s
//     quirella-archivio stampa           11.1 s                  9.3 s / 8.8 s
//   CSV export                           2.34 s (3.0x sqlite3)   0.50-0.60 s (0.6x)
//     quirella-archivio esporta          2.70 s (3.9x sqlite3)   1.09-1.19 s (1.2-1.3x)
// Then the PDF's time was Qt's PDF engine for the most part (the page streams compressed, the
// glyphs written one by one), one page after another. Now up to six threads write it, each a
// share of the pages, and the pages are laid out again with the heights the pagination
// measured. Both builds side by side at a load of 10-16 (three runs, median for the command):
//                                       one writer              several
//   elenco_clienti (in the process)      8.8-10.2 s              2.8 s (5.2 s at load 15)
//     quirella-archivio stampa           9.4-10.2 s              3.2-3.7 s (5.2 s at load 15)
//   elenco_per_zona                      7.4-7.7 s               1.7 s (3.2 s at load 15)
//     quirella-archivio stampa           6.6-7.9 s               2.3-3.0 s
//   CSV export (not changed)             0.45-0.46 s (0.63x)     0.43-0.48 s (0.57-0.66x)
//     quirella-archivio esporta          0.77-0.86 s (1.0-1.1x)  0.86-0.90 s (1.2-1.3x)
// The command's phases, elenco_clienti, before / after: tables read 350-380 ms, layout loaded
// and cards sorted 13-26 ms, pages counted 0.9-1.1 s, all unchanged; PDF written 8.1-8.7 s /
// 1.8-3.8 s; archive closed 11-19 ms, process gone 25-38 ms. The command costs the time of
// opening the archive (0.35 s) over the print in the process, not more.

#include "archive/archive.h"
#include "archive/sampledata.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "printing/cardexport.h"
#include "printing/layoutpdf.h"
#include "printing/tabledatasource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const int kCards = qEnvironmentVariableIsSet("QUIRELLA_BENCH_CARDS")
                       ? qEnvironmentVariableIntValue("QUIRELLA_BENCH_CARDS")
                       : 100000;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The processor time of the commands run so far: on a loaded machine the wall clock of a
// command can be several times the work it does.
double childCpuSeconds()
{
    struct rusage usage
    {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A working folder with a sample archive and the shipped layouts, made once for every run.
struct Folder
{
    QTemporaryDir dir;
    QString path;
    archive::Archive archive;

    Folder()
    {
        path = dir.path() + u'/';
        const QString file = path + u"schedario.mdb"_s;
        archive::createArchive(file, {});
        archive::SampleOptions options;
        options.cards = kCards;
        archive::fillSample(file, {}, options);
        QDir().mkpath(path + u"stampe"_s);
        const QDir shipped(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe"));
        for (const QString &name : shipped.entryList({u"*.frf"_s}, QDir::Files))
            QFile::copy(shipped.filePath(name), path + u"stampe/"_s + name);
        archive.database().setDatabase(file);
        archive.database().connectArchive();
        archive.openTables();
    }
};

Folder &folder()
{
    static Folder f;
    return f;
}

// What `stampa` does once the archive is open: the layout over every card into a PDF.
void BM_LayoutPdf(benchmark::State &state, const char *layout)
{
    Folder &f = folder();
    QTemporaryDir out;
    const QString pdf = out.filePath(u"stampa.pdf"_s);
    int pages = 0;
    for (auto _ : state)
        pages =
            printing::printLayoutToPdf(f.archive, f.path, QString::fromLatin1(layout), pdf).pages;
    state.counters["pages"] = pages;
    state.counters["MB"] = double(QFileInfo(pdf).size()) / (1024 * 1024);
}
BENCHMARK_CAPTURE(BM_LayoutPdf, elenco_clienti, "elenco_clienti")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LayoutPdf, elenco_per_zona, "elenco_per_zona")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The command a user or a script runs, from its start to its end: the archive opened, the
// cards read and sorted, the PDF written. Its phases are the marks it prints with
// QUIRELLA_TEMPI_STAMPA, as milliseconds each: the tables read, the layout loaded and the
// cards sorted, the pages counted, the PDF written, the archive closed, the process gone.
void BM_CommandPdf(benchmark::State &state, const char *layout)
{
    Folder &f = folder();
    QTemporaryDir out;
    const QString pdf = out.filePath(u"stampa.pdf"_s);
    const double cpuBefore = childCpuSeconds();
    const char *phases[] = {"tabelle", "tracciato", "paginazione", "pdf", "chiuso"};
    const char *names[] = {"tables_ms", "layout_ms", "count_ms", "write_ms", "close_ms"};
    double sums[6] = {};
    for (auto _ : state) {
        QProcess command;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUIRELLA_TEMPI_STAMPA"_s, u"1"_s);
        command.setProcessEnvironment(env);
        const auto start = std::chrono::steady_clock::now();
        command.start(QStringLiteral(QUIRELLA_ARCHIVIO),
                      {u"stampa"_s, f.path, QString::fromLatin1(layout), pdf});
        if (!command.waitForFinished(-1) || command.exitCode() != 0) {
            state.SkipWithError("quirella-archivio stampa failed");
            return;
        }
        const double total = msSince(start);
        const QString marks = QString::fromUtf8(command.readAllStandardError());
        double last = 0;
        for (std::size_t i = 0; i < std::size(phases); ++i) {
            const QRegularExpression mark(
                u"quirella-stampa %1 (\\d+)"_s.arg(QString::fromLatin1(phases[i])));
            const double at = mark.match(marks).captured(1).toDouble();
            sums[i] += at - last;
            last = at;
        }
        sums[5] += total - last;
    }
    const double n = double(state.iterations());
    for (std::size_t i = 0; i < std::size(names); ++i)
        state.counters[names[i]] = sums[i] / n;
    state.counters["exit_ms"] = sums[5] / n;
    state.counters["MB"] = double(QFileInfo(pdf).size()) / (1024 * 1024);
    state.counters["cpu_s"] = (childCpuSeconds() - cpuBefore) / n;
}
// Three runs each, told as their mean and median: on a shared machine one run can be twice
// another.
BENCHMARK_CAPTURE(BM_CommandPdf, elenco_clienti, "elenco_clienti")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_CommandPdf, elenco_per_zona, "elenco_per_zona")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The reference: SQLCipher stepping over the card table on the archive's connection, every
// column's text touched, nothing kept.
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
    return msSince(start);
}

// `sqlite3 -csv` of the card table into a file: what a user could do without the program.
double sqlite3CsvMs(const QString &archive, const QString &csv)
{
    const QString tool = QStandardPaths::findExecutable(u"sqlite3"_s);
    if (tool.isEmpty())
        return 0;
    const auto start = std::chrono::steady_clock::now();
    QProcess shell;
    shell.setStandardOutputFile(csv);
    shell.start(tool,
                {u"-readonly"_s, u"-csv"_s, u"-header"_s, archive, u"SELECT * FROM Anagrafica"_s});
    shell.waitForFinished(-1);
    return msSince(start);
}

// The export of every card to CSV as `esporta` writes it, from the open card table; the
// references are measured in the same iteration.
void BM_CsvExport(benchmark::State &state)
{
    Folder &f = folder();
    QTemporaryDir out;
    const QString csv = out.filePath(u"schede.csv"_s);
    double bare = 0, shell = 0, ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile target(csv);
        target.open(QIODevice::WriteOnly);
        printing::TableDataSource source(f.archive.cards());
        printing::exportCards(source, target, printing::ExportFormat::Csv, false);
        target.close();
        ours += msSince(start);
        state.PauseTiming();
        bare += bareSteppingMs(f.archive.database());
        shell += sqlite3CsvMs(f.path + u"schedario.mdb"_s, out.filePath(u"sqlite3.csv"_s));
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["MB"] = double(QFileInfo(csv).size()) / (1024 * 1024);
    state.counters["bare_ms"] = bare / n;
    state.counters["sqlite3_ms"] = shell / n;
    state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
    state.counters["x_sqlite3"] = shell > 0 ? ours / shell : 0;
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same as a user runs it: `quirella-archivio esporta`, open to the file written.
void BM_CommandCsv(benchmark::State &state)
{
    Folder &f = folder();
    QTemporaryDir out;
    const QString csv = out.filePath(u"schede.csv"_s);
    double shell = 0, ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess command;
        command.setStandardOutputFile(QProcess::nullDevice());
        command.start(QStringLiteral(QUIRELLA_ARCHIVIO), {u"esporta"_s, f.path, csv});
        if (!command.waitForFinished(-1) || command.exitCode() != 0) {
            state.SkipWithError("quirella-archivio esporta failed");
            return;
        }
        ours += msSince(start);
        state.PauseTiming();
        shell += sqlite3CsvMs(f.path + u"schedario.mdb"_s, out.filePath(u"sqlite3.csv"_s));
        state.ResumeTiming();
    }
    state.counters["sqlite3_ms"] = shell / double(state.iterations());
    state.counters["x_sqlite3"] = shell > 0 ? ours / shell : 0;
}
BENCHMARK(BM_CommandCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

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
