#include "archive/schema.h"
#include "archive/serverfile.h"
#include "archive/serverschema.h"
#include "platform/core/error.h"
#include "platform/db/pgconnection.h"
#include "tests/support/pgserver.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(core::ErrorCode)

namespace {

const auto succeeded = static_cast<core::ErrorCode>(-1);

core::ErrorCode failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const core::Error &e) {
        return e.code();
    }
    return succeeded;
}

QList<db::PgNotification> waitForNotifications(db::PgConnection &c, int count)
{
    QList<db::PgNotification> got = c.notifications();
    QDeadlineTimer deadline(5000);
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd wait{c.socket(), POLLIN, 0};
        ::poll(&wait, 1, 100);
        got += c.notifications();
    }
    return got;
}

QByteArray withPassword(const QString &script, const QString &password)
{
    // As the script asks: quotes and backslashes written twice.
    QString quoted = password;
    quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"'"_s, u"''"_s);
    QString filled = script;
    filled.replace(u"\\set password '...'"_s, u"\\set password '"_s + quoted + u"'"_s);
    return filled.toUtf8();
}

} // namespace

class TestServerSchema : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;

    db::PgParams address(const QString &role, const QString &database) const
    {
        db::PgParams p = m_server->params(role, database);
        return p;
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = PgServer::missingReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<PgServer>();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    }

    // The administrator's script, run by psql as the superuser, makes a card file the role can
    // use and nothing more.
    void preparedCardFile()
    {
        const QString script =
            archive::server::prepareScript(address(u"ufficio"_s, u"schedario"_s));
        QByteArray output;
        const QString password = u"l'apice e \\ la barra"_s;
        // A server that logs every statement: the role's password still never reaches its log.
        auto admin = m_server->superuser();
        admin->exec(u"ALTER SYSTEM SET log_statement = 'all'"_s);
        admin->exec(u"SELECT pg_reload_conf()"_s);
        QTest::qWait(200);
        QCOMPARE(m_server->psql(withPassword(script, password), u"postgres"_s, &output), 0);
        QVERIFY2(!output.contains("ERROR"), output.constData());
        admin->exec(u"ALTER SYSTEM RESET log_statement"_s);
        admin->exec(u"SELECT pg_reload_conf()"_s);
        QFile log(QFileInfo(m_server->scratch()).dir().filePath(u"server.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY2(logged.contains("statement: CREATE DATABASE"), logged.right(2000).constData());
        QVERIFY2(!logged.contains("apice"), logged.right(2000).constData());

        db::PgConnection c(m_server->params(u"ufficio"_s, u"schedario"_s), password);
        QCOMPARE(archive::server::cardFileFormat(c), 0);
        for (const QString &table : archive::server::tableNames())
            QCOMPARE(c.exec(u"SELECT count(*) FROM "_s + db::PgConnection::quoteIdentifier(table))
                         .integer(0, 0),
                     0);

        // Versions and notifications.
        db::PgConnection other(m_server->params(u"ufficio"_s, u"schedario"_s), password);
        other.listen(archive::server::Channel.toString());
        const db::PgResult added = c.exec(
            u"INSERT INTO \"Anagrafica\" (\"Cognome_Nome\", \"Scheda_creata\") VALUES ($1, $2) "
            u"RETURNING \"ID_Anagrafica\", versione"_s,
            {u"Rossi Mario"_s, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 120))});
        const qint64 id = added.integer(0, 0);
        QCOMPARE(added.integer(0, 1), 1);
        c.exec(u"UPDATE \"Anagrafica\" SET \"Note\" = 'x' WHERE \"ID_Anagrafica\" = $1"_s, {id});
        c.exec(
            u"UPDATE \"Anagrafica\" SET versione = 1, \"Note\" = 'y' WHERE \"ID_Anagrafica\" = $1"_s,
            {id});
        QCOMPARE(c.exec(u"SELECT versione, \"Scheda_creata\" FROM \"Anagrafica\""_s).text(0, 1),
                 u"2024-05-06 07:08:09.12"_s);
        QCOMPARE(c.exec(u"SELECT versione FROM \"Anagrafica\""_s).integer(0, 0), 3);
        const db::PgResult zona = c.exec(
            u"INSERT INTO \"Zona\" (\"Zona\", \"Ordine\") VALUES ('Nord', 1) RETURNING \"ID\""_s);
        c.exec(u"DELETE FROM \"Zona\""_s);
        const QString n = QString::number(id);
        const QStringList expected{u"Anagrafica I "_s + n, u"Anagrafica U "_s + n,
                                   u"Anagrafica U "_s + n, u"Zona I "_s + zona.text(0, 0),
                                   u"Zona D "_s + zona.text(0, 0)};
        QStringList payloads;
        for (const db::PgNotification &note : waitForNotifications(other, int(expected.size())))
            payloads << note.payload;
        QCOMPARE(payloads, expected);

        // The transfer's rights: numbering, and the marker once.
        QCOMPARE(failureOf([&] {
                     c.exec(u"SELECT setval(pg_get_serial_sequence('\"Anagrafica\"', "
                            u"'ID_Anagrafica'), 500)"_s);
                 }),
                 succeeded);
        c.exec(u"INSERT INTO quirella_schedario (format) VALUES ($1)"_s, {archive::server::Format});
        QCOMPARE(archive::server::cardFileFormat(c), archive::server::Format);
        // Nothing beyond.
        for (const QString &refused :
             {u"INSERT INTO quirella_schedario (format) VALUES (1)"_s,
              u"DELETE FROM quirella_schedario"_s, u"UPDATE quirella_schedario SET format = 0"_s,
              u"CREATE TABLE altro (x int)"_s, u"DROP TABLE \"Zona\""_s,
              u"ALTER TABLE \"Anagrafica\" DISABLE TRIGGER quirella_versione"_s,
              u"TRUNCATE \"Gruppo\""_s, u"CREATE DATABASE altro"_s, u"SELECT * FROM pg_authid"_s})
            QVERIFY2(failureOf([&] { c.exec(refused); }) == core::ErrorCode::Generic,
                     qPrintable(refused));
        QCOMPARE(archive::server::cardFileFormat(c), archive::server::Format);
    }

    void scriptStopsWithoutAPassword()
    {
        const QString script = archive::server::prepareScript(address(u"senza"_s, u"vuoto"_s));
        QByteArray output;
        QVERIFY(m_server->psql(script.toUtf8(), u"postgres"_s, &output) != 0);
        QVERIFY2(output.contains("Scrivere la password"), output.constData());
        QCOMPARE(m_server->superuser()
                     ->exec(u"SELECT count(*) FROM pg_roles WHERE rolname = 'senza'"_s)
                     .integer(0, 0),
                 0);
    }

    void namesAreCheckedBeforeTheScript_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << u"quirella"_s << u"schedario_2"_s << true;
        QTest::newRow("default role") << QString() << u"schedario"_s << true;
        QTest::newRow("63 long") << QString(63, u'a') << u"s"_s << true;
        QTest::newRow("64 long") << QString(64, u'a') << u"s"_s << false;
        QTest::newRow("quote") << u"a\";DROP ROLE postgres;--"_s << u"s"_s << false;
        QTest::newRow("database quote") << u"a"_s << u"s'; \\! rm -rf /"_s << false;
        QTest::newRow("upper case") << u"Ufficio"_s << u"s"_s << false;
        QTest::newRow("accent") << u"città"_s << u"s"_s << false;
        QTest::newRow("digit first") << u"1ufficio"_s << u"s"_s << false;
        QTest::newRow("blank") << u"uf ficio"_s << u"s"_s << false;
        QTest::newRow("no database") << u"a"_s << QString() << false;
        QTest::newRow("newline") << u"a"_s << u"s\n\\connect postgres"_s << false;
    }
    void namesAreCheckedBeforeTheScript()
    {
        QFETCH(QString, role);
        QFETCH(QString, database);
        QFETCH(bool, accepted);
        db::PgParams p;
        p.user = role;
        p.dbname = database;
        QCOMPARE(failureOf([&] { archive::server::prepareScript(p); }),
                 accepted ? succeeded : core::ErrorCode::InvalidValue);
    }

    void connectionFileRoundTrip()
    {
        QTemporaryDir dir;
        db::PgParams p;
        p.host = u"server.ufficio.lan"_s;
        p.port = 6543;
        p.dbname = u"schedario"_s;
        p.user = u"quirella"_s;
        p.sslmode = u"verify-full"_s;
        p.sslrootcert = u"/etc/quirella/ca dell'ufficio.pem"_s;
        archive::serverfile::write(dir.path(), p);
        QVERIFY(archive::serverfile::exists(dir.path()));
        const db::PgParams back = archive::serverfile::read(dir.path());
        QCOMPARE(back.host, p.host);
        QCOMPARE(back.port, p.port);
        QCOMPARE(back.dbname, p.dbname);
        QCOMPARE(back.user, p.user);
        QCOMPARE(back.sslmode, p.sslmode);
        QCOMPARE(back.sslrootcert, p.sslrootcert);
        // Written whole, through a temporary file: nothing else is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"schedario.server"_s});
        // A value cannot add a line of its own.
        p.host = u"a\nuser=root"_s;
        QCOMPARE(archive::serverfile::parse(archive::serverfile::format(p)).user, u"quirella"_s);
    }

    void connectionFileRefusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("user"); // empty: refused as damaged
        QTest::newRow("complete") << QByteArray("[server]\nhost=h\ndatabase=d\nuser=u\n") << u"u"_s;
        QTest::newRow("password not read")
            << QByteArray("host=h\ndatabase=d\nuser=u\npassword=segreta\n") << u"u"_s;
        QTest::newRow("crlf, blanks")
            << QByteArray(" host = h \r\ndatabase=d\r\nuser=u\r\n") << u"u"_s;
        QTest::newRow("no host") << QByteArray("database=d\nuser=u\n") << QString();
        QTest::newRow("no user") << QByteArray("host=h\ndatabase=d\n") << QString();
        QTest::newRow("bad port") << QByteArray("host=h\nport=99999\ndatabase=d\nuser=u\n")
                                  << QString();
        QTest::newRow("not a line")
            << QByteArray("host=h\ndatabase=d\nuser=u\nrubbish\n") << QString();
        QTest::newRow("binary") << QByteArray("\x00\x01\xff", 3) << QString();
    }
    void connectionFileRefusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, user);
        if (user.isEmpty())
            QCOMPARE(failureOf([&] { archive::serverfile::parse(text); }),
                     core::ErrorCode::Damaged);
        else
            QCOMPARE(archive::serverfile::parse(text).user, user);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected"); // host|port|db|user|sslmode; empty: refused
        QTest::newRow("plain") << u"postgresql://server/schedario"_s
                               << u"server|5432|schedario|quirella|"_s;
        QTest::newRow("role, port")
            << u"postgresql://ufficio@10.0.0.5:6000/schede"_s << u"10.0.0.5|6000|schede|ufficio|"_s;
        QTest::newRow("ipv6") << u"postgresql://[::1]:5433/s"_s << u"::1|5433|s|quirella|"_s;
        QTest::newRow("ca") << u"postgres://server/s?sslmode=verify-ca&sslrootcert=/etc/ca.pem"_s
                            << u"server|5432|s|quirella|verify-ca"_s;
        QTest::newRow("password") << u"postgresql://u:segreta@server/s"_s << QString();
        QTest::newRow("no database") << u"postgresql://server"_s << QString();
        QTest::newRow("other scheme") << u"mysql://server/s"_s << QString();
        QTest::newRow("unknown option") << u"postgresql://server/s?host=/tmp"_s << QString();
        QTest::newRow("remote plain") << u"postgresql://server/s?sslmode=disable"_s << QString();
        QTest::newRow("no host") << u"postgresql:///s"_s << QString();
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QCOMPARE(failureOf([&] { archive::serverfile::parseAddress(address, u"quirella"_s); }),
                     core::ErrorCode::InvalidValue);
            return;
        }
        const db::PgParams p = archive::serverfile::parseAddress(address, u"quirella"_s);
        QCOMPARE(
            QStringList({p.host, QString::number(p.port), p.dbname, p.user, p.sslmode}).join(u'|'),
            expected);
    }
};

QTEST_GUILESS_MAIN(TestServerSchema)
#include "tst_serverschema.moc"
