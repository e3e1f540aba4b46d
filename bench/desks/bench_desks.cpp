// Figures for the desks on the office server's card file, against a PostgreSQL of the
// benchmark's own (the tests' server: a Unix socket and a loopback port, run as nobody under
// root):
// - the first screen with 100,000 cards (connect, read and sort every table);
// - the whole card table in memory beside psql copying the same table to /dev/null;
// - a save on one desk seen by another (the notification and the one-row read);
// - ten desks saving random cards at once for a while (QUIRELLA_BENCH_SECONDS, 30 by default):
//   no increment lost, every refused save reported, every desk agreeing with the server at the
//   end.
//   build/bench/bench_desks [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/serverschema.h"
#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/db/pgconnection.h"
#include "platform/db/table.h"
#include "tests/support/pgserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

constexpr int Cards = 100000;
const QString Role = u"ufficio"_s;
const QString Password = u"Banco 2026"_s;
const QString Database = u"schedario"_s;

PgServer &server()
{
    static std::unique_ptr<PgServer> s = [] {
        auto made = std::make_unique<PgServer>(PgServer::Options{.loopback = true});
        if (!made->running())
            qFatal("no server: %s", qPrintable(made->error()));
        made->createRole(Role, Password);
        made->createDatabase(Database);
        auto admin = made->superuser(Database);
        for (const QString &sql : archive::server::schemaStatements())
            admin->exec(sql);
        for (const QString &sql : archive::server::grantStatements(Role))
            admin->exec(sql);
        // Cards of the size of a real card file's: names, addresses, a note in most.
        admin->exec(uR"(INSERT INTO "Anagrafica" ("Cognome_Nome", "Indirizzo", "Citta", "Telefono",
            "Email", "Tipologia", "Gruppo", "Zona", "Contatto", "Note", "Primo_contatto",
            "Scheda_creata", "Scheda_modificata")
            SELECT 'Cliente ' || md5(i::text), 'Via ' || substr(md5(i::text || 'v'), 1, 12) || ' '
              || (i % 200), 'Città ' || (i % 500), '0' || (3000000 + i), 'c' || i || '@posta.it',
              'Tipo ' || (i % 7), 'Gruppo ' || (i % 5), 'Zona ' || (i % 9), 'Visita',
              CASE WHEN i % 3 = 0 THEN NULL ELSE repeat('nota ', 1 + i % 20) END,
              timestamp '2020-01-01' + (i % 1500) * interval '1 day',
              timestamp '2019-01-01' + (i % 2000) * interval '1 day', NULL
            FROM generate_series(1, $1) AS i)"_s,
                    {Cards});
        for (const char *t : {"Tipologia", "Gruppo", "Zona"})
            for (int i = 0; i < 9; ++i)
                admin->exec(u"INSERT INTO \"%1\" (\"%1\", \"Ordine\") VALUES ($1, $2)"_s.arg(
                                QLatin1StringView(t)),
                            {u"%1 %2"_s.arg(QLatin1StringView(t)).arg(i), i});
        admin->exec(u"INSERT INTO quirella_schedario (format) VALUES (1)"_s);
        admin->exec(u"VACUUM ANALYZE"_s);
        return made;
    }();
    return *s;
}

// One desk: the program's archive on the server, over its Unix socket (psql below goes the same
// way).
struct Desk
{
    archive::Archive a;
    explicit Desk(bool open = true)
    {
        a.database().setServer(server().params(Role, Database));
        a.database().setDatabasePassword(Password);
        if (open) {
            a.database().connectArchive();
            a.openTables();
        }
    }
    db::Table &cards() { return a.cards(); }
};

void BM_FirstScreen(benchmark::State &state)
{
    server();
    for (auto _ : state) {
        Desk desk(false);
        desk.a.database().connectArchive();
        desk.a.openTables();
        benchmark::DoNotOptimize(desk.cards().textAt(0, card::Cognome_Nome));
    }
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CardTableInMemory(benchmark::State &state)
{
    Desk desk;
    for (auto _ : state) {
        desk.cards().refresh();
        benchmark::DoNotOptimize(desk.cards().recordCount());
    }
    state.counters["cards"] = desk.cards().recordCount();
}
BENCHMARK(BM_CardTableInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: psql copying the same table to /dev/null, over the same socket (as the
// superuser, who needs no password there).
void BM_PsqlCopy(benchmark::State &state)
{
    server();
    const QString psql = PgServer::binDir() + u"/psql"_s;
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(psql, {u"-X"_s, u"-h"_s, server().socketDir(), u"-p"_s,
                       QString::number(server().port()), u"-U"_s, u"postgres"_s, u"-d"_s, Database,
                       u"-c"_s, u"COPY \"Anagrafica\" TO STDOUT"_s});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("psql failed");
    }
}
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

// From the post on one desk to the row changed on the other's table.
void BM_SaveSeenOnAnotherDesk(benchmark::State &state)
{
    Desk one, two;
    int seen = -1;
    QObject::connect(&two.cards(), &db::Table::rowChanged, [&seen](int row) { seen = row; });
    int n = 0;
    double worst = 0;
    for (auto _ : state) {
        one.cards().moveTo(n % 1000);
        one.cards().setValue(card::Fax, u"fax %1"_s.arg(n++));
        seen = -1;
        QElapsedTimer clock;
        clock.start();
        one.cards().post();
        while (seen < 0 && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (seen < 0)
            state.SkipWithError("not seen within 5 s");
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_SaveSeenOnAnotherDesk)->Unit(benchmark::kMillisecond)->Iterations(50);

// Ten desks, each in a thread of its own with its own connection and event loop, adding one to
// the counter in a card's Fax field of a few hot cards picked at random. A refused save is a
// conflict reported: the desk reloads the card and goes on. At the end the counters on the
// server add up to the saves that went through, and every desk's table is the server's.
void BM_TenDesks(benchmark::State &state)
{
    server();
    constexpr int Desks = 10, Hot = 40;
    const int seconds = qEnvironmentVariableIntValue("QUIRELLA_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("QUIRELLA_BENCH_SECONDS")
                            : 30;
    {
        auto admin = server().superuser(Database);
        admin->exec(uR"(UPDATE "Anagrafica" SET "Fax" = '0' WHERE "ID_Anagrafica" <= $1)"_s, {Hot});
    }
    for (auto _ : state) {
        std::atomic<qint64> saved{0}, conflicts{0}, otherFailures{0}, mismatches{0};
        std::atomic<int> ready{0}, done{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int d = 0; d < Desks; ++d) {
            threads.emplace_back(QThread::create([&, d] {
                Desk desk;
                db::Table &t = desk.cards();
                std::vector<int> hot; // view rows of the hot cards
                for (int i = 0; i < t.recordCount(); ++i)
                    if (t.rowAt(i).rowid <= Hot)
                        hot.push_back(i);
                ++ready;
                while (ready < Desks)
                    QThread::msleep(5);
                QRandomGenerator random(quint32(d + 1));
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < seconds * 1000) {
                    QCoreApplication::processEvents();
                    t.moveTo(hot[random.bounded(int(hot.size()))]);
                    const int value = t.text(card::Fax).toInt();
                    try {
                        t.setValue(card::Fax, QString::number(value + 1));
                        t.post();
                        ++saved;
                    } catch (const core::Error &e) {
                        if (e.code() == core::ErrorCode::Conflict)
                            ++conflicts;
                        else
                            ++otherFailures;
                        t.reloadCurrent();
                    }
                }
                ++done;
                // Everybody's last saves heard, then this desk against the server.
                while (done < Desks)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                QElapsedTimer settle;
                settle.start();
                while (settle.elapsed() < 1500)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                auto check = server().superuser(Database);
                const db::PgResult rows = check->exec(
                    uR"(SELECT "ID_Anagrafica", "Fax" FROM "Anagrafica" WHERE "ID_Anagrafica" <= $1)"_s,
                    {Hot});
                for (int r = 0; r < rows.rows(); ++r)
                    for (int i : hot)
                        if (t.rowAt(i).rowid == rows.integer(r, 0)
                            && t.textAt(i, card::Fax) != rows.text(r, 1))
                            ++mismatches;
            }));
            threads.back()->start();
        }
        for (auto &th : threads)
            th->wait();
        auto admin = server().superuser(Database);
        const qint64 total =
            admin
                ->exec(
                    uR"(SELECT sum("Fax"::bigint) FROM "Anagrafica" WHERE "ID_Anagrafica" <= $1)"_s,
                    {Hot})
                .integer(0, 0);
        state.counters["saves"] = double(saved);
        state.counters["conflicts_reported"] = double(conflicts);
        state.counters["lost_updates"] = double(saved - total);
        state.counters["other_failures"] = double(otherFailures);
        state.counters["desks_not_matching_server"] = double(mismatches);
        state.counters["saves_per_s"] = double(saved) / seconds;
    }
}
BENCHMARK(BM_TenDesks)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QString missing = PgServer::missingReason(); !missing.isEmpty()) {
        qWarning("%s", qPrintable(missing));
        return 0;
    }
    db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
