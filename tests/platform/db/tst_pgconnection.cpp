/*
 * Exercises the PostgreSQL connection layer against a real server, which initTestCase starts once
 * and the cases share along with one role, one database and one table. Cases that talk to the
 * server log in through asRole() or build a PgConnection from adjusted parameters, and those that
 * write to the table empty it first, so they do not depend on each other's rows. Expected failures
 * go through failureOf(), which turns a thrown error into a code that can stand in a data table.
 * Only sslModeByHost works without the server, checking parameters alone.
 */
#include "platform/core/error.h"
#include "platform/db/pgconnection.h"
#include "tests/support/pgserver.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <poll.h>

#include <memory>

using namespace Qt::StringLiterals;

// Lets the code travel in a QVariant, as the data columns of loginFailures and tls need.
Q_DECLARE_METATYPE(core::ErrorCode)

namespace {

const QString role = u"ufficio"_s;
// Holds a single quote, a backslash, a space, an accented letter and a character that takes two
// UTF-16 units, so creating the role and logging in must both quote and encode it properly.
const QString rolePassword = u"pa'ss\\wörd 🔑"_s;
const QString database = u"schede"_s;

// Waits on the connection's socket, as the program's socket notifier does, for what arrives.
QList<db::PgNotification> waitForNotifications(db::PgConnection &c, int ms = 5000)
{
    // Asked once before polling: a notification that an earlier command already took off the
    // socket would not make poll wake.
    QList<db::PgNotification> got = c.notifications();
    // Bounds the whole wait, not each poll: traffic that brings no notification wakes the loop,
    // which then goes on with the time that is left.
    QDeadlineTimer deadline(ms);
    while (got.isEmpty() && !deadline.hasExpired()) {
        // The time left can run out between the loop's check and the call; the floor of 1 ms keeps
        // the timeout positive, since a negative one would make poll wait without end.
        pollfd wait{c.socket(), POLLIN, 0};
        ::poll(&wait, 1, int(qMax<qint64>(1, deadline.remainingTime())));
        got = c.notifications();
    }
    // Empty when the time ran out, so callers check the size before they take an element.
    return got;
}

// What failureOf() gives when the action went through.
const auto succeeded = static_cast<core::ErrorCode>(-1);

// Runs the action and gives its outcome as a value to compare. Errors of other types than
// core::Error pass through. A QCOMPARE or QVERIFY that fails inside the action returns from the
// action only: the test is already marked as failed, and the result here is still succeeded.
core::ErrorCode failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const core::Error &e) {
        // Every failure reads as one of the program's messages.
        if (!e.text().startsWith(u"   "_s) || !e.text().endsWith(u"   "_s))
            qWarning() << "message not in the usual form:" << e.text();
        return e.code();
    }
    return succeeded;
}

} // namespace

// Qt Test runs the slots in the order they are declared, so a slot that stops the server must
// bring it back for those below it.
class TestPgConnection : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;

    // A fresh connection owned by the caller. The constructor logs in and throws when it can't, so
    // a pointer that comes back is already connected.
    std::unique_ptr<db::PgConnection> asRole(bool loopback = false) const
    {
        return std::make_unique<db::PgConnection>(m_server->params(role, database, loopback),
                                                  rolePassword);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every case of the class, so a machine without the server
        // programs reports no failures.
        if (const QString missing = PgServer::missingReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<PgServer>(PgServer::Options{.loopback = true, .tls = true});
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        m_server->createRole(role, rolePassword);
        m_server->createDatabase(database);
        // The superuser makes the table and grants the role just the four rights on its rows;
        // serverRefusalCarriesItsState relies on the role having no more than that.
        auto admin = m_server->superuser(database);
        admin->exec(u"CREATE TABLE note (id integer PRIMARY KEY, testo text)"_s);
        admin->exec(u"GRANT SELECT, INSERT, UPDATE, DELETE ON note TO "_s
                    + db::PgConnection::quoteIdentifier(role));
    }

    void boundValuesRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        // A NULL field reads back as empty text, so the expected text alone could not tell it from
        // an empty string.
        QTest::addColumn<bool>("null");
        QTest::newRow("quotes") << QVariant(u"l'uomo \"grande\" ''"_s) << u"l'uomo \"grande\" ''"_s
                                << false;
        QTest::newRow("backslashes")
            << QVariant(u"C:\\dati\\n\\\\"_s) << u"C:\\dati\\n\\\\"_s << false;
        // Pasted into the statement, this would end the literal and run a second command; bound,
        // it must come back as plain text.
        QTest::newRow("sql") << QVariant(u"x'); DROP TABLE note; --"_s)
                             << u"x'); DROP TABLE note; --"_s << false;
        QTest::newRow("placeholder") << QVariant(u"$1 $2"_s) << u"$1 $2"_s << false;
        QTest::newRow("emoji") << QVariant(u"caffè ☕ 👩‍👩‍👧"_s)
                               << u"caffè ☕ 👩‍👩‍👧"_s << false;
        // 1048573 letters, two accented ones and a line end make 1048576 characters, or 1048578
        // bytes in UTF-8, where each accented letter takes two.
        const QString mega = QString(1024 * 1024 - 3, u'x') + u"èé"_s + u"\n"_s;
        QTest::newRow("1 MB") << QVariant(mega) << mega << false;
        // QCOMPARE holds a null QString equal to an empty one, so QString() serves as the expected
        // text here.
        QTest::newRow("empty is not NULL") << QVariant(QString(u""_s)) << QString() << false;
        // An invalid QVariant stands for SQL NULL.
        QTest::newRow("NULL") << QVariant() << QString() << true;
        // Beyond the 32-bit range, whose lowest value is -2147483648, so a value narrowed to int
        // would come back different.
        QTest::newRow("number") << QVariant(qint64(-9000000000)) << u"-9000000000"_s << false;
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << u"2024-02-29"_s << false;
    }
    void boundValuesRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QFETCH(bool, null);
        auto c = asRole();
        // Every data row inserts id 1, which is the primary key, so the row left by the previous
        // one has to go first.
        c->exec(u"DELETE FROM note"_s);
        QCOMPARE(c->exec(u"INSERT INTO note VALUES (1, $1)"_s, {value}).affected(), 1);
        const db::PgResult r =
            c->exec(u"SELECT testo, testo IS NULL FROM note WHERE id = $1"_s, {1});
        QCOMPARE(r.rows(), 1);
        QCOMPARE(r.isNull(0, 0), null);
        QCOMPARE(r.text(0, 0), expected);
        // The server's own view of the field, in its text form of a boolean, checked apart from
        // isNull().
        QCOMPARE(r.text(0, 1), null ? u"t"_s : u"f"_s);
        QCOMPARE(r.column(u"testo"_s), 0);
        QCOMPARE(r.column(u"nessuna"_s), -1);
    }

    void nulIsRefusedAndTheConnectionGoesOn()
    {
        auto c = asRole();
        c->exec(u"DELETE FROM note"_s);
        // The literal keeps its length of three, zero character included. PostgreSQL text can't
        // hold a zero byte, so the value must be refused rather than cut to "a"; the count of 0
        // below shows that no shortened row went in.
        QCOMPARE(failureOf([&] { c->exec(u"INSERT INTO note VALUES (1, $1)"_s, {u"a\0b"_s}); }),
                 core::ErrorCode::InvalidValue);
        QCOMPARE(c->exec(u"SELECT count(*) FROM note"_s).integer(0, 0), 0);
        QVERIFY(!c->isBroken());
    }

    void serverRefusalCarriesItsState()
    {
        auto c = asRole();
        c->exec(u"DELETE FROM note"_s);
        c->exec(u"INSERT INTO note VALUES (1, 'a')"_s);
        // Caught by hand instead of through failureOf(), which gives only the code, while this
        // case needs the SQLSTATE that PgError carries.
        try {
            c->exec(u"INSERT INTO note VALUES ($1, 'b')"_s, {1});
            QFAIL("a duplicate key was taken");
        } catch (const db::PgError &e) {
            // 23505 is PostgreSQL's state for a broken unique constraint. The program's code is
            // just Generic, so a caller that must recognise a duplicate has to look at the state.
            QCOMPARE(e.sqlState(), u"23505"_s);
            QCOMPARE(e.code(), core::ErrorCode::Generic);
            QVERIFY(e.text().startsWith(u"   Il server dell'archivio ha rifiutato"_s));
        }
        // The role has no right to make tables.
        QCOMPARE(failureOf([&] { c->exec(u"CREATE TABLE altro (x int)"_s); }),
                 core::ErrorCode::Generic);
    }

    void transactionRollsBackUnlessCommitted()
    {
        auto c = asRole();
        c->exec(u"DELETE FROM note"_s);
        {
            // Leaves its scope without commit(), so the destructor must roll back and row 1 must
            // vanish.
            db::PgTransaction t(*c);
            c->exec(u"INSERT INTO note VALUES (1, 'via')"_s);
            QVERIFY(c->inTransaction());
        }
        QVERIFY(!c->inTransaction());
        {
            db::PgTransaction t(*c, u"SERIALIZABLE"_s);
            c->exec(u"INSERT INTO note VALUES (2, 'resta')"_s);
            t.commit();
        }
        // Read on a second connection, which sees only committed work: "resta" alone means that
        // row 1 was undone and row 2 was kept.
        QCOMPARE(asRole()->exec(u"SELECT string_agg(testo, ',') FROM note"_s).text(0, 0),
                 u"resta"_s);
        // A level with a second statement attached is refused with InvalidState.
        QCOMPARE(failureOf([&] { db::PgTransaction t(*c, u"SERIALIZABLE; DROP TABLE note"_s); }),
                 core::ErrorCode::InvalidState);
    }

    void loginFailures_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<core::ErrorCode>("code");
        QTest::newRow("right, socket") << role << rolePassword << false << succeeded;
        QTest::newRow("right, loopback") << role << rolePassword << true << succeeded;
        QTest::newRow("wrong, socket")
            << role << u"pass"_s << false << core::ErrorCode::WrongPassword;
        QTest::newRow("wrong, loopback")
            << role << u"pass"_s << true << core::ErrorCode::WrongPassword;
        QTest::newRow("empty") << role << QString() << false << core::ErrorCode::WrongPassword;
        // An unknown role gives the same code as a wrong password, so a caller can't tell the two
        // apart by it.
        QTest::newRow("no such role")
            << u"nessuno"_s << u"x"_s << false << core::ErrorCode::WrongPassword;
    }
    void loginFailures()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, loopback);
        QFETCH(core::ErrorCode, code);
        QCOMPARE(failureOf([&] {
                     db::PgConnection c(m_server->params(user, database, loopback), password);
                     // Reached only when the login went through; in the failing rows the
                     // constructor throws first.
                     QCOMPARE(c.exec(u"SELECT current_user"_s).text(0, 0), user);
                 }),
                 code);
    }

    // The loopback port takes TLS only (hostssl), with a certificate for localhost.
    void tls_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ca"); // "own", "other" or none
        QTest::addColumn<core::ErrorCode>("code");
        // The mode is left empty in the first four rows: a root certificate then makes it
        // verify-full, and a loopback host without one gets prefer, as sslModeByHost checks.
        QTest::newRow("verify-full, name") << u"localhost"_s << QString() << u"own"_s << succeeded;
        QTest::newRow("verify-full, address")
            << u"127.0.0.1"_s << QString() << u"own"_s << succeeded;
        QTest::newRow("prefer") << u"127.0.0.1"_s << QString() << QString() << succeeded;
        QTest::newRow("another CA")
            << u"localhost"_s << QString() << u"other"_s << core::ErrorCode::Unreachable;
        // The server lets nobody in without TLS there: not a wrong password, which typing
        // again would not mend.
        QTest::newRow("disable") << u"127.0.0.1"_s << u"disable"_s << QString()
                                 << core::ErrorCode::Generic;
    }
    void tls()
    {
        QFETCH(QString, host);
        QFETCH(QString, mode);
        QFETCH(QString, ca);
        QFETCH(core::ErrorCode, code);
        db::PgParams p = m_server->params(role, database, true);
        p.host = host;
        p.sslmode = mode;
        if (ca == u"own")
            p.sslrootcert = m_server->caFile();
        if (ca == u"other") {
            // A self-signed certificate with the right name that did not sign the server's, so the
            // name can't be the cause of the refusal.
            p.sslrootcert = m_server->scratch() + u"/other-ca.crt"_s;
            if (!QFileInfo::exists(p.sslrootcert)) {
                QProcess openssl;
                // With -nodes the key is written without a passphrase, so openssl does not stop to
                // ask for one.
                openssl.start(u"openssl"_s,
                              {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                               u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-subj"_s,
                               u"/CN=localhost"_s, u"-keyout"_s,
                               m_server->scratch() + u"/other.key"_s, u"-out"_s, p.sslrootcert});
                // Also false when openssl could not be started at all.
                QVERIFY(openssl.waitForFinished(30000));
                QCOMPARE(openssl.exitCode(), 0);
            }
        }
        QCOMPARE(failureOf([&] {
                     db::PgConnection c(p, rolePassword);
                     // Matters most for prefer, which may fall back to a plain connection without
                     // an error.
                     QVERIFY(c.isEncrypted());
                 }),
                 code);
    }

    void nobodyListening()
    {
        db::PgParams p = m_server->params(role, database, true);
        p.port = 1; // nothing listens there
        QCOMPARE(failureOf([&] { db::PgConnection c(p, rolePassword); }),
                 core::ErrorCode::Unreachable);
    }

    void notificationsAreDelivered()
    {
        auto listener = asRole();
        auto sender = asRole();
        // Must come before the sender's command: the server delivers a notification only to
        // sessions that are already listening.
        listener->listen(u"quirella_modifiche"_s);
        QVERIFY(listener->notifications().isEmpty());
        // pg_notify is a function and takes the payload as a bound value, which the NOTIFY
        // statement can't.
        sender->exec(u"SELECT pg_notify('quirella_modifiche', $1)"_s, {u"anagrafica U 42 è"_s});
        const QList<db::PgNotification> got = waitForNotifications(*listener);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].channel, u"quirella_modifiche"_s);
        QCOMPARE(got[0].payload, u"anagrafica U 42 è"_s);
        // The id is that of the sending session, so a listener can tell its own notifications from
        // those of others.
        QCOMPARE(got[0].processId, sender->serverProcessId());
        QVERIFY(got[0].processId != listener->serverProcessId());
    }

    // Last: it stops the server.
    void serverGoneAndBack()
    {
        auto c = asRole();
        c->listen(u"quirella_modifiche"_s);
        m_server->stop();
        // The first command after the stop discovers the loss and marks the connection broken; the
        // second, two lines down, must fail with the same code.
        QCOMPARE(failureOf([&] { c->exec(u"SELECT 1"_s); }), core::ErrorCode::Unreachable);
        QVERIFY(c->isBroken());
        QCOMPARE(failureOf([&] { c->exec(u"SELECT 1"_s); }), core::ErrorCode::Unreachable);
        // A reset that fails throws but leaves the object usable: the same connection is reset
        // again once the server is back.
        QCOMPARE(failureOf([&] { c->reset(); }), core::ErrorCode::Unreachable);
        QVERIFY(c->notifications().isEmpty());
        m_server->start();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        // LISTEN belongs to the server session, which ended with the stop. The notification below
        // can arrive only if reset() registers the channel again, since the test does not call
        // listen() a second time.
        c->reset();
        QVERIFY(!c->isBroken());
        QCOMPARE(c->exec(u"SELECT $1::int + 1"_s, {41}).integer(0, 0), 42);
        // Listening again after the reset.
        asRole()->exec(u"NOTIFY quirella_modifiche, 'di nuovo'"_s);
        const QList<db::PgNotification> got = waitForNotifications(*c);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].payload, u"di nuovo"_s);
    }

    // With no mode given, local hosts get prefer, others require, and a root certificate raises it
    // to verify-full. A given mode is kept unless it is unknown or would let a remote connection
    // go unencrypted.
    void sslModeByHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("socket") << u"/run/postgresql"_s << QString() << QString() << u"prefer"_s;
        QTest::newRow("localhost") << u"localhost"_s << QString() << QString() << u"prefer"_s;
        QTest::newRow("127.0.0.2") << u"127.0.0.2"_s << QString() << QString() << u"prefer"_s;
        QTest::newRow("::1") << u"::1"_s << QString() << QString() << u"prefer"_s;
        QTest::newRow("lan address") << u"192.168.1.10"_s << QString() << QString() << u"require"_s;
        QTest::newRow("name") << u"server.ufficio"_s << QString() << QString() << u"require"_s;
        // Starts like a loopback address but is a name, so a test on the prefix alone would take
        // it for local.
        QTest::newRow("127 in a name")
            << u"127.evil.example"_s << QString() << QString() << u"require"_s;
        // One remote host in the list is enough for require: "/tmp" alone would give prefer, but
        // "db.example.com" may be the one reached.
        QTest::newRow("socket then remote")
            << u"/tmp,db.example.com"_s << QString() << QString() << u"require"_s;
        QTest::newRow("two local")
            << u"/run/postgresql,localhost"_s << QString() << QString() << u"prefer"_s;
        QTest::newRow("ca file") << u"server.ufficio"_s << QString() << u"/etc/ca.pem"_s
                                 << u"verify-full"_s;
        QTest::newRow("explicit kept")
            << u"server.ufficio"_s << u"verify-ca"_s << QString() << u"verify-ca"_s;
        QTest::newRow("remote plain refused")
            << u"server.ufficio"_s << u"disable"_s << QString() << QString();
        // prefer falls back to plain text when the server offers no TLS, so for a remote host it
        // is refused just like disable.
        QTest::newRow("remote prefer refused")
            << u"10.0.0.1"_s << u"prefer"_s << QString() << QString();
        QTest::newRow("local plain allowed")
            << u"localhost"_s << u"disable"_s << QString() << u"disable"_s;
        QTest::newRow("unknown refused") << u"localhost"_s << u"maybe"_s << QString() << QString();
    }
    void sslModeByHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, mode);
        QFETCH(QString, ca);
        QFETCH(QString, expected);
        db::PgParams p;
        p.host = host;
        p.sslmode = mode;
        p.sslrootcert = ca;
        if (expected.isEmpty())
            QCOMPARE(failureOf([&] { db::effectiveSslMode(p); }), core::ErrorCode::InvalidValue);
        else
            QCOMPARE(db::effectiveSslMode(p), expected);
    }

    // For the statements that take no parameters: the server reads back what was quoted.
    void quotedTextsReadBack()
    {
        auto c = asRole();
        // Quotes, doubled quotes and backslashes before a quote are where wrong escaping would end
        // the text early.
        for (const QString &text :
             {u"l'a"_s, u"a\\'"_s, u"\\'; SELECT 1; --"_s, u"\"x\"\"y"_s, u"E'"_s}) {
            QCOMPARE(c->exec(u"SELECT "_s + db::PgConnection::quoteLiteral(text)).text(0, 0), text);
            // An identifier comes back as the column's name. Texts added here must stay within 63
            // bytes, the length to which PostgreSQL by default cuts identifiers.
            QCOMPARE(
                c->exec(u"SELECT 1 AS "_s + db::PgConnection::quoteIdentifier(text)).columnName(0),
                text);
        }
    }
};

// No display is needed, and waitForNotifications() polls the socket itself instead of relying on
// an event loop.
QTEST_GUILESS_MAIN(TestPgConnection)
#include "tst_pgconnection.moc"
