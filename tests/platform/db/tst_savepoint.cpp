/*
 * Creates small SQLite archives in temporary folders, with and without a password, and checks what
 * the scoped transaction leaves in them after a commit, an exception, nesting or a refused commit.
 * Rows are inserted on the connection that the savepoint was opened on and then counted, in
 * several tests also through a second raw connection, which sees only committed data. SQLite's
 * autocommit flag shows whether a transaction is still open. A savepoint that goes out of scope
 * without a successful commit must leave that flag set and its own rows gone.
 */
#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(core::ErrorCode)

namespace {

// Two statements, so that a creation can also be made to fail after its first table exists.
const QStringList schema{u"CREATE TABLE t (x INTEGER)"_s, u"CREATE TABLE u (y TEXT)"_s};

qint64 count(sqlite3 *h, const QString &table = u"t"_s)
{
    db::Statement st(h, u"SELECT count(*) FROM "_s + table);
    // An aggregate without GROUP BY gives one row even for an empty table, so a single step is
    // enough, and it must come before the column is read.
    st.step();
    return sqlite3_column_int64(st.get(), 0);
}

void insert(sqlite3 *h, int x)
{
    db::exec(h, u"INSERT INTO t (x) VALUES (%1)"_s.arg(x));
}

// No transaction is left open on the connection.
bool idle(sqlite3 *h)
{
    // SQLite turns autocommit off when BEGIN or an outermost SAVEPOINT opens a transaction and on
    // again when it ends; a nested savepoint does not change it.
    return sqlite3_get_autocommit(h) != 0;
}

// A connection of its own to the same file, independent of db::Database, standing in for another
// program. It owns the handle, so it cannot be copied: two owners would close it twice.
struct RawHandle
{
    sqlite3 *h = nullptr;
    explicit RawHandle(const QString &path)
    {
        // Without the CREATE flag a wrong path gives an error, not a new empty database. No key is
        // set, so this reads plain archives only.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
    }
    // SQLite may hand out a handle even when opening fails, and closing null does nothing, so the
    // close needs no condition.
    ~RawHandle() { sqlite3_close_v2(h); }
    RawHandle(const RawHandle &) = delete;
    RawHandle &operator=(const RawHandle &) = delete;
};

} // namespace

class TestSavepoint : public QObject
{
    Q_OBJECT

    // A new plain archive with the small schema, connected.
    struct Open
    {
        // Declared before the database and so destroyed after it: the folder is removed once the
        // database object is gone.
        QTemporaryDir dir;
        db::Database database;
        Open()
        {
            // The empty password makes a plain file, which a RawHandle can open too.
            db::Database::create(path(), {}, schema);
            database.setDatabase(path());
            database.connectArchive();
        }
        QString path() const { return dir.filePath(u"prova.db"_s); }
        sqlite3 *h() const { return database.handle(); }
    };

private slots:
    void createWithAndWithoutPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("otherPassword");
        // The second column is a password that must be refused: any password for a plain archive,
        // an empty one for an encrypted archive.
        QTest::newRow("plain") << QString() << u"x"_s;
        QTest::newRow("encrypted") << u"Segreta1"_s << QString();
    }
    void createWithAndWithoutPassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, otherPassword);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"nuovo.db"_s);
        db::Database::create(path, password, schema);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A plain SQLite file begins with this 16-byte header, its last byte a NUL. The explicit
        // length keeps that NUL, which a conversion from the bare literal would drop. An encrypted
        // file must not show the header.
        QCOMPARE(file.read(16) == QByteArray("SQLite format 3\0", 16), password.isEmpty());
        file.close();

        db::Database database;
        database.setDatabase(path);
        database.setDatabasePassword(otherPassword);
        // The same object connects below with the right password, so a refused attempt must not
        // leave it unusable.
        QVERIFY_THROWS_EXCEPTION(core::Error, database.connectArchive());
        database.setDatabasePassword(password);
        database.connectArchive();
        QCOMPARE(count(database.handle(), u"t"_s), 0);
        QCOMPARE(count(database.handle(), u"u"_s), 0);
    }

    void createRefusesWhatItCannotMake_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<bool>("fileBefore");
        QTest::newRow("file exists") << u"prova.db"_s << schema << true;
        QTest::newRow("folder missing") << u"manca/prova.db"_s << schema << false;
        // The second statement names table t again, so it fails when the first has already
        // succeeded; the half-made file must not remain.
        QTest::newRow("schema fails halfway")
            << u"prova.db"_s << QStringList{schema[0], u"CREATE TABLE t (doppia)"_s} << false;
    }
    void createRefusesWhatItCannotMake()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, statements);
        QFETCH(bool, fileBefore);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QByteArray before = "not an archive, and it stays as it was";
        if (fileBefore) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        try {
            db::Database::create(path, u"Segreta1"_s, statements);
            QFAIL("the archive must not be created");
        } catch (const core::Error &e) {
            // Message texts carry three blanks at each end.
            QVERIFY(e.text().startsWith(u"   ") && e.text().endsWith(u"   "));
        }
        if (fileBefore) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        } else {
            QVERIFY(!QFile::exists(path));
        }
    }

    void commitKeepsAndScopeExitRollsBack()
    {
        Open o;
        {
            db::Savepoint transaction(o.database);
            insert(o.h(), 1);
            QVERIFY(!idle(o.h()));
            transaction.commit();
            // The transaction ends at the commit itself, not at the end of the scope.
            QVERIFY(idle(o.h()));
        }
        QCOMPARE(count(o.h()), 1);
        try {
            db::Savepoint transaction(o.database);
            insert(o.h(), 2);
            insert(o.h(), 3);
            // Leaves the block without a commit, so unwinding destroys the savepoint and both rows
            // go: the count stays 1, not 3.
            throw core::Abort();
        } catch (const core::Abort &) {
        }
        QCOMPARE(count(o.h()), 1);
        QVERIFY(idle(o.h()));
        // A failing statement inside: what came before it goes too.
        try {
            db::Savepoint transaction(o.database);
            insert(o.h(), 4);
            // No such table exists, so this throws and the commit below is not reached.
            db::exec(o.h(), u"INSERT INTO manca VALUES (1)"_s);
            transaction.commit();
            QFAIL("the statement must fail");
        } catch (const core::Error &) {
        }
        QCOMPARE(count(o.h()), 1);
        QVERIFY(idle(o.h()));
        // The data is on disk, not only in this connection.
        RawHandle other(o.path());
        QCOMPARE(count(other.h), 1);
    }

    void nesting_data()
    {
        QTest::addColumn<bool>("innerCommits");
        QTest::addColumn<bool>("outerCommits");
        QTest::addColumn<qint64>("rows");
        // The outer scope inserts two rows, one on each side of the inner scope, and the inner
        // inserts one: 3 when both commit, 2 without the inner, 0 whenever the outer is rolled
        // back.
        QTest::newRow("both commit") << true << true << qint64(3);
        QTest::newRow("inner rolled back") << false << true << qint64(2);
        QTest::newRow("outer rolled back takes the inner with it") << true << false << qint64(0);
        QTest::newRow("neither") << false << false << qint64(0);
    }
    void nesting()
    {
        QFETCH(bool, innerCommits);
        QFETCH(bool, outerCommits);
        QFETCH(qint64, rows);
        Open o;
        {
            db::Savepoint outer(o.database);
            insert(o.h(), 1);
            {
                db::Savepoint inner(o.database);
                insert(o.h(), 2);
                if (innerCommits)
                    inner.commit();
            }
            QVERIFY2(!idle(o.h()), "the inner savepoint does not end the outer transaction");
            insert(o.h(), 3);
            if (outerCommits)
                outer.commit();
        }
        QVERIFY(idle(o.h()));
        QCOMPARE(count(o.h()), rows);
        RawHandle other(o.path());
        QCOMPARE(count(other.h), rows);
    }

    // Another program reading at the moment of the commit: the commit fails, and the changes
    // go when the savepoint does rather than staying open on the connection.
    void refusedCommitIsRolledBack()
    {
        Open o;
        RawHandle reader(o.path());
        // A plain BEGIN takes no lock yet; the count that follows takes it.
        db::exec(reader.h, u"BEGIN"_s);
        QCOMPARE(count(reader.h), 0); // holds the shared lock until COMMIT
        RawHandle writer(o.path());
        {
            db::Savepoint transaction(writer.h, "prova");
            // The insert succeeds beside a reader; it is the commit that needs the file to itself.
            insert(writer.h, 1);
            try {
                transaction.commit();
                QFAIL("the commit must wait for the reader");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::InUse);
            }
            // A commit refused as busy leaves the transaction open, so ending it is left to the
            // savepoint's destructor.
            QVERIFY(!idle(writer.h));
        }
        QVERIFY(idle(writer.h));
        db::exec(reader.h, u"COMMIT"_s);
        QCOMPARE(count(writer.h), 0);
        QCOMPARE(count(reader.h), 0);
    }

    void needsAConnection()
    {
        db::Database database;
        try {
            db::Savepoint transaction(database);
            QFAIL("no transaction without a connection");
        } catch (const core::Error &e) {
            // The constructor itself throws, so no savepoint object exists to be rolled back.
            QCOMPARE(e.code(), core::ErrorCode::InvalidState);
        }
    }
};

QTEST_GUILESS_MAIN(TestSavepoint)
#include "tst_savepoint.moc"
