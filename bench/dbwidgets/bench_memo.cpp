// Moving onto a card whose note is very long (1.75 MB), with a memo box bound to the note,
// on the offscreen platform.
//   build/bench/bench_memo [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbmemo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

constexpr qsizetype NoteSize = 1750 * 1024;

enum Kind { Paragraph, Lines, NoBlanks };

// Lines of a sales agent's notes, one paragraph without a line break, or text without blanks.
QString bigNote(int kind)
{
    const bool lines = kind == Lines;
    const QString sentence = kind == NoBlanks
                                 ? u"Telefonato_per_il_preventivo,_richiamare."_s
                                 : u"Telefonato per il preventivo, richiamare dopo le ferie. "_s;
    QString note;
    note.reserve(NoteSize + 200);
    int n = 0;
    while (note.size() < NoteSize) {
        note += sentence;
        if (lines && ++n % 3 == 0)
            note += u'\n';
    }
    return note;
}

struct Fixture
{
    QTemporaryDir dir;
    archive::Archive a;
    core::LogSink log;
    dbw::DataSource source{log};
    dbw::DBMemo memo;

    explicit Fixture(int kind)
    {
        const QString path = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(path, {});
        archive::SampleOptions options;
        options.cards = 3;
        archive::fillSample(path, {}, options);
        a.database().setDatabase(path);
        a.database().connectArchive();
        a.openTables();
        db::Table &t = a.cards();
        t.moveTo(1);
        t.edit();
        t.setValue(card::Note, bigNote(kind));
        t.post();
        t.first();
        source.setTable(&t);
        memo.setDataField(u"Note"_s);
        memo.setDataSource(&source);
        memo.resize(505, 61);
        memo.show();
        QApplication::processEvents();
    }
};

// Onto the card with the long note and back, each move shown. kind: 0 one paragraph,
// 1 lines, 2 no blanks.
void BM_MoveOntoLongNote(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    db::Table &t = f.a.cards();
    for (auto _ : state) {
        t.moveTo(1);
        QApplication::processEvents();
        f.memo.repaint();
        t.moveTo(0);
        QApplication::processEvents();
        f.memo.repaint();
    }
}
BENCHMARK(BM_MoveOntoLongNote)
    ->ArgName("kind")
    ->Arg(Paragraph)
    ->Arg(Lines)
    ->Arg(NoBlanks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same while the memo's page is hidden (the list page is shown, a search moves).
void BM_MoveOntoLongNoteHidden(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.memo.hide();
    db::Table &t = f.a.cards();
    for (auto _ : state) {
        t.moveTo(1);
        QApplication::processEvents();
        t.moveTo(0);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MoveOntoLongNoteHidden)
    ->ArgName("kind")
    ->Arg(Paragraph)
    ->Arg(Lines)
    ->Arg(NoBlanks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Scrolling to the end of the long note once it is shown.
void BM_ScrollToEndOfLongNote(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.a.cards().moveTo(1);
    QApplication::processEvents();
    for (auto _ : state) {
        f.memo.moveCursor(QTextCursor::End);
        f.memo.repaint();
        f.memo.moveCursor(QTextCursor::Start);
        f.memo.repaint();
    }
}
BENCHMARK(BM_ScrollToEndOfLongNote)
    ->ArgName("kind")
    ->Arg(Paragraph)
    ->Arg(Lines)
    ->Arg(NoBlanks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    return 0;
}
