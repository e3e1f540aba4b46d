// A filled document shown: with the word processor to start (cold) and running (warm).
// Headless unless a display is there (run under xvfb-run for the windowed figure).

#include "platform/office/document.h"
#include "platform/office/office.h"
#include "word/mailmerge.h"
#include "word/worddocumentrunner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kTemplate = QStringLiteral(QUIRELLA_SOURCE_DIR "/data/word/lettera_commerciale.docx");

// Created on first use and removed at process exit, so the three benchmarks share one folder and
// an office profile left by one runner is there for the next.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Every call names the same profile folder. An unset or empty DISPLAY gives headless, the same
// test main() uses for Qt's platform.
office::Settings settings()
{
    office::Settings s;
    s.headless = qEnvironmentVariableIsEmpty("DISPLAY");
    s.profileDir = scratch().filePath(u"profilo"_s);
    return s;
}

// The order of the names matters: entries are later changed by position, 1 being Cognome_Nome and
// 12 being Note.
word::CardTexts card()
{
    word::CardTexts texts;
    for (const char *name : {"ID_Anagrafica",
                             "Cognome_Nome",
                             "Indirizzo",
                             "Citta",
                             "Telefono",
                             "Fax",
                             "Cellulare",
                             "Email",
                             "Tipologia",
                             "Gruppo",
                             "Zona",
                             "Contatto",
                             "Note",
                             "Primo_contatto",
                             "Esito_primo",
                             "Prossimo_appuntamento",
                             "Note_Prossimo",
                             "Acquisti_fatti",
                             "Possibilita_future",
                             "Scheda_creata",
                             "Scheda_modificata"})
        texts.append({QString::fromLatin1(name), u"valore di "_s + QString::fromLatin1(name)});
    // Gives one field a line break, so the fill also handles a text of two lines.
    texts[12].second = u"prima riga\r\nseconda riga"_s;
    return texts;
}

// A text passed to the callback ends the whole process through qFatal; the "%s" keeps percent
// signs in it from being read as a format.
std::unique_ptr<word::WordDocumentRunner> runner()
{
    static core::LogSink log; // outlives every runner
    return std::make_unique<word::WordDocumentRunner>(
        settings(), [](const QString &text) { qFatal("%s", qPrintable(text)); }, log);
}

// The office starts for each iteration (its profile made once beforehand).
void BM_ColdFilledDocumentShown(benchmark::State &state)
{
    {
        // The inner block destroys this runner before the first timed iteration.
        auto first = runner(); // makes the profile
        first->produce(kTemplate, card());
        first->currentDocument()->close();
    }
    for (auto _ : state) {
        // Built before the timer starts and destroyed after the time is recorded, so neither
        // counts.
        auto r = runner();
        QElapsedTimer t;
        t.start();
        r->produce(kTemplate, card());
        // The benchmark expects seconds: 2,500,000,000 ns is reported as 2.5. Closing the document
        // comes after and is not counted.
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        r->currentDocument()->close();
    }
}
BENCHMARK(BM_ColdFilledDocumentShown)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_WarmFilledDocumentShown(benchmark::State &state)
{
    // One runner serves the whole loop; the first document, untimed, absorbs the start.
    auto r = runner();
    r->produce(kTemplate, card());
    r->currentDocument()->close();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        r->produce(kTemplate, card());
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        r->currentDocument()->close();
    }
}
BENCHMARK(BM_WarmFilledDocumentShown)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One document for a selection of N cards, the office already running.
void BM_MergedDocumentBuilt(benchmark::State &state)
{
    office::Office office(settings());
    // Connecting ahead of the loop keeps it out of the measured time.
    office.connect();
    std::vector<word::CardTexts> cards;
    for (int i = 0; i < state.range(0); ++i) {
        cards.push_back(card());
        // Cards differ only in the name: with 100 cards, from "Cliente numero 0" to "Cliente
        // numero 99".
        cards.back()[1].second = u"Cliente numero %1"_s.arg(i);
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<office::Document> doc = word::buildMergedDocument(office, kTemplate, cards);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        doc->close();
    }
    state.counters["schede"] = double(state.range(0));
}
// Two sizes, ten times apart, show how the build time grows with the selection.
BENCHMARK(BM_MergedDocumentBuilt)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform when constructed; it replaces any
    // QT_QPA_PLATFORM already set.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Runs after QApplication has taken its own options out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
