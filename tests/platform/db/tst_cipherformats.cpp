// A card file moves between a machine with SQLCipher 3.4.1 (Debian 12) and one with the 4.x line
// (Debian 13, Ubuntu 24.04): every archive this build writes must be in SQLCipher 3's format,
// which both lines read, and what the other line wrote must open here. scripts/test-sqlcipher4
// runs this test under both libraries: each writes its archives into QUIRELLA_CIPHER_WRITE, and
// then each reads those of the other from QUIRELLA_CIPHER_READ.
#include "platform/core/error.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/database.h"
#include "platform/db/restore.h"
#include "platform/db/sqlite.h"
#include "platform/db/upkeep.h"
#include "tests/platform/support/testschema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using testschema::TestFolder;

namespace {

// The fixture was written by the 3.4.1 build with this password and this many cards.
const QString FixturePassword = u"Perù 3.4.1"_s;
constexpr int FixtureCards = 12;

const QString Password = u"Chiave vecchia"_s;
const QString NewPassword = u"Chiave nuova è"_s;
constexpr int Cards = 25;

core::ErrorCode openCode(const QString &path, const QString &password)
{
    db::Database d;
    d.setDatabase(path);
    d.setDatabasePassword(password);
    try {
        d.connectArchive();
    } catch (const core::Error &e) {
        return e.code();
    }
    return core::ErrorCode::Generic; // opened
}

int cardCount(const QString &path, const QString &password)
{
    db::Database d;
    d.setDatabase(path);
    d.setDatabasePassword(password);
    d.connectArchive();
    db::Statement st(d.handle(), u"SELECT count(*) FROM Anagrafica"_s);
    st.step();
    return sqlite3_column_int(st.get(), 0);
}

// The archive is one both lines read: SQLCipher 3's settings on its first page, with pages of
// the size given (4 KiB for all this build writes), the password opens it with all its cards,
// and a wrong one is proven wrong.
void requireFormat3(const QString &path, const QString &password, int cards,
                    int pageSize = db::ArchivePageSize)
{
    QCOMPARE(db::inspectFile(path), db::FileShape::Encrypted);
    const auto format = db::formatOpenedBy(path, password.toUtf8());
    QVERIFY2(format, qPrintable(path));
    QCOMPARE(format->major, 3);
    QCOMPARE(format->pageSize, pageSize);
    QCOMPARE(QFileInfo(path).size() % pageSize, 0);
    QCOMPARE(cardCount(path, password), cards);
    QCOMPARE(openCode(path, password + u'x'), core::ErrorCode::WrongPassword);
}

// Rewrites a protected archive with pages of another size, as an earlier build wrote them with
// SQLCipher 3's default of 1 KiB. With `wholeLargePages` the file is padded to a multiple of
// 4 KiB, so that it also passes for one of 4 KiB pages by its size.
void rewriteWithPages(const QString &path, const QString &password, int pageSize,
                      bool wholeLargePages = false)
{
    const QString temp = path + u".pagine"_s;
    {
        // The archive's connection attaches only a file that exists.
        QFile empty(temp);
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    {
        db::Database d;
        d.setDatabase(path);
        d.setDatabasePassword(password);
        d.connectArchive();
        db::Statement attach(d.handle(), u"ATTACH DATABASE ? AS earlier KEY ?"_s);
        attach.bindText(1, QFile::encodeName(temp));
        attach.bindText(2, password.toUtf8());
        attach.step();
        db::applyAttachedFormat3(d.handle(), "earlier", pageSize);
        db::exec(d.handle(), u"SELECT sqlcipher_export('earlier')"_s);
        db::exec(d.handle(), u"DETACH DATABASE earlier"_s);
    }
    if (wholeLargePages) {
        sqlite3 *h = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(temp).constData(), &h, SQLITE_OPEN_READWRITE,
                                 nullptr),
                 SQLITE_OK);
        const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
        db::applyKey(h, password.toUtf8(), db::CipherSettings::Format3, pageSize);
        db::exec(h, u"CREATE TABLE Riempitivo(x)"_s);
        while (QFileInfo(temp).size() % db::ArchivePageSize != 0)
            db::exec(h, u"INSERT INTO Riempitivo VALUES (zeroblob(%1))"_s.arg(pageSize / 2));
    }
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(temp, path));
}

// Every row of every table, each field with its type, in stored order.
QStringList everyRow(const QString &path, const QString &password)
{
    db::Database d;
    d.setDatabase(path);
    d.setDatabasePassword(password);
    d.connectArchive();
    QStringList tables;
    {
        db::Statement st(d.handle(),
                         u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s);
        while (st.step())
            tables << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    QStringList rows;
    for (const QString &table : tables) {
        db::Statement st(d.handle(), u"SELECT * FROM %1 ORDER BY rowid"_s.arg(table));
        while (st.step()) {
            QString row = table;
            for (int c = 0; c < sqlite3_column_count(st.get()); ++c)
                row += u'|' + QString::number(sqlite3_column_type(st.get(), c)) + u':'
                       + QString::fromUtf8(QByteArray(
                           reinterpret_cast<const char *>(sqlite3_column_blob(st.get(), c)),
                           sqlite3_column_bytes(st.get(), c)));
            rows << row;
        }
    }
    return rows;
}

// The folder and the list of files that one run hands to the other.
struct Exchange
{
    QString folder;
    QString list() const { return folder + u"/elenco.txt"_s; }
};

} // namespace

class TestCipherFormats : public QObject
{
    Q_OBJECT

    Exchange m_out{qEnvironmentVariable("QUIRELLA_CIPHER_WRITE")};

    // Keeps a written archive for the other line's run, with what opens it.
    void handOver(const QString &name, const QString &path, const QString &password, int cards,
                  int pageSize = db::ArchivePageSize)
    {
        if (m_out.folder.isEmpty())
            return;
        QVERIFY(QDir().mkpath(m_out.folder));
        const QString target = m_out.folder + u'/' + name + u".mdb"_s;
        QFile::remove(target);
        QVERIFY(QFile::copy(path, target));
        QFile list(m_out.list());
        QVERIFY(list.open(QIODevice::Append | QIODevice::Text));
        list.write(
            (QStringList{name, password, QString::number(cards), QString::number(pageSize)}.join(
                 u'\t')
             + u'\n')
                .toUtf8());
    }

private slots:
    void initTestCase()
    {
        // The script names the line it built against: a test run on the wrong library proves
        // nothing.
        if (const QString expected = qEnvironmentVariable("QUIRELLA_CIPHER_EXPECT");
            !expected.isEmpty())
            QVERIFY2(db::libraryCipherVersion().startsWith(expected),
                     qPrintable(db::libraryCipherVersion()));
        if (!m_out.folder.isEmpty())
            QFile::remove(m_out.list());
    }

    void archiveOf341Opens()
    {
        TestFolder folder(-1);
        QVERIFY(QFile::copy(
            QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/cipher/protetto-3.4.1.mdb"),
            folder.archive()));
        QFile::setPermissions(folder.archive(), QFile::ReadOwner | QFile::WriteOwner);
        requireFormat3(folder.archive(), FixturePassword, FixtureCards, db::Format3DefaultPageSize);
        // The right password on damage past the first page's header is damage, not a wrong
        // password.
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        bytes[600] = char(bytes[600] ^ 0x5A);
        folder.write(u"schedario.mdb"_s, bytes);
        QCOMPARE(openCode(folder.archive(), FixturePassword), core::ErrorCode::Damaged);
    }

    // Each way this build writes an encrypted archive.
    void writtenArchivesAreInFormat3_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"new", "compacted", "re-keyed", "password set", "password changed",
                                "upkeep", "backup", "salvaged"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void writtenArchivesAreInFormat3()
    {
        QFETCH(QString, way);
        TestFolder folder(way == u"new" ? 0 : Cards, way == u"password set" ? QString() : Password);
        const QString path = folder.archive();
        QString written = path;
        QString password = Password;
        int cards = Cards;
        if (way == u"new") {
            cards = 0;
        } else if (way == u"compacted") {
            db::Database::compact(path, Password);
        } else if (way == u"re-keyed") {
            db::Database::rekeyFile(path, Password, NewPassword);
            password = NewPassword;
        } else if (way == u"password set") {
            db::Database::rekeyFile(path, QString(), Password);
        } else if (way == u"password changed") {
            db::Database d;
            d.setDatabase(path);
            d.setDatabasePassword(Password);
            d.setExclusive(true);
            d.connectArchive();
            QVERIFY(d.changePassword(Password, NewPassword));
            password = NewPassword;
        } else if (way == u"salvaged") {
            db::salvageArchive(path, Password, testschema::createStatements(),
                               folder.file(u"danneggiato.mdb"_s));
        } else if (way == u"upkeep" || way == u"backup") {
            const QString backup = folder.file(u"schedario_backup.mdb"_s);
            db::Upkeep upkeep(path, Password);
            upkeep.checkAndCompact({}, [&] {
                const QString temp = db::Upkeep::copyToTemporary(path, folder.path());
                QVERIFY(!temp.isEmpty());
                QVERIFY(db::Upkeep::replaceWith(temp, backup));
            });
            if (way == u"backup")
                written = backup;
        }
        requireFormat3(written, password, cards);
        handOver(QString(way).replace(u' ', u'-'), written, password, cards);
    }

    // Archives of 1 KiB pages, as earlier builds wrote them, and of 4 KiB, as this one does:
    // the right password opens each, a wrong one is proven wrong, and damage on the first page
    // is damage. Neither touches the file.
    void pageSizesOpen_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("pageSize");
        QTest::newRow("1 KiB of the 3.4.1 build") << u"fixture"_s << 1024;
        QTest::newRow("1 KiB, the size of whole 4 KiB pages") << u"padded"_s << 1024;
        QTest::newRow("4 KiB") << u"new"_s << 4096;
    }
    void pageSizesOpen()
    {
        QFETCH(QString, source);
        QFETCH(int, pageSize);
        TestFolder folder(source == u"fixture" ? -1 : Cards, Password);
        const QString path = folder.archive();
        QString password = Password;
        int cards = Cards;
        if (source == u"fixture") {
            QVERIFY(QFile::copy(
                QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/cipher/protetto-3.4.1.mdb"),
                path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            password = FixturePassword;
            cards = FixtureCards;
        } else if (source != u"new") {
            rewriteWithPages(path, Password, pageSize, true);
        }
        // Only a file of whole 4 KiB pages is tried with that size first.
        QCOMPARE(QFileInfo(path).size() % db::ArchivePageSize == 0, source != u"fixture");
        // Twice: the second open goes by the raw key the first one derived.
        requireFormat3(path, password, cards, pageSize);
        QCOMPARE(cardCount(path, password), cards);
        const QByteArray bytes = folder.read(u"schedario.mdb"_s);
        QCOMPARE(openCode(path, u"Sbagliata"_s), core::ErrorCode::WrongPassword);
        QCOMPARE(folder.read(u"schedario.mdb"_s), bytes);

        QByteArray damaged = bytes;
        damaged[pageSize / 2] = char(damaged[pageSize / 2] ^ 0x5A);
        folder.write(u"schedario.mdb"_s, damaged);
        QCOMPARE(openCode(path, password), core::ErrorCode::Damaged);
        QCOMPARE(openCode(path, u"Sbagliata"_s), core::ErrorCode::WrongPassword);
        QCOMPARE(folder.read(u"schedario.mdb"_s), damaged);
    }

    // An archive of 1 KiB pages is brought to 4 KiB by its compaction with every row as it was,
    // and the byte copy taken before keeps 1 KiB and opens too.
    void compactionBringsLargerPages()
    {
        TestFolder folder(Cards, Password);
        const QString path = folder.archive();
        rewriteWithPages(path, Password, db::Format3DefaultPageSize);
        const QStringList rows = everyRow(path, Password);
        QVERIFY(rows.size() > Cards);
        const QString backup = folder.file(u"schedario_backup.mdb"_s);
        const QString temp = db::Upkeep::copyToTemporary(path, folder.path());
        QVERIFY(!temp.isEmpty());
        QVERIFY(db::Upkeep::replaceWith(temp, backup));

        db::Database::compact(path, Password);
        requireFormat3(path, Password, Cards);
        QCOMPARE(everyRow(path, Password), rows);
        requireFormat3(backup, Password, Cards, db::Format3DefaultPageSize);
        QCOMPARE(everyRow(backup, Password), rows);
        handOver(u"earlier-1KiB"_s, backup, Password, Cards, db::Format3DefaultPageSize);
    }

    // What the other line's run wrote, opened and rewritten here.
    void archivesOfTheOtherLineOpen()
    {
        const Exchange in{qEnvironmentVariable("QUIRELLA_CIPHER_READ")};
        if (in.folder.isEmpty())
            QSKIP("QUIRELLA_CIPHER_READ names no folder of the other line's archives");
        QFile list(in.list());
        QVERIFY2(list.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(in.list()));
        int seen = 0;
        for (const QByteArray &line : list.readAll().split('\n')) {
            const QStringList parts = QString::fromUtf8(line).split(u'\t');
            if (parts.size() != 4)
                continue;
            ++seen;
            TestFolder folder(-1);
            QVERIFY(QFile::copy(in.folder + u'/' + parts[0] + u".mdb"_s, folder.archive()));
            QFile::setPermissions(folder.archive(), QFile::ReadOwner | QFile::WriteOwner);
            const int cards = parts[2].toInt();
            requireFormat3(folder.archive(), parts[1], cards, parts[3].toInt());
            db::Database::compact(folder.archive(), parts[1]);
            requireFormat3(folder.archive(), parts[1], cards);
        }
        QCOMPARE(seen, 9);
    }

    // An archive an earlier build on a 4.x library wrote in that library's own format opens,
    // and its compaction brings it to the format both lines read.
    void newerLibrarysOwnFormatIsRewrittenInFormat3()
    {
        if (!db::needsCompatibility3(db::libraryCipherVersion()))
            QSKIP("the 3.x library writes only the 3.x format");
        TestFolder folder(-1);
        {
            sqlite3 *h = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(folder.archive()).constData(), &h,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                     SQLITE_OK);
            const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
            db::applyKey(h, Password.toUtf8(), db::CipherSettings::LibraryDefaults);
            for (const QString &sql : testschema::createStatements())
                db::exec(h, sql);
        }
        testschema::fillSample(folder.archive(), Password, 7);
        const auto before = db::formatOpenedBy(folder.archive(), Password.toUtf8());
        QVERIFY(before);
        QCOMPARE(before->major, 4);
        db::Database::compact(folder.archive(), Password);
        requireFormat3(folder.archive(), Password, 7);
    }
};

QTEST_GUILESS_MAIN(TestCipherFormats)
#include "tst_cipherformats.moc"
