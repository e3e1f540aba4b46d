#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/serverfile.h"
#include "archive/serverschema.h"
#include "platform/core/error.h"
#include "platform/db/pgconnection.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "tests/support/pgserver.h"
#include "tests/support/testarchive.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString role = u"ufficio"_s;
const QString rolePassword = u"ruolo'segreto"_s;

// Opened outside the program's classes, to read and write rows as they are stored.
struct RawArchive
{
    sqlite3 *h = nullptr;
    RawArchive(const QString &path, const QString &password)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
        db::applyKey(h, password.toUtf8());
    }
    ~RawArchive() { sqlite3_close_v2(h); }
    RawArchive(const RawArchive &) = delete;
    RawArchive &operator=(const RawArchive &) = delete;
};

// Every row of a table, "number|value|value...", NULL as \N, in the order of the numbers.
QStringList localRows(const QString &path, const QString &password, const QString &table)
{
    RawArchive a(path, password);
    const bool cards = table == archive::cardTableName();
    const QString value = cards ? QString()
                                : archive::categoryInfo([&] {
                                      for (archive::Category c : archive::allCategories())
                                          if (archive::categoryInfo(c).table == table)
                                              return c;
                                      return archive::Category::Tipologia;
                                  }())
                                      .valueField;
    db::Statement st(
        a.h, cards ? u"SELECT * FROM Anagrafica ORDER BY rowid"_s
                   : u"SELECT rowid, %1, Ordine FROM %2 ORDER BY rowid"_s.arg(value, table));
    QStringList rows;
    while (st.step()) {
        QStringList cells;
        for (int c = 0; c < sqlite3_column_count(st.get()); ++c)
            cells << (sqlite3_column_type(st.get(), c) == SQLITE_NULL
                          ? u"\\N"_s
                          : QString::fromUtf8(
                              reinterpret_cast<const char *>(sqlite3_column_text(st.get(), c)),
                              sqlite3_column_bytes(st.get(), c)));
        rows << cells.join(u'|');
    }
    return rows;
}

QStringList serverRows(db::PgConnection &c, const QString &table)
{
    QStringList columns{db::PgConnection::quoteIdentifier(archive::server::keyColumn(table))};
    const db::PgResult names =
        c.exec(u"SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass "
               u"AND attnum > 0 AND NOT attisdropped ORDER BY attnum"_s,
               {db::PgConnection::quoteIdentifier(table)});
    for (int r = 0; r < names.rows(); ++r)
        if (names.text(r, 0) != archive::server::keyColumn(table)
            && names.text(r, 0) != u"versione")
            columns << db::PgConnection::quoteIdentifier(names.text(r, 0)) + u"::text"_s;
    const db::PgResult result = c.exec(u"SELECT %1 FROM %2 ORDER BY 1"_s.arg(
        columns.join(u", "), db::PgConnection::quoteIdentifier(table)));
    QStringList rows;
    for (int r = 0; r < result.rows(); ++r) {
        QStringList cells;
        for (int col = 0; col < result.columns(); ++col)
            cells << (result.isNull(r, col) ? u"\\N"_s : result.text(r, col));
        rows << cells.join(u'|');
    }
    return rows;
}

// Values the sample does not have: what a card may hold at the edges.
void addHostileCards(const QString &path, const QString &password)
{
    RawArchive a(path, password);
    db::Statement st(
        a.h,
        u"INSERT INTO Anagrafica (Cognome_Nome, Indirizzo, Citta, Email, Note, "
        u"Primo_contatto, Scheda_creata, Tipologia, Prossimo_appuntamento) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    st.bindText(1, u"D'Amico \"Bar\" 🍕 l’ò"_s.toUtf8());
    st.bindText(2, u"Via C:\\dati\\n 1; DROP TABLE x; --"_s.toUtf8());
    st.bindText(3, QByteArray("", 0)); // empty, not NULL
    st.bindText(4, u"$1 %s \\N"_s.toUtf8());
    st.bindText(5, (QString(1024 * 1024, u'n') + u"\nè fine"_s).toUtf8());
    st.bindText(6, "2024-02-29 10:11:12.345");
    st.bindText(7, "1999-12-31 23:59:59");
    // In the hour that daylight saving skips in Italy (the tool runs with TZ=Europe/Rome).
    st.bindText(9, "2024-03-31 02:30:00");
    st.bindText(8, QString(40, u'é').toUtf8()); // the field's full length, in characters
    st.step();
    // A number given out and then deleted is never given again.
    db::exec(a.h, u"INSERT INTO Anagrafica (Cognome_Nome) VALUES ('poi cancellata')"_s);
    db::exec(a.h, u"DELETE FROM Anagrafica WHERE Cognome_Nome = 'poi cancellata'"_s);
    db::exec(a.h, u"INSERT INTO Zona (Zona, Ordine) VALUES ('Zona ''strana'' ☂', -5)"_s);
    db::exec(a.h, u"DELETE FROM Zona WHERE rowid = 2"_s);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestServerTransfer : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;
    int m_databases = 0;

    struct Run
    {
        int code;
        QString out;
        QString err;
    };
    static void startTool(QProcess &p, const QStringList &args, const QByteArray &input)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        env.insert(u"TZ"_s, u"Europe/Rome"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), args);
        p.write(input);
        p.closeWriteChannel();
    }
    static Run run(const QStringList &args, const QByteArray &input)
    {
        QProcess p;
        startTool(p, args, input);
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // A new database prepared by the administrator's script; its address for the tool.
    QString prepared()
    {
        const QString name = u"schedario_%1"_s.arg(++m_databases);
        db::PgParams p = m_server->params(role, name);
        QString script = archive::server::prepareScript(p);
        script.replace(u"\\set password '...'"_s, u"\\set password 'ruolo''segreto'"_s);
        if (m_databases > 1) // the role is made by the first script
            script.replace(u"CREATE ROLE"_s, u"-- CREATE ROLE"_s);
        QByteArray output;
        if (m_server->psql(script.toUtf8(), u"postgres"_s, &output) != 0)
            qWarning() << output;
        return u"postgresql://%1@127.0.0.1:%2/%3"_s.arg(role).arg(m_server->port()).arg(name);
    }
    std::unique_ptr<db::PgConnection> connect(const QString &address) const
    {
        const QString name = address.section(u'/', -1);
        return m_server->superuser(name);
    }
    static void sameRows(const QString &path, const QString &password, db::PgConnection &server)
    {
        for (const QString &table : archive::server::tableNames()) {
            const QStringList local = localRows(path, password, table);
            const QStringList remote = serverRows(server, table);
            QCOMPARE(remote.size(), local.size());
            for (qsizetype i = 0; i < local.size(); ++i)
                QVERIFY2(remote[i] == local[i], qPrintable(table + u": "_s + local[i].left(200)));
        }
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = PgServer::missingReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<PgServer>(PgServer::Options{.loopback = true});
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    }

    void thereAndBack_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << u"archivio\\🔒"_s;
    }
    void thereAndBack()
    {
        QFETCH(QString, password);
        TestFolder folder(300, password);
        addHostileCards(folder.archive(), password);
        const QByteArray original = fileBytes(folder.archive());
        const QString address = prepared();
        const QByteArray input = (rolePassword + u'\n' + password + u'\n').toUtf8();

        const Run moved = run({u"trasferisci"_s, folder.path(), address}, input);
        QVERIFY2(moved.code == 0, qPrintable(moved.err));
        QVERIFY2(moved.out.contains(u"Anagrafica: 301"_s), qPrintable(moved.out));
        // The local archive kept aside as it was; the folder now points at the server.
        QVERIFY(!QFileInfo::exists(folder.archive()));
        QCOMPARE(fileBytes(folder.file(u"schedario_locale.mdb"_s)), original);
        const db::PgParams written = archive::serverfile::read(folder.path());
        QCOMPARE(written.host, u"127.0.0.1"_s);
        QCOMPARE(written.port, m_server->port());
        QCOMPARE(written.user, role);
        QCOMPARE(written.sslmode, u"prefer"_s);
        QVERIFY(!folder.read(u"schedario.server"_s).contains(rolePassword.toUtf8()));

        auto server = connect(address);
        QCOMPARE(archive::server::cardFileFormat(*server), archive::server::Format);
        sameRows(folder.file(u"schedario_locale.mdb"_s), password, *server);
        // New cards go on from the highest number ever given.
        const qint64 highest =
            folder
                .scalar(u"SELECT seq FROM sqlite_sequence WHERE name = 'Anagrafica'"_s, password,
                        u"schedario_locale.mdb"_s)
                .toLongLong();
        QCOMPARE(server
                     ->exec(u"INSERT INTO \"Anagrafica\" (\"Cognome_Nome\") VALUES ('nuova') "
                            u"RETURNING \"ID_Anagrafica\""_s)
                     .integer(0, 0),
                 highest + 1);
        server->exec(u"DELETE FROM \"Anagrafica\" WHERE \"Cognome_Nome\" = 'nuova'"_s);

        // And back into a local archive the program opens.
        const QString back = folder.file(u"ritorno.mdb"_s);
        const QStringList args =
            password.isEmpty() ? QStringList{u"scarica"_s, folder.path(), back}
                               : QStringList{u"scarica"_s, folder.path(), back, u"--password"_s};
        const Run fetched = run(args, input);
        QVERIFY2(fetched.code == 0, qPrintable(fetched.err));
        for (const QString &table : archive::server::tableNames())
            QCOMPARE(localRows(back, password, table),
                     localRows(folder.file(u"schedario_locale.mdb"_s), password, table));
        QCOMPARE(folder
                     .scalar(u"SELECT seq FROM sqlite_sequence WHERE name = 'Anagrafica'"_s,
                             password, u"ritorno.mdb"_s)
                     .toLongLong(),
                 highest + 1);
        archive::Archive opened;
        opened.database().setDatabase(back);
        opened.database().setDatabasePassword(password);
        opened.database().connectArchive();
        opened.openTables();
        QCOMPARE(opened.cards().recordCount(), 301);
        QCOMPARE(fileBytes(back).startsWith("SQLite format 3"), password.isEmpty());
        // A file that is there is never replaced.
        const QByteArray kept = fileBytes(back);
        const Run again = run(args, input);
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(u"esiste già"_s), qPrintable(again.err));
        QCOMPARE(fileBytes(back), kept);
    }

    void refusals()
    {
        TestFolder first(20);
        const QString address = prepared();
        const QByteArray input = (rolePassword + u"\n\n"_s).toUtf8();
        // A wrong password: nothing happens anywhere.
        const Run wrong = run({u"trasferisci"_s, first.path(), address}, "sbagliata\n\n");
        QCOMPARE(wrong.code, 1);
        QVERIFY2(wrong.err.contains(u"Password errata"_s), qPrintable(wrong.err));
        QVERIFY(QFileInfo::exists(first.archive()));
        QVERIFY(!archive::serverfile::exists(first.path()));
        QCOMPARE(run({u"trasferisci"_s, first.path(), address}, input).code, 0);
        // A second card file into the same database is refused; the second folder stays as it was.
        TestFolder second(5);
        const QByteArray secondBytes = fileBytes(second.archive());
        const Run twice = run({u"trasferisci"_s, second.path(), address}, input);
        QCOMPARE(twice.code, 1);
        QVERIFY2(twice.err.contains(u"contiene già uno schedario"_s), qPrintable(twice.err));
        QCOMPARE(fileBytes(second.archive()), secondBytes);
        QVERIFY(!archive::serverfile::exists(second.path()));
        QCOMPARE(connect(address)->exec(u"SELECT count(*) FROM \"Anagrafica\""_s).integer(0, 0),
                 20);
        // A database the administrator did not prepare.
        m_server->createDatabase(u"vuoto"_s);
        const Run unprepared =
            run({u"trasferisci"_s, second.path(),
                 u"postgresql://%1@127.0.0.1:%2/vuoto"_s.arg(role).arg(m_server->port())},
                input);
        QCOMPARE(unprepared.code, 1);
        QVERIFY2(unprepared.err.contains(u"server-prepara"_s), qPrintable(unprepared.err));
        // A card that the server would not hold as it is: named, and nothing sent.
        TestFolder third(5);
        third.sql(u"UPDATE Anagrafica SET Scheda_creata = 'ieri' WHERE rowid = 4"_s);
        const QString other = prepared();
        const Run notADate = run({u"trasferisci"_s, third.path(), other}, input);
        QCOMPARE(notADate.code, 1);
        QVERIFY2(notADate.err.contains(u"scheda n. 4"_s)
                     && notADate.err.contains(u"non è una data"_s),
                 qPrintable(notADate.err));
        QCOMPARE(archive::server::cardFileFormat(*connect(other)), 0);
        QCOMPARE(connect(other)->exec(u"SELECT count(*) FROM \"Zona\""_s).integer(0, 0), 0);
        // A database that is not a card file is not brought back either.
        QTemporaryDir desk;
        archive::serverfile::write(desk.path(), archive::serverfile::parseAddress(other, role));
        const Run notACardFile =
            run({u"scarica"_s, desk.path(), desk.filePath(u"copia.mdb"_s)}, input);
        QCOMPARE(notACardFile.code, 1);
        QVERIFY2(notACardFile.err.contains(u"non contiene uno schedario"_s),
                 qPrintable(notACardFile.err));
        QVERIFY(!QFileInfo::exists(desk.filePath(u"copia.mdb"_s)));
        // A text longer than its field, as old card files have them, goes over as it is.
        const QString longPhone = QString(41, u'9');
        third.sql(
            u"UPDATE Anagrafica SET Scheda_creata = NULL, Telefono = '%1' WHERE rowid = 4"_s.arg(
                longPhone));
        QCOMPARE(run({u"trasferisci"_s, third.path(), other}, input).code, 0);
        QCOMPARE(
            connect(other)
                ->exec(u"SELECT \"Telefono\" FROM \"Anagrafica\" WHERE \"ID_Anagrafica\" = 4"_s)
                .text(0, 0),
            longPhone);
    }

    void accessFileStraightToServer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cards");
        QTest::newRow("no password") << u"schedario_jet4"_s << QString() << 120;
        QTest::newRow("password") << u"schedario_jet4_password"_s << u"Quirella!"_s << 40;
    }
    void accessFileStraightToServer()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, cards);
        const QString file =
            QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/") + name + u".mdb"_s;
        const QByteArray before = fileBytes(file);
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"ufficio"_s);
        const QString address = prepared();
        const Run made = run({u"importa"_s, file, folder, address},
                             (rolePassword + u'\n' + password + u'\n').toUtf8());
        QVERIFY2(made.code == 0, qPrintable(made.err));
        QVERIFY2(made.out.contains(u"Anagrafica: %1\n"_s.arg(cards)), qPrintable(made.out));
        QCOMPARE(fileBytes(file), before);
        // Only the connection file is left: the converted archive went with its private folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"schedario.server"_s});
        // The same rows as a local conversion of the same file.
        const QString local = dir.filePath(u"locale"_s);
        const Run converted = run({u"importa"_s, file, local}, (password + u'\n').toUtf8());
        QVERIFY2(converted.code == 0, qPrintable(converted.err));
        auto server = connect(address);
        QCOMPARE(archive::server::cardFileFormat(*server), archive::server::Format);
        sameRows(local + u"/schedario.mdb"_s, password, *server);
        // A folder with a card file already is not touched.
        const Run again = run({u"importa"_s, file, folder, prepared()},
                              (rolePassword + u'\n' + password + u'\n').toUtf8());
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(u"ha già uno schedario"_s), qPrintable(again.err));
    }

    // The real tool killed in the middle of its transaction: the server's rows are undone, no
    // card file is marked, the local archive is as it was, and a new transfer then succeeds.
    void killedHalfway()
    {
        TestFolder folder(300);
        const QByteArray original = fileBytes(folder.archive());
        const QString address = prepared();
        auto admin = connect(address);
        // The cards' table held by someone else: the tool fills the categories, then waits.
        admin->exec(u"BEGIN"_s);
        admin->exec(u"LOCK TABLE \"Anagrafica\" IN SHARE MODE"_s);
        QProcess tool;
        startTool(tool, {u"trasferisci"_s, folder.path(), address},
                  (rolePassword + u"\n"_s).toUtf8());
        auto observer = connect(address);
        int pid = 0;
        QDeadlineTimer deadline(30000);
        while (pid == 0 && !deadline.hasExpired()) {
            const db::PgResult waiting = observer->exec(
                u"SELECT a.pid FROM pg_stat_activity a WHERE a.application_name = "
                u"'quirella' AND a.wait_event_type = 'Lock' AND EXISTS (SELECT 1 FROM "
                u"pg_locks l WHERE l.pid = a.pid AND l.relation = '\"Tipologia\"'::regclass "
                u"AND l.mode = 'RowExclusiveLock')"_s);
            if (waiting.rows() > 0)
                pid = int(waiting.integer(0, 0));
            else
                QTest::qWait(20);
        }
        QVERIFY2(pid != 0, "the tool never reached the cards");
        tool.kill();
        QVERIFY(tool.waitForFinished(10000));
        admin->exec(u"ROLLBACK"_s);
        deadline = QDeadlineTimer(30000);
        while (observer->exec(u"SELECT count(*) FROM pg_stat_activity WHERE pid = $1"_s, {pid})
                       .integer(0, 0)
                   > 0
               && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(archive::server::cardFileFormat(*admin), 0);
        for (const QString &table : archive::server::tableNames())
            QCOMPARE(serverRows(*admin, table), QStringList());
        QCOMPARE(fileBytes(folder.archive()), original);
        QVERIFY(!archive::serverfile::exists(folder.path()));
        QVERIFY(!QFileInfo::exists(folder.file(u"schedario_locale.mdb"_s)));
        const Run again =
            run({u"trasferisci"_s, folder.path(), address}, (rolePassword + u"\n"_s).toUtf8());
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QCOMPARE(admin->exec(u"SELECT count(*) FROM \"Anagrafica\""_s).integer(0, 0), 300);
    }
};

QTEST_GUILESS_MAIN(TestServerTransfer)
#include "tst_servertransfer.moc"
