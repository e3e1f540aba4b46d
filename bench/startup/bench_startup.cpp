// Start-up of the real program, launch to the first paint of the main window, on archives of
// 10,000, 100,000 and 1,000,000 cards, plain and protected, with no compaction due (the byte
// copy before the window, its check after it: the phases after "paint", and checked_median_ms
// from the launch to the check's end) and (10,000 and 100,000) with one due at every start;
// beside it the bare SQLCipher stepping of the card table on the same archives, the reference
// that holds across machines.
//   build/bench/bench_startup [--benchmark_filter=Launch/100000]
// The program runs on Qt's offscreen platform with QUIRELLA_TEMPI_AVVIO set: it prints a mark at
// the end of each phase, reads the password from standard input and ends after the first paint.
// Each counter is the length of the phase that ends with that mark, in milliseconds. The archives
// are generated once into the build folder (bench/startup-data) and copied for each benchmark.
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "platform/db/sqlite.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString Password = u"Segreta 2026"_s;

long long nowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

QString dataFolder()
{
    return QStringLiteral(QUIRELLA_BENCH_DATA);
}

// A generated archive of the given size, made once and kept for later runs. A protected one has
// pages of `pageSize` bytes: the program's own 4 KiB, or the 1 KiB of earlier versions.
QString pristineArchive(int cards, bool protectedArchive, int pageSize = db::ArchivePageSize)
{
    const QString path =
        dataFolder()
        + (protectedArchive ? u"/%1-protetto-%2k.mdb"_s.arg(cards).arg(pageSize / 1024)
                            : u"/%1-semplice.mdb"_s.arg(cards));
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(dataFolder());
    const QString temp = path + u".new"_s;
    QFile::remove(temp);
    const QString key = protectedArchive ? Password : QString();
    if (pageSize == db::ArchivePageSize) {
        archive::createArchive(temp, key);
        archive::SampleOptions options;
        options.cards = cards;
        archive::fillSample(temp, key, options);
    } else {
        // The same cards as the program's own archive, exported with the other page size into
        // a file that exists: the connection attaches no other.
        QFile(temp).open(QIODevice::WriteOnly);
        sqlite3 *h = nullptr;
        sqlite3_open_v2(QFile::encodeName(pristineArchive(cards, true)).constData(), &h,
                        SQLITE_OPEN_READWRITE, nullptr);
        db::applyKey(h, Password.toUtf8());
        db::Statement attach(h, u"ATTACH DATABASE ? AS other KEY ?"_s);
        attach.bindText(1, QFile::encodeName(temp));
        attach.bindText(2, Password.toUtf8());
        attach.step();
        db::applyAttachedFormat3(h, "other", pageSize);
        db::exec(h, u"SELECT sqlcipher_export('other')"_s);
        db::exec(h, u"DETACH DATABASE other"_s);
        sqlite3_close_v2(h);
    }
    QFile::rename(temp, path);
    return path;
}

// A working folder holding a copy of the archive, as a user's folder after some starts.
QString workingFolder(int cards, bool protectedArchive)
{
    const QString folder =
        dataFolder()
        + u"/avvio-%1-%2"_s.arg(cards).arg(protectedArchive ? u"protetto"_s : u"semplice"_s);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile::copy(pristineArchive(cards, protectedArchive), folder + u"/schedario.mdb"_s);
    return folder;
}

struct Launch
{
    long long spawned = 0;
    std::vector<std::pair<std::string, long long>> marks; // in the order printed
    std::string output;
    int status = 0;
    long long at(const std::string &phase) const
    {
        for (const auto &[name, t] : marks)
            if (name == phase)
                return t;
        return -1;
    }
};

Launch launch(const QString &folder, bool protectedArchive)
{
    Launch result;
    int input[2], errors[2];
    if (::pipe(input) != 0 || ::pipe(errors) != 0)
        return result;
    const QByteArray program = QByteArrayLiteral(QUIRELLA_PROGRAM);
    const QByteArray dir = QFile::encodeName(folder);
    result.spawned = nowMicros();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(errors[1], 2);
        ::close(input[1]);
        ::close(errors[0]);
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUIRELLA_TEMPI_AVVIO", "1", 1);
        ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 1);
        ::execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(errors[1]);
    if (protectedArchive) {
        const QByteArray line = Password.toUtf8() + '\n';
        [[maybe_unused]] const auto written =
            ::write(input[1], line.constData(), size_t(line.size()));
    }
    ::close(input[1]);
    FILE *in = ::fdopen(errors[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        const long long at = nowMicros();
        char phase[64];
        long long stamp = 0;
        if (std::sscanf(line, "quirella-avvio %63s %lld", phase, &stamp) == 2) {
            // The paint is taken when the parent sees it, so that it counts the whole launch.
            result.marks.emplace_back(phase,
                                      std::string(phase) == "paint" ? std::min(stamp, at) : stamp);
        } else {
            result.output += line;
        }
    }
    std::fclose(in);
    ::waitpid(pid, &result.status, 0);
    return result;
}

// Sets the day of the archive's last compaction long past, so that the next start compacts it.
void compactionDueIn(const QString &folder, bool protectedArchive)
{
    sqlite3 *h = nullptr;
    sqlite3_open_v2(QFile::encodeName(folder + u"/schedario.mdb"_s).constData(), &h,
                    SQLITE_OPEN_READWRITE, nullptr);
    db::applyKey(h, protectedArchive ? Password.toUtf8() : QByteArray());
    sqlite3_exec(h, "PRAGMA user_version = 2451545", nullptr, nullptr, nullptr); // 1 Jan 2000
    sqlite3_close_v2(h);
}

// Launches to the first paint, five times; with `compacting` every start finds a compaction
// due.
void launches(benchmark::State &state, bool compacting)
{
    const int cards = int(state.range(0));
    const bool protectedArchive = state.range(1) != 0;
    const QString folder = workingFolder(cards, protectedArchive);
    launch(folder, protectedArchive); // the first start makes the backup a later start replaces
    std::map<std::string, double> phaseSums;
    std::vector<double> times, checkedTimes;
    for (auto _ : state) {
        if (compacting)
            compactionDueIn(folder, protectedArchive);
        const Launch run = launch(folder, protectedArchive);
        const long long paint = run.at("paint");
        if (paint < 0) {
            state.SkipWithError(("no first paint: " + run.output).c_str());
            break;
        }
        if (compacting != (run.at("compaction") >= 0)) {
            state.SkipWithError("the start did not do what was due");
            break;
        }
        // With nothing to write, the start checks its copy of the archive after the paint.
        const long long checked = run.at("checked");
        if (!compacting && checked < paint) {
            state.SkipWithError("the copy was not checked after the first paint");
            break;
        }
        state.SetIterationTime(double(paint - run.spawned) / 1e6);
        times.push_back(double(paint - run.spawned) / 1e3);
        if (checked >= 0)
            checkedTimes.push_back(double(checked - run.spawned) / 1e3);
        long long previous = run.spawned;
        for (const auto &[phase, t] : run.marks) {
            // The progress window's showing is a moment, not a phase: from the launch.
            if (phase == "progress") {
                phaseSums["progress_shown_at"] += double(t - run.spawned) / 1e3;
                continue;
            }
            phaseSums[phase] += double(t - previous) / 1e3;
            previous = t;
        }
    }
    for (const auto &[phase, sum] : phaseSums)
        state.counters[phase + "_ms"] = sum / double(state.iterations());
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
    }
    // The moment the check of the backup's copy is over, from the launch.
    if (!checkedTimes.empty()) {
        std::sort(checkedTimes.begin(), checkedTimes.end());
        state.counters["checked_median_ms"] = checkedTimes[checkedTimes.size() / 2];
    }
    state.counters["cards"] = cards;
    state.counters["archive_MB"] = double(QFileInfo(folder + u"/schedario.mdb"_s).size()) / 1e6;
    QDir(folder).removeRecursively();
}

// No compaction due: the archive was compacted lately and has little free space.
void BM_Launch(benchmark::State &state)
{
    launches(state, false);
}
BENCHMARK(BM_Launch)
    ->ArgNames({"cards", "password"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A compaction due at every start: checked, compacted through a verified copy, the progress
// window from half a second.
void BM_LaunchCompacting(benchmark::State &state)
{
    launches(state, true);
}
BENCHMARK(BM_LaunchCompacting)
    ->ArgNames({"cards", "password"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Every column's text of every card, through a new connection with the page cache empty, as a
// start reads the table; the key is derived before the clock runs. A protected archive with the
// program's 4 KiB pages and with the 1 KiB of earlier versions.
void BM_BareStepping(benchmark::State &state)
{
    const int cards = int(state.range(0));
    const bool protectedArchive = state.range(1) != 0;
    const int pageSize = int(state.range(2)) * 1024;
    const QString file = pristineArchive(cards, protectedArchive, pageSize);
    const QByteArray path = QFile::encodeName(file);
    const QByteArray key = protectedArchive ? Password.toUtf8() : QByteArray();
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *h = nullptr;
        sqlite3_open_v2(path.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        db::applyKey(h, key, db::CipherSettings::Format3, pageSize);
        sqlite3_exec(h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        {
            db::Statement st(h, u"SELECT * FROM Anagrafica ORDER BY rowid"_s);
            const int columns = sqlite3_column_count(st.get());
            bytes = 0;
            while (st.step())
                for (int c = 0; c < columns; ++c) {
                    sqlite3_column_text(st.get(), c);
                    bytes += sqlite3_column_bytes(st.get(), c);
                }
        }
        state.PauseTiming();
        sqlite3_close_v2(h);
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
    state.counters["text_MB"] = double(bytes) / 1e6;
    state.counters["archive_MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_BareStepping)
    ->ArgNames({"cards", "password", "pageKiB"})
    ->Args({10000, 0, 4})
    ->Args({10000, 1, 4})
    ->Args({10000, 1, 1})
    ->Args({100000, 0, 4})
    ->Args({100000, 1, 4})
    ->Args({100000, 1, 1})
    ->Args({1000000, 0, 4})
    ->Args({1000000, 1, 4})
    ->Args({1000000, 1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
