// Peak memory of the real program: launched on a folder of 100,000 (and 1,000,000) cards on Qt's
// offscreen platform, it ends once the main window has painted and the whole card table is read
// (QUIRELLA_TEMPI_AVVIO=tabella); its peak resident set, less the peak of a bare window of its
// kind on the same platform, is set beside the archive's size.
//   build/bench/bench_peak [--benchmark_filter=Peak/100000]
// The archives are generated once into the build folder (bench/peak-data); the first start on
// a folder, which makes the backup and the stored order, is not measured.
#include "archive/archive.h"
#include "archive/sampledata.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString dataFolder()
{
    return QStringLiteral(QUIRELLA_BENCH_DATA);
}

QString pristineArchive(int cards)
{
    const QString path = dataFolder() + u"/%1.mdb"_s.arg(cards);
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(dataFolder());
    const QString temp = path + u".new"_s;
    QFile::remove(temp);
    archive::createArchive(temp, {});
    archive::SampleOptions options;
    options.cards = cards;
    archive::fillSample(temp, {}, options);
    QFile::rename(temp, path);
    return path;
}

struct Run
{
    long peakKb = 0;
    bool ready = false; // the whole card table was read
    std::string output;
};

// Runs the program (or the bare window) in the folder to its end; the peak from the kernel's
// account of the child (the VmHWM of its last moment).
Run run(const char *program, const QString &folder)
{
    Run result;
    int errors[2];
    if (::pipe(errors) != 0)
        return result;
    const QByteArray dir = QFile::encodeName(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errors[1], 2);
        ::close(errors[0]);
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUIRELLA_TEMPI_AVVIO", "tabella", 1);
        ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 1);
        ::execl(program, program, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(errors[1]);
    FILE *in = ::fdopen(errors[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "quirella-avvio ready ", 21) == 0)
            result.ready = true;
        else if (std::strncmp(line, "quirella-avvio ", 15) != 0)
            result.output += line;
    }
    std::fclose(in);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.peakKb = usage.ru_maxrss;
    return result;
}

void BM_Peak(benchmark::State &state)
{
    const int cards = int(state.range(0));
    const QString folder = dataFolder() + u"/cartella-%1"_s.arg(cards);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile::copy(pristineArchive(cards), folder + u"/schedario.mdb"_s);
    const Run first = run(QUIRELLA_PROGRAM, folder);
    if (!first.ready) {
        state.SkipWithError(("the first start did not read the cards: " + first.output).c_str());
        return;
    }
    long program = 0, window = 0;
    for (auto _ : state) {
        const Run r = run(QUIRELLA_PROGRAM, folder);
        if (!r.ready) {
            state.SkipWithError(("the cards were not read: " + r.output).c_str());
            return;
        }
        program = std::max(program, r.peakKb);
        window = std::max(window, run(QUIRELLA_BARE_WINDOW, folder).peakKb);
    }
    const double archive = double(QFileInfo(folder + u"/schedario.mdb"_s).size()) / 1e6;
    state.counters["cards"] = cards;
    state.counters["archive_MB"] = archive;
    state.counters["peak_MB"] = double(program) / 1e3;
    state.counters["bare_window_MB"] = double(window) / 1e3;
    state.counters["beyond_window_MB"] = double(program - window) / 1e3;
    state.counters["beyond_window_per_archive"] = double(program - window) / 1e3 / archive;
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_Peak)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
