// Figures for the office server's card file at 100,000 cards, on a PostgreSQL server of the
// benchmark's own reached over loopback TCP as a desk reaches it: the whole card table read
// through db::PgConnection, beside psql copying the same table to /dev/null in the same run;
// and the transfer of a file archive there and back.
//   build/bench/bench_server [--benchmark_filter=...]
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "archive/schema.h"
#include "archive/serverschema.h"
#include "archive/servertransfer.h"
#include "platform/db/dateformat.h"
#include "platform/db/pgconnection.h"
#include "tests/support/pgserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int Cards = 100000;
const QString role = u"quirella"_s;
const QString password = u"banco di prova"_s;

struct Fixture
{
    std::unique_ptr<PgServer> server;
    QTemporaryDir dir;
    QString archivePath;
    QString passFile;
    int databases = 0;

    Fixture()
    {
        server = std::make_unique<PgServer>(PgServer::Options{.loopback = true});
        if (!server->running()) {
            std::fprintf(stderr, "server: %s\n", qPrintable(server->error()));
            std::exit(1);
        }
        server->createRole(role, password);
        archivePath = dir.filePath(u"schedario.mdb"_s);
        archive::createArchive(archivePath, {});
        archive::SampleOptions options;
        options.cards = Cards;
        archive::fillSample(archivePath, {}, options);
        // psql reads the role's password from a file of its own, as libpq's clients do.
        passFile = server->scratch() + u"/pgpass"_s;
        QFile f(passFile);
        f.open(QIODevice::WriteOnly);
        f.write(u"127.0.0.1:%1:*:%2:%3\n"_s.arg(server->port()).arg(role, password).toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // A new database with the card file's tables, empty, the role's to fill.
    QString prepare()
    {
        const QString name = u"schedario_%1"_s.arg(++databases);
        server->createDatabase(name);
        auto admin = server->superuser(name);
        admin->exec(u"GRANT CONNECT ON DATABASE %1 TO %2"_s.arg(name, role));
        for (const QString &sql : archive::server::schemaStatements())
            admin->exec(sql);
        for (const QString &sql : archive::server::grantStatements(role))
            admin->exec(sql);
        return name;
    }

    std::unique_ptr<db::PgConnection> desk(const QString &database) const
    {
        return std::make_unique<db::PgConnection>(server->params(role, database, true), password);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The card file every read runs on: transferred once.
const QString &filled()
{
    static const QString name = [] {
        const QString n = fixture().prepare();
        archive::server::upload(fixture().archivePath, {}, *fixture().desk(n));
        return n;
    }();
    return name;
}

void BM_TransferUpload(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString name = fixture().prepare();
        auto desk = fixture().desk(name);
        state.ResumeTiming();
        archive::server::upload(fixture().archivePath, {}, *desk);
    }
    state.counters["cards"] = Cards;
}
BENCHMARK(BM_TransferUpload)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TransferDownload(benchmark::State &state)
{
    const QString name = filled();
    auto desk = fixture().desk(name);
    int n = 0;
    for (auto _ : state) {
        const QString path = fixture().dir.filePath(u"scaricato_%1.mdb"_s.arg(++n));
        archive::server::download(*desk, path, {});
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransferDownload)->Unit(benchmark::kMillisecond)->Iterations(1);

const QString cardColumns()
{
    QStringList columns{u"\"ID_Anagrafica\""_s, u"versione"_s};
    for (const db::FieldDef &f : archive::cardFields())
        if (!f.calculated && f.kind != db::FieldKind::AutoNumber)
            columns << db::PgConnection::quoteIdentifier(f.name);
    return columns.join(u", ");
}

// The statement alone: the rows arrive and libpq holds them.
void BM_ReadCardsStatement(benchmark::State &state)
{
    auto desk = fixture().desk(filled());
    const QByteArray sql =
        (u"SELECT "_s + cardColumns() + u" FROM \"Anagrafica\" ORDER BY \"ID_Anagrafica\""_s)
            .toUtf8();
    for (auto _ : state) {
        const db::PgResult r = desk->execUtf8(sql, {});
        benchmark::DoNotOptimize(r.rows());
        if (r.rows() != Cards)
            state.SkipWithError("not every card");
    }
}
BENCHMARK(BM_ReadCardsStatement)->Unit(benchmark::kMillisecond)->Iterations(5);

// The statement and every value made a QString: the whole table in memory.
void BM_ReadCardsInMemory(benchmark::State &state)
{
    auto desk = fixture().desk(filled());
    const QByteArray sql =
        (u"SELECT "_s + cardColumns() + u" FROM \"Anagrafica\" ORDER BY \"ID_Anagrafica\""_s)
            .toUtf8();
    for (auto _ : state) {
        const db::PgResult r = desk->execUtf8(sql, {});
        std::vector<QString> values;
        values.reserve(size_t(r.rows()) * size_t(r.columns()));
        for (int row = 0; row < r.rows(); ++row)
            for (int c = 0; c < r.columns(); ++c)
                values.push_back(r.text(row, c));
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_ReadCardsInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// psql copying the same columns to /dev/null over the same loopback, as the role: the yardstick.
void BM_PsqlCopyCards(benchmark::State &state)
{
    const QString name = filled();
    const QString copy = u"\\copy (SELECT "_s + cardColumns()
                         + u" FROM \"Anagrafica\" ORDER BY \"ID_Anagrafica\") to /dev/null"_s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PGPASSFILE"_s, fixture().passFile);
    for (auto _ : state) {
        QProcess psql;
        psql.setProcessEnvironment(env);
        psql.start(PgServer::binDir() + u"/psql"_s,
                   {u"-X"_s, u"-q"_s, u"-w"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                    QString::number(fixture().server->port()), u"-U"_s, role, u"-d"_s, name,
                    u"-c"_s, copy});
        psql.waitForFinished(120000);
        if (psql.exitCode() != 0)
            state.SkipWithError(psql.readAllStandardError().constData());
    }
}
BENCHMARK(BM_PsqlCopyCards)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s);
    benchmark::Initialize(&argc, argv);
    if (!PgServer::missingReason().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(PgServer::missingReason()));
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
