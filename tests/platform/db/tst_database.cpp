/*
 * Drives the database layer against real archive files in throwaway folders, then checks both the
 * error code it reports and what is left on disk. Tests with a _data twin run once per row: the
 * twin fills columns, and the test reads them back, prepares or damages the archive and then
 * connects, compacts, repairs or changes the password. The last steps usually compare the
 * archive's bytes or list the folder, so that a stray lock file or temporary copy fails the test.
 * Locking between users is exercised with a helper process started by hold() and ended by
 * release().
 */
#include "platform/core/error.h"
#include "platform/db/archivefile.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/database.h"
#include "platform/db/lockfile.h"
#include "platform/db/sqlite.h"
#include "tests/platform/support/testschema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <openssl/evp.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testschema::TestFolder;

// Lets the error code travel in a QVariant, which addColumn and QFETCH need for a type of our own.
// It has to stand outside any namespace and before the first use as a column.
Q_DECLARE_METATYPE(core::ErrorCode)

class TestDatabase : public QObject
{
    Q_OBJECT

    static QString holderPath() { return QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"); }

    // Starts a process that holds the archive open; returns it once connected.
    static std::unique_ptr<QProcess> hold(const QString &path, bool exclusive,
                                          const QString &password = {})
    {
        // The unique_ptr owns the process on every path: when a null is returned below, the
        // destructor of QProcess kills a helper that is still running, so a failed start leaves no
        // holder behind. Callers must check for null before using the result.
        auto p = std::make_unique<QProcess>();
        QStringList args{path, exclusive ? u"exclusive"_s : u"shared"_s};
        if (!password.isEmpty())
            args << password;
        p->start(holderPath(), args);
        // Waiting for the first output, up to 10 seconds, is what makes the test deterministic:
        // without it the caller could test the lock before the other process has taken it.
        if (!p->waitForStarted() || !p->waitForReadyRead(10000))
            return nullptr;
        if (!p->readLine().startsWith("ready"))
            return nullptr;
        return p;
    }
    // Ends a helper started by hold(). It returns after the process has exited or 10 seconds have
    // passed, so callers can look at the lock file straight away.
    static void release(QProcess &p)
    {
        p.write("\n");
        p.closeWriteChannel();
        p.waitForFinished(10000);
    }

    // Opens the archive once and turns the outcome into a code that a row can compare. The
    // Database is local, so the connection is gone by the time the caller looks at the folder; a
    // connection that must stay open needs its own Database in the test.
    static core::ErrorCode connectCode(const QString &path, const QString &password,
                                       bool exclusive = false)
    {
        // Path, password and mode are set before connecting because the setters throw on an open
        // connection, as settingsOnlyWhileDisconnected() checks.
        db::Database d;
        d.setDatabase(path);
        d.setDatabasePassword(password);
        d.setExclusive(exclusive);
        try {
            d.connectArchive();
        } catch (const core::Error &e) {
            return e.code();
        }
        return core::ErrorCode::Generic; // used as "connected" below
    }

private slots:
    void connectOutcomes_data()
    {
        QTest::addColumn<QString>("archivePassword");
        QTest::addColumn<QString>("contentKind");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<core::ErrorCode>("expected");
        // Generic is what connectCode() returns after a successful connection, so in these tables
        // it means that the archive opened.
        const auto ok = core::ErrorCode::Generic;
        QTest::newRow("plain, no password") << QString() << u"archive"_s << QString() << ok;
        // A password typed for an unprotected archive counts as wrong; it is not quietly ignored.
        QTest::newRow("plain, a password typed")
            << QString() << u"archive"_s << u"x"_s << core::ErrorCode::WrongPassword;
        QTest::newRow("protected, right") << u"Segreta1"_s << u"archive"_s << u"Segreta1"_s << ok;
        QTest::newRow("protected, other case")
            << u"Segreta1"_s << u"archive"_s << u"segreta1"_s << core::ErrorCode::WrongPassword;
        QTest::newRow("protected, empty")
            << u"Segreta1"_s << u"archive"_s << QString() << core::ErrorCode::WrongPassword;
        // The kind "none" matches no branch of the test, so nothing is written and the folder
        // stays without an archive.
        QTest::newRow("missing") << QString() << u"none"_s << QString()
                                 << core::ErrorCode::NotFound;
        // A file of zero bytes must be reported as damage. SQLite by itself would take it for a
        // new, empty database.
        QTest::newRow("zero length")
            << QString() << u"empty"_s << QString() << core::ErrorCode::Damaged;
        // Kinds ending in .mdb are names of sample files that the test copies into the place of
        // the archive. With or without a password typed, a real Access file must be named as such,
        // not called damaged or protected.
        QTest::newRow("access 97 file")
            << QString() << u"V1997_test.mdb"_s << QString() << core::ErrorCode::AccessFile;
        QTest::newRow("access 2000 with password") << QString() << u"V2000_with-password.mdb"_s
                                                   << u"password"_s << core::ErrorCode::AccessFile;
        QTest::newRow("plain with damaged page")
            << QString() << u"corrupt"_s << QString() << core::ErrorCode::Damaged;
    }
    void connectOutcomes()
    {
        QFETCH(QString, archivePassword);
        QFETCH(QString, contentKind);
        QFETCH(QString, entered);
        QFETCH(core::ErrorCode, expected);
        // Only the kinds that need a genuine archive ask for 50 rows. With -1 no archive is made,
        // which leaves the path free for the branches below; QFile::copy would refuse to overwrite
        // an existing file.
        TestFolder folder(contentKind == u"archive" || contentKind == u"corrupt" ? 50 : -1,
                          archivePassword);
        if (contentKind == u"empty")
            folder.write(u"schedario.mdb"_s, {});
        else if (contentKind.endsWith(u".mdb"))
            QVERIFY(QFile::copy(QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/")
                                    + contentKind,
                                folder.archive()));
        else if (contentKind == u"corrupt") {
            // The first 100 bytes of a SQLite file are its header, and the schema's b-tree starts
            // right after it. Overwriting bytes 100 to 1023 leaves a file that still presents
            // itself as a plain database but whose table list cannot be read.
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            QVERIFY(bytes.size() > 8192);
            // Wipe the schema page's content but keep the file header.
            for (int i = 100; i < 1024; ++i)
                bytes[i] = char(0xA5);
            folder.write(u"schedario.mdb"_s, bytes);
        }
        QCOMPARE(connectCode(folder.archive(), entered), expected);
        // Except in the row where there was no archive to begin with, a refused connection must
        // not remove the file.
        if (expected != core::ErrorCode::NotFound)
            QVERIFY(QFile::exists(folder.archive()));
        QVERIFY2(!QFile::exists(folder.file(u"schedario.ldb"_s)),
                 "a failed or closed connection leaves no lock file");
    }

    // Only a password proven wrong may count toward the deletion of the archive: damage of
    // every kind, plain or encrypted, must be told apart from it.
    void damageIsNoWrongPassword_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>(
            "damage"); // "flip N", "cut N", "zero page N", "head16", "text", ...
        QTest::addColumn<QString>("entered");
        QTest::addColumn<core::ErrorCode>("expected");
        const auto ok = core::ErrorCode::Generic;
        const auto wrong = core::ErrorCode::WrongPassword;
        const auto damaged = core::ErrorCode::Damaged;
        const QString right = u"Segreta"_s;
        const QString other = u"segreta"_s;
        // One line of the table below. The field rightKey matters only for encrypted rows, since
        // plain ones are opened with an empty password.
        struct Row
        {
            const char *name;
            bool encrypted;
            const char16_t *damage;
            bool rightKey;
            core::ErrorCode expected;
        };
        // Two rules show in the expected codes. A file cut short is damaged whatever password is
        // typed, as with 2500 bytes, which is two pages of 1024 and 452 bytes over. A file of full
        // length with altered bytes is damaged under the right password, but a wrong password is
        // still reported as wrong. In the encrypted first page the 48 reserved bytes start at 1024
        // - 48 = 976 with the IV, and the HMAC follows at 992, so offset 1000 falls inside it.
        const Row rows[] = {
            {"encrypted intact, right", true, u"", true, ok},
            {"encrypted intact, wrong", true, u"", false, wrong},
            {"page size field, right", true, u"flip 16", true, damaged},
            {"page size field, wrong", true, u"flip 16", false, wrong},
            {"page count field, right", true, u"flip 29", true, damaged},
            {"b-tree header at 100, right", true, u"flip 100", true, damaged},
            {"b-tree header at 100, wrong", true, u"flip 100", false, wrong},
            {"inside the first page, right", true, u"flip 600", true, damaged},
            {"first page's IV, right", true, u"flip 976", true, damaged},
            {"first page's HMAC, right", true, u"flip 1000", true, damaged},
            {"cut to 10 bytes, right", true, u"cut 10", true, damaged},
            {"cut to 10 bytes, wrong", true, u"cut 10", false, damaged},
            {"cut to 100 bytes, right", true, u"cut 100", true, damaged},
            {"cut inside a page, right", true, u"cut 2500", true, damaged},
            {"cut inside a page, wrong", true, u"cut 2500", false, damaged},
            {"last page damaged, wrong", true, u"flip last", false, wrong},
            {"middle page zeroed, wrong", true, u"zero middle", false, wrong},
            {"plain, first byte", false, u"flip 0", false, damaged},
            {"plain, first 16 bytes random", false, u"head16", false, damaged},
            {"plain, page size field", false, u"flip 16", false, damaged},
            {"plain, cut to 10 bytes", false, u"cut 10", false, damaged},
            {"plain, cut to 100 bytes", false, u"cut 100", false, damaged},
            {"text file", false, u"text", false, damaged},
            {"whole pages of zeros", false, u"zeros", false, damaged},
        };
        for (const Row &r : rows) {
            // Plain files are tried as the login first does, without a password.
            const QString entered = r.encrypted ? (r.rightKey ? right : other) : QString();
            QTest::newRow(r.name) << r.encrypted << QString::fromUtf16(r.damage) << entered
                                  << r.expected;
        }
        // An empty entry on an encrypted archive is a wrong password, yet on a file cut to 10
        // bytes it is damage. These two stand outside the table because its rows can only enter
        // one of the two fixed passwords when encrypted.
        QTest::newRow("encrypted intact, empty entry") << true << QString() << QString() << wrong;
        QTest::newRow("cut to 10 bytes, empty entry")
            << true << u"cut 10"_s << QString() << damaged;
    }
    void damageIsNoWrongPassword()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, damage);
        QFETCH(QString, entered);
        QFETCH(core::ErrorCode, expected);
        TestFolder folder(60, encrypted ? u"Segreta"_s : QString());
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        const int pageSize = 1024;
        // Eight pages at least, so that the fixed offsets, the middle page and the last page are
        // different places in the file.
        QVERIFY(bytes.size() >= 8 * pageSize);
        // The damage is a verb and an optional place: "flip 16" gives "flip" and "16", while
        // "text" gives an empty place. An empty damage matches no branch, and the file is written
        // back unchanged.
        const QString what = damage.section(u' ', 0, 0);
        const QString where = damage.section(u' ', 1);
        // XOR with 0xFF inverts all eight bits, so the byte is sure to change whatever it held.
        // "last" means 500 bytes before the end, which lies within the last page of 1024.
        if (what == u"flip")
            bytes[where == u"last" ? bytes.size() - 500 : where.toInt()] ^= char(0xFF);
        else if (what == u"cut")
            bytes.truncate(where.toInt());
        else if (what == u"zero") {
            // The integer division picks a whole page: with 20 pages the middle is page 10, and
            // bytes 10240 to 11263 become zeros. The length of the file does not change.
            const qsizetype middle = bytes.size() / pageSize / 2;
            bytes.replace(middle * pageSize, pageSize, QByteArray(pageSize, '\0'));
        } else if (what == u"head16") {
            // Overwrites the 16 bytes that identify a SQLite file with a fixed pattern, so that a
            // plain archive looks like an encrypted one from its start. A formula instead of a
            // random source gives the same bytes on each run.
            for (int i = 0; i < 16; ++i)
                bytes[i] = char(0x9E ^ (i * 37));
        } else if (what == u"text")
            bytes = QByteArray("Elenco clienti\nRossi Mario, Via Roma 1\n").repeated(200);
        else if (what == u"zeros")
            bytes = QByteArray(8 * pageSize, '\0');
        folder.write(u"schedario.mdb"_s, bytes);
        // Distinguishing Damaged from WrongPassword is the point here, so the exact code is
        // compared and not just the fact that connecting failed.
        QCOMPARE(connectCode(folder.archive(), entered), expected);
        QVERIFY(QFile::exists(folder.archive()));
    }

    // What the user reads first is what it means; the engine's English follows as a detail.
    void engineFailuresSpeakItalian_data()
    {
        // The rows name a cause, the Italian sentence that must come first and SQLite's own
        // message, which must come last.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<QString>("engineText");
        QTest::newRow("damaged page") << u"malformed"_s << u"L'archivio è danneggiato"_s
                                      << u"database disk image is malformed"_s;
        QTest::newRow("archive replaced while open")
            << u"moved"_s << u"L'archivio non si può modificare"_s
            << u"attempt to write a readonly database"_s;
        QTest::newRow("folder missing") << u"cantopen"_s << u"L'archivio non si può aprire"_s
                                        << u"unable to open database file"_s;
        QTest::newRow("disk full")
            << u"full"_s << u"Il disco è pieno"_s << u"database or disk is full"_s;
    }
    void engineFailuresSpeakItalian()
    {
        QFETCH(QString, cause);
        QFETCH(QString, meaning);
        QFETCH(QString, engineText);
        TestFolder folder(300);
        // A second, smaller archive that the "moved" case puts in place of the first.
        TestFolder other(3);
        if (cause == u"malformed") {
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            const int pages = int(bytes.size() / 1024);
            // Zeroes the middle third of the pages: with 30 pages, pages 10 to 19. The first page
            // keeps the header and the schema's root, so the failure is left for the reading of
            // the rows.
            for (int p = pages / 3; p < pages * 2 / 3; ++p)
                bytes.replace(p * 1024, 1024, QByteArray(1024, '\0'));
            folder.write(u"schedario.mdb"_s, bytes);
        }
        QString text;
        try {
            if (cause == u"cantopen") {
                sqlite3 *h = nullptr;
                // This case goes straight to the engine with a path in a folder that does not
                // exist, to obtain its own "unable to open" error rather than any check made by
                // Database.
                const int rc = sqlite3_open_v2("/nonexistent-folder/schedario.mdb", &h,
                                               SQLITE_OPEN_READWRITE, nullptr);
                // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle
                // carries the message and must be closed. The guard closes it while the exception
                // from throwEngineError leaves the block, after the text has been read.
                const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
                db::throwEngineError(h, rc);
            }
            db::Database d;
            d.setDatabase(folder.archive());
            d.connectArchive();
            if (cause == u"malformed") {
                // Reading all rows walks through the whole table, so the loop reaches a zeroed
                // page and step() throws there.
                db::Statement st(d.handle(), u"SELECT * FROM Anagrafica"_s);
                while (st.step()) {
                }
            } else if (cause == u"moved") {
                // The open connection still refers to the renamed file while another one now has
                // its path. SQLite notices this before writing and refuses the UPDATE as a write
                // to a read-only database.
                QVERIFY(QFile::rename(folder.archive(), folder.file(u"altro.mdb"_s)));
                QVERIFY(QFile::copy(other.archive(), folder.archive()));
                db::exec(d.handle(), u"UPDATE Anagrafica SET Fax = 'x'"_s);
            } else if (cause == u"full") {
                // SQLite never lowers this limit below the present size of the database, so a
                // value of 1 means no growth at all. The blob of 100000 bytes needs about a
                // hundred pages of 1024, and the engine reports a full disk without filling a real
                // one.
                db::exec(d.handle(), u"PRAGMA max_page_count = 1"_s);
                db::exec(d.handle(),
                         u"CREATE TABLE Altro(a); INSERT INTO Altro VALUES (zeroblob(100000))"_s);
            }
            QFAIL("no failure");
        } catch (const core::Error &e) {
            text = e.text();
        }
        // The text must have this shape: three spaces and the Italian meaning on the first line,
        // then a last line with "Dettaglio: ", the engine's message and three spaces. The engine's
        // English must not appear in the first line.
        const QString first = text.section(u'\n', 0, 0);
        QVERIFY2(first.startsWith(u"   "_s + meaning), qPrintable(text));
        QVERIFY2(!first.contains(engineText), qPrintable(text));
        QVERIFY2(text.endsWith(u"\nDettaglio: "_s + engineText + u"   "_s), qPrintable(text));
    }

    // An archive written by SQLCipher 4 with its defaults (4096-byte pages, PBKDF2-HMAC-SHA512
    // of 256,000 rounds, 80 reserved bytes), brought to a machine with 3.x: the right password
    // is recognised and the user told why it does not open, never counted as wrong. The first
    // page is built here from a plain one, encrypted the way that format lays it out.
    void archiveOfTheNewerFormatIsNoWrongPassword()
    {
        TestFolder folder(-1);
        const QString plainPath = folder.file(u"piano.db"_s);
        {
            // The inner block closes the plain database before its bytes are read, so that
            // everything has reached the file.
            sqlite3 *h = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(plainPath).constData(), &h,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                     SQLITE_OK);
            const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
            db::exec(
                h,
                u"PRAGMA page_size = 4096; CREATE TABLE Zona(Zona TEXT); INSERT INTO Zona VALUES ('Nord')"_s);
        }
        QByteArray page = folder.read(u"piano.db"_s).left(4096);
        QCOMPARE(page.size(), 4096);
        page[20] = char(80); // the reserved bytes the format keeps at the end of each page
        const QByteArray password = "Segreta";
        // AES-256 takes a key of 32 bytes and an IV of 16, and the format keeps a salt of 16
        // bytes. Salt and IV follow fixed formulas, which makes the file identical on every run.
        unsigned char salt[16], iv[16], key[32];
        for (int i = 0; i < 16; ++i) {
            salt[i] = static_cast<unsigned char>(0x31 + 7 * i);
            iv[i] = static_cast<unsigned char>(0xC3 ^ (11 * i));
        }
        // The function returns 1 on success. Digest, rounds and key length must all be those of
        // the newer format, since a difference in any of them gives another key.
        QCOMPARE(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), salt, 16, 256000,
                                   EVP_sha512(), 32, key),
                 1);
        QByteArray file(8192, '\0');
        for (int i = 0; i < file.size(); ++i)
            file[i] = char((i * 131 + 17) ^ (i >> 3)); // the second page: bytes without structure
        // The first page is laid out as salt in bytes 0 to 15, ciphertext in 16 to 4015 and IV in
        // 4016 to 4031. The rest of the 80 reserved bytes, where the HMAC belongs, keeps the
        // filler, so the recognition expected below cannot depend on a matching HMAC.
        std::copy(salt, salt + 16, file.begin());
        std::copy(iv, iv + 16, file.begin() + 4096 - 80);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const auto free = qScopeGuard([ctx] { EVP_CIPHER_CTX_free(ctx); });
        int n = 0;
        QCOMPARE(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
        // The input is 4096 - 80 - 16 = 4000 bytes, exactly 250 blocks of 16. No padding block is
        // wanted, and the one update call yields the whole ciphertext without a final step.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // Input and output both start at offset 16: the plain page's first 16 bytes are the fixed
        // SQLite signature, and in the encrypted file the salt stands in their place.
        QCOMPARE(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(file.data()) + 16, &n,
                                   reinterpret_cast<const unsigned char *>(page.constData()) + 16,
                                   4096 - 80 - 16),
                 1);
        QCOMPARE(n, 4096 - 80 - 16);
        folder.write(u"schedario.mdb"_s, file);

        QCOMPARE(db::inspectFile(folder.archive()), db::FileShape::Encrypted);
        // The probe must name the format under the right password and return nothing when only the
        // case of the first letter differs. That difference is what lets a connection tell a newer
        // format from a wrong password.
        const auto format = db::formatOpenedBy(folder.archive(), password);
        QVERIFY(format);
        QCOMPARE(format->major, 4);
        QVERIFY(!db::formatOpenedBy(folder.archive(), "segreta"));
        QCOMPARE(connectCode(folder.archive(), u"segreta"_s), core::ErrorCode::WrongPassword);
        // Runs only where the linked library is older than 4. The right password must then give
        // Damaged with a text that speaks of a more recent version, so the attempt is not counted
        // as a wrong password.
        if (db::cipherMajorVersion(db::libraryCipherVersion()) < 4) {
            db::Database d;
            d.setDatabase(folder.archive());
            d.setDatabasePassword(QString::fromUtf8(password));
            try {
                d.connectArchive();
                QFAIL("the 3.x library opened a 4.x archive");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::Damaged);
                QVERIFY2(e.text().contains(u"versione più recente"_s), qPrintable(e.text()));
            }
        }
    }

    // Major 0 stands for a text that is not read as a version, and such a text never asks for
    // compatibility. The row with 10 makes sure the whole number is read and not just its first
    // digit, and "4a.1" that digits followed by a letter are not accepted.
    void cipherVersionDecision_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("major");
        QTest::addColumn<bool>("compatibility3");
        QTest::newRow("Debian 12") << u"3.4.1"_s << 3 << false;
        QTest::newRow("4.x community") << u"4.5.6 community"_s << 4 << true;
        QTest::newRow("4.x bare") << u"4.6.1"_s << 4 << true;
        QTest::newRow("a later major") << u"10.0.2"_s << 10 << true;
        QTest::newRow("padded") << u" 4.0.0 "_s << 4 << true;
        QTest::newRow("empty") << QString() << 0 << false;
        QTest::newRow("not a version") << u"community 4.5"_s << 0 << false;
        QTest::newRow("letters glued to the number") << u"4a.1"_s << 0 << false;
    }
    void cipherVersionDecision()
    {
        QFETCH(QString, version);
        QFETCH(int, major);
        QFETCH(bool, compatibility3);
        QCOMPARE(db::cipherMajorVersion(version), major);
        QCOMPARE(db::needsCompatibility3(version), compatibility3);
        // The library in use names a version this reads.
        QVERIFY2(db::cipherMajorVersion(db::libraryCipherVersion()) >= 3,
                 qPrintable(db::libraryCipherVersion()));
    }

    void settingsOnlyWhileDisconnected()
    {
        TestFolder folder(1);
        db::Database d;
        d.setDatabase(folder.archive());
        d.connectArchive();
        // The lock file exists for as long as the connection does: it is present here and gone
        // after disconnectArchive().
        QVERIFY(QFile::exists(folder.file(u"schedario.ldb"_s)));
        // Changing path, password or mode under an open connection must throw, not take effect
        // later. After disconnecting, the same setExclusive(true) has to pass; an exception there
        // would fail the test.
        QVERIFY_THROWS_EXCEPTION(core::Error, d.setDatabasePassword(u"x"_s));
        QVERIFY_THROWS_EXCEPTION(core::Error, d.setExclusive(true));
        QVERIFY_THROWS_EXCEPTION(core::Error, d.setDatabase(u"/tmp/other.mdb"_s));
        d.disconnectArchive();
        QVERIFY(!QFile::exists(folder.file(u"schedario.ldb"_s)));
        d.setExclusive(true);
    }

    void lockFileAcrossProcesses()
    {
        TestFolder folder(1);
        const QString lock = folder.file(u"schedario.ldb"_s);
        auto shared = hold(folder.archive(), false);
        QVERIFY(shared);
        QVERIFY(QFile::exists(lock));
        // Another shared user is fine; an exclusive one is refused.
        QCOMPARE(connectCode(folder.archive(), {}, false), core::ErrorCode::Generic);
        // The connection just made and closed by this process was not the last one, so it must not
        // have removed the file that the helper still relies on.
        QVERIFY2(QFile::exists(lock), "the lock stays while the other process holds it");
        QCOMPARE(connectCode(folder.archive(), {}, true), core::ErrorCode::InUse);
        // Compaction needs the archive for itself, so one shared user elsewhere is enough to
        // refuse it.
        QVERIFY_THROWS_EXCEPTION(core::Error, db::Database::compact(folder.archive(), {}));
        release(*shared);
        QVERIFY2(!QFile::exists(lock), "the last one to close removes the lock file");

        // The opposite direction: while the helper has exclusive access, even a shared connection
        // is refused, and once it has ended, exclusive access can be had again.
        auto exclusive = hold(folder.archive(), true);
        QVERIFY(exclusive);
        QCOMPARE(connectCode(folder.archive(), {}, false), core::ErrorCode::InUse);
        release(*exclusive);
        QCOMPARE(connectCode(folder.archive(), {}, true), core::ErrorCode::Generic);
    }

    void staleLockFileFromKilledProcess()
    {
        TestFolder folder(1);
        const QString lock = folder.file(u"schedario.ldb"_s);
        auto holder = hold(folder.archive(), true);
        QVERIFY(holder);
        // A killed process cannot tidy up, which is the situation wanted here. Waiting for its end
        // matters, because the system drops its locks only when the process is gone.
        holder->kill();
        holder->waitForFinished();
        QVERIFY2(QFile::exists(lock), "a killed process leaves its lock file behind");
        db::Database d;
        d.setDatabase(folder.archive());
        d.setExclusive(true);
        d.connectArchive(); // the stale file holds no lock: exclusive access is granted
        d.disconnectArchive();
        // The connection that took over the leftover file also removes it on closing, so a crash
        // does not leave it there for good.
        QVERIFY(!QFile::exists(lock));
    }

    void compactionKeepsRowsIdsAndPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        // Accented letters and a space check that the password reaches the engine unaltered, both
        // when the archive is opened and when the copy is written.
        QTest::newRow("protected") << u"pàss wörd"_s;
    }
    void compactionKeepsRowsIdsAndPassword()
    {
        QFETCH(QString, password);
        TestFolder folder(200, password);
        // Deleting every third id leaves gaps in the numbering and free space in the file. If the
        // copy renumbered the rows, the list of id and name pairs compared below would differ.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 3 = 0"_s, password);
        const QString ids =
            u"SELECT group_concat(ID_Anagrafica || ':' || Cognome_Nome, ',') FROM Anagrafica"_s;
        const QString before = folder.scalar(ids, password);
        const QString categories =
            folder.scalar(u"SELECT group_concat(Zona || Ordine) FROM Zona"_s, password);
        // The mode set here, 0640, lets the group read the archive. It is compared again at the
        // end, because an archive replaced by a new file would otherwise take that file's own
        // permissions.
        struct stat st
        {};
        ::chmod(QFile::encodeName(folder.archive()).constData(), 0640);
        db::Database::compact(folder.archive(), password);
        db::Database::repair(folder.archive(), password);
        QCOMPARE(folder.scalar(ids, password), before);
        QCOMPARE(folder.scalar(u"SELECT group_concat(Zona || Ordine) FROM Zona"_s, password),
                 categories);
        QCOMPARE(connectCode(folder.archive(), password), core::ErrorCode::Generic);
        // Opening with the password does not prove that the copy is still encrypted; being refused
        // without one does.
        if (!password.isEmpty())
            QCOMPARE(connectCode(folder.archive(), {}), core::ErrorCode::WrongPassword);
        QVERIFY(::stat(QFile::encodeName(folder.archive()).constData(), &st) == 0);
        // The mask keeps the nine permission bits and drops the file type, which st_mode also
        // carries.
        QCOMPARE(st.st_mode & 0777, 0640u);
        // The archive must be the only file in the folder: no lock, journal or temporary copy.
        const QStringList left = QDir(folder.path()).entryList(QDir::Files);
        QCOMPARE(left, QStringList{u"schedario.mdb"_s});
    }

    void failedCompactionLeavesArchiveUntouched()
    {
        TestFolder folder(30, u"pw"_s);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        // Wrong password: the engine cannot read it.
        QVERIFY_THROWS_EXCEPTION(core::Error, db::Database::compact(folder.archive(), u"other"_s));
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        // A folder where no temporary file can be made.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
        // The outcome is kept in a flag and not checked inside the try, so that the folder's
        // permissions are restored first. A failed check returns at once and would leave a folder
        // that cannot be cleaned up.
        bool threw = false;
        try {
            db::Database::compact(folder.archive(), u"pw"_s);
        } catch (const core::Error &) {
            threw = true;
        }
        QFile::setPermissions(folder.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Root is not bound by the folder's permissions and may well compact the archive, so
        // failure is demanded only of other users. The bytes are compared only if it did fail,
        // since a successful compaction may change them.
        if (::geteuid() != 0)
            QVERIFY(threw);
        if (threw)
            QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
    }

    // A compaction that cannot be written whole (a full disk) leaves the archive as it was and
    // no file of its copy.
    void compactionOnAFullDiskLeavesNoCopy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << u"pw"_s;
    }
    void compactionOnAFullDiskLeavesNoCopy()
    {
        QFETCH(QString, password);
        TestFolder folder(2000, password);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        QProcess p;
        // The helper program receives the archive, half of its size in bytes and, if there is one,
        // the password. With 2000 rows the archive is large enough for a copy to need far more
        // than a page or two.
        QStringList args{folder.archive(), QString::number(before.size() / 2)};
        if (!password.isEmpty())
            args << password;
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/compactor"), args);
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.readAllStandardOutput().startsWith("error"), "the compaction fails");
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        // Checks the whole folder and not just the archive, since a partly written copy could have
        // any name.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"schedario.mdb"_s});
    }

    // A copy that holds fewer rows than the archive (as a copy of damage would) never takes
    // its place, and no file of it is left.
    void copyShortOfRowsIsNotPutInPlace()
    {
        TestFolder folder(30, u"pw"_s);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        // Works one level below compact(), on the rewrite step itself, because only there can the
        // test pass row counts of its own.
        db::detail::Handle source;
        source.h = db::detail::openChecked(folder.archive(), u"pw"_s);
        db::detail::Counts expected = db::detail::tableCounts(source.h);
        QVERIFY(!expected.isEmpty());
        // Asks for one row more than the first table holds: if it has 30, the copy is expected to
        // have 31. The copy itself is good, but it is judged short and must be refused.
        ++expected.front().second;
        QVERIFY_THROWS_EXCEPTION(
            core::Error, db::detail::rewriteArchive(source, folder.archive(), u"pw"_s, expected));
        source.close();
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"schedario.mdb"_s});
    }

    // The check reads every row, and a damaged archive is neither passed as sound nor
    // compacted: its copy could be worse than the damage.
    void damageIsFoundAndNotCompacted_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cut");
        QTest::newRow("plain, last page cut in half") << QString() << true;
        QTest::newRow("plain, a page of cards zeroed") << QString() << false;
        QTest::newRow("protected, last page cut in half") << u"pw"_s << true;
        QTest::newRow("protected, a page of cards zeroed") << u"pw"_s << false;
    }
    void damageIsFoundAndNotCompacted()
    {
        QFETCH(QString, password);
        QFETCH(bool, cut);
        TestFolder folder(300, password);
        // The intact archive has to pass first; otherwise the errors below would not prove that
        // the damage was what caused them.
        QVERIFY_THROWS_NO_EXCEPTION(db::Database::repair(folder.archive(), password));
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        // The size is asked of the archive itself, so that the cut and the zeroed range match its
        // real pages, plain or encrypted.
        const int pageSize = folder.scalar(u"PRAGMA page_size"_s, password).toInt();
        // Removing half a page, 512 bytes of 1024, leaves a length that is not a whole number of
        // pages. The other case keeps the length and loses only the content of one page in the
        // middle, which shows up only when that page is read.
        if (cut)
            bytes.chop(pageSize / 2);
        else
            bytes.replace((bytes.size() / pageSize / 2) * pageSize, pageSize,
                          QByteArray(pageSize, '\0'));
        folder.write(u"schedario.mdb"_s, bytes);
        // Both functions take the same arguments, so one loop can call them through pointers. Each
        // must report Damaged and leave the damaged bytes exactly as they were, which also gives
        // the second one the same input as the first.
        for (auto step : {&db::Database::repair, &db::Database::compact}) {
            try {
                step(folder.archive(), password);
                QFAIL("damage taken for a sound archive");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::Damaged);
            }
            QCOMPARE(folder.read(u"schedario.mdb"_s), bytes);
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"schedario.mdb"_s});
    }

    void changePassword_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The rows cover the moves between plain and protected in both directions, and the two
        // cases where nothing changes, which must succeed as well.
        QTest::newRow("set") << QString() << u"nuova"_s;
        QTest::newRow("change") << u"vecchia"_s << u"nuova"_s;
        QTest::newRow("remove") << u"vecchia"_s << QString();
        QTest::newRow("same") << u"vecchia"_s << u"vecchia"_s;
        QTest::newRow("none to none") << QString() << QString();
    }
    void changePassword()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        TestFolder folder(40, from);
        const QString count = u"SELECT count(*) || '/' || max(ID_Anagrafica) FROM Anagrafica"_s;
        const QString before = folder.scalar(count, from);
        db::Database d;
        d.setDatabase(folder.archive());
        d.setDatabasePassword(from);
        d.connectArchive();
        // On a shared connection the call throws, while on an exclusive one a wrong current
        // password only returns false. The mode cannot be changed while connected, hence the
        // disconnection in between.
        QVERIFY_THROWS_EXCEPTION(core::Error, d.changePassword(from, to)); // shared connection
        d.disconnectArchive();
        d.setExclusive(true);
        d.connectArchive();
        // The added letter makes the current password wrong in every row, even where it is empty.
        // The refusal must leave the connection usable, because the next call goes through it.
        QVERIFY(!d.changePassword(from + u"x"_s, to));
        QVERIFY(d.changePassword(from, to));
        d.disconnectArchive();
        QCOMPARE(folder.scalar(count, to), before);
        QCOMPARE(connectCode(folder.archive(), to), core::ErrorCode::Generic);
        // Skipped where old and new are equal, since the old password then still opens the
        // archive.
        if (from != to)
            QCOMPARE(connectCode(folder.archive(), from), core::ErrorCode::WrongPassword);
        // Compares two truths: the file starts with SQLite's readable signature exactly when the
        // new password is empty. This catches both a removal that leaves the file encrypted and a
        // new password that leaves it plain.
        QVERIFY(folder.read(u"schedario.mdb"_s).startsWith("SQLite format 3") == to.isEmpty());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"schedario.mdb"_s});
    }

    void changePasswordRefusedWhileAnotherProcessReads()
    {
        TestFolder folder(5, u"old"_s);
        auto other = hold(folder.archive(), false, u"old"_s);
        QVERIFY(other);
        db::Database d;
        d.setDatabase(folder.archive());
        d.setDatabasePassword(u"old"_s);
        d.setExclusive(true);
        // A password change needs exclusive access, so the refusal already comes at connecting and
        // changePassword() is never reached. Once the reader has gone, the old password must still
        // open the archive.
        QVERIFY_THROWS_EXCEPTION(core::Error, d.connectArchive());
        release(*other);
        QCOMPARE(connectCode(folder.archive(), u"old"_s), core::ErrorCode::Generic);
    }
};

// Supplies a main function with a core application only, so the tests run without a display. The
// moc file is included below it because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
