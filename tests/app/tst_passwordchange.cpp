/*
 * Checks what a password change does to an encrypted SQLite card archive and to the backup beside
 * it, working through the real main window. A test prepares a folder, starts a window there with
 * scripted login answers, calls changePassword() and compares the message, the password in force
 * and the files on disk. Two of the tests then destroy that window and start another in the same
 * folder, which shows that the outcome was stored and not merely held in memory. The counter
 * handed to start() must outlive the window, whose login callback keeps a pointer to it.
 */
#include "app/frm_main.h"
#include "app/passwordchange.h"
#include "archive/archive.h"
#include "cards/cardsearch.h"
#include "cards/listpage.h"
#include "platform/core/error.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/database.h"
#include "platform/db/table.h"
#include "platform/ui/messagebox.h"
#include "tests/support/smalldisk.h"
#include "tests/support/testarchive.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPasswordChange : public QObject
{
    Q_OBJECT

    // Starts the program's window in folder, answering the login with entries.
    static std::unique_ptr<app::Tfrm_main> start(const QString &folder, QStringList entries,
                                                 int *asked)
    {
        // The folder reaches the window only as the process's current directory, so the directory
        // is switched for the construction and put back straight after it.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder);
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        // The list is captured by value, the counter by pointer. A question past the last entry is
        // counted too and answered with nullopt: with one entry, a second question leaves *asked
        // at 2.
        options.askPassword = [entries, asked]() -> std::optional<QString> {
            const int i = (*asked)++;
            if (i >= entries.size())
                return std::nullopt;
            return entries[i];
        };
        auto w = std::make_unique<app::Tfrm_main>(options);
        QDir::setCurrent(previous);
        // The start's backup is checked once the window is up: these tests look at it after.
        w->waitForCopyCheck();
        return w;
    }

private slots:
    void outcomes_data()
    {
        // The archive is created under current; passwordAfter is what must be in force afterwards.
        // Messages are compared whole, including the three spaces at either end.
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("oldTyped");
        QTest::addColumn<QString>("new1");
        QTest::addColumn<QString>("new2");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("passwordAfter");
        QTest::newRow("wrong old password")
            << u"pw"_s << u"PW"_s << u"a"_s << u"a"_s
            << u"   Per cambiare password è necessario conoscere la precedente   "_s << u"pw"_s;
        QTest::newRow("new ones differ")
            << u"pw"_s << u"pw"_s << u"a"_s << u"b"_s
            << u"   Le due password nuove devono essere uguali   "_s << u"pw"_s;
        QTest::newRow("set") << QString() << QString() << u"nuova"_s << u"nuova"_s
                             << u"   Impostazione nuova password OK   "_s << u"nuova"_s;
        QTest::newRow("change") << u"pw"_s << u"pw"_s << u"altra"_s << u"altra"_s
                                << u"   Impostazione nuova password OK   "_s << u"altra"_s;
        QTest::newRow("remove") << u"pw"_s << u"pw"_s << QString() << QString()
                                << u"   Impostazione nuova password OK   "_s << QString();
        // Reports success although nothing differs, so outcomes() takes it as unchanged and
        // expects the backup to stay identical byte for byte.
        QTest::newRow("same as old") << u"pw"_s << u"pw"_s << u"pw"_s << u"pw"_s
                                     << u"   Impostazione nuova password OK   "_s << u"pw"_s;
        // The word "busy" in this tag is what makes outcomes() start the second process; renaming
        // the row would remove the lock.
        QTest::newRow("archive busy in another process")
            << u"pw"_s << u"pw"_s << u"n"_s << u"n"_s
            << u"   Errore in impostazione nuova password: l'archivio è aperto in un altro "
               u"programma. Chiudetelo e riprovate; la password non è cambiata.   "_s
            << u"pw"_s;
    }
    void outcomes()
    {
        QFETCH(QString, current);
        QFETCH(QString, oldTyped);
        QFETCH(QString, new1);
        QFETCH(QString, new2);
        QFETCH(QString, message);
        QFETCH(QString, passwordAfter);
        TestFolder folder(12, current);
        int asked = 0;
        auto w = start(folder.path(), {current}, &asked);
        QVERIFY(!w->endRequested());
        // This reference is used again after the change, so the same Table object has to live
        // through the reopening.
        db::Table &cards = w->archive().cards();
        // Sort and search in force survive the reopening.
        cards.setSortedBy({u"Citta"_s});
        cards.applySort();
        w->listPage()->cerca()->setText(u"Via"_s);
        const int matching = cards.recordCount();
        // Moving to the last match makes a return to the first card visible; with a single match
        // both positions would be 0.
        cards.moveTo(matching - 1);
        const QByteArray backup = folder.read(u"schedario_backup.mdb"_s);

        std::unique_ptr<QProcess> other;
        // A separate process holds the archive open. Waiting for its "ready" line ensures that it
        // has the file before the change is tried.
        if (QString::fromUtf8(QTest::currentDataTag()).contains(u"busy")) {
            other = std::make_unique<QProcess>();
            other->start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"),
                         {folder.archive(), u"shared"_s, current});
            QVERIFY(other->waitForReadyRead(10000));
            QVERIFY(other->readLine().startsWith("ready"));
        }
        w->changePassword({oldTyped, new1, new2});
        QCOMPARE(w->mymsg().lastText(), message);
        QCOMPARE(w->currentPassword(), passwordAfter);
        QVERIFY(cards.isOpen());
        // The checks stop before the tables are touched; otherwise they open on the first card.
        const bool checked = message.contains(u"precedente") || message.contains(u"uguali");
        // The row with the busy archive contains neither word, so it expects record 0 as well: a
        // change that fails later still reopens the tables.
        QCOMPARE(cards.recNo(), checked ? matching - 1 : 0);
        QCOMPARE(cards.recordCount(), matching);
        QCOMPARE(cards.sortedBy(), QStringList{u"Citta"_s});
        // True for the rows "set", "change" and "remove". "same as old" ends in OK but keeps its
        // password, and the failing rows lack the OK; all of those must leave the backup
        // untouched.
        const bool changed = message.endsWith(u"OK   "_s) && passwordAfter != current;
        if (!changed) {
            QCOMPARE(folder.read(u"schedario_backup.mdb"_s), backup);
        } else {
            // The backup took the new password with its cards; no copy in the clear or under
            // the old password is left in the folder.
            QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, passwordAfter,
                                   u"schedario_backup.mdb"_s),
                     u"12"_s);
            const QStringList files = QDir(folder.path()).entryList(QDir::Files);
            for (const QString &name : files) {
                // These two are exempt by name. Any other file in the folder, a leftover temporary
                // copy included, must pass both checks below.
                if (name == u"schedario.ldb" || name == u"schedario.id")
                    continue;
                const QByteArray bytes = folder.read(name);
                // An unencrypted SQLite file begins with this text. After "remove" the password is
                // empty and each file must have it; after "set" or "change" none may.
                QVERIFY2(bytes.startsWith("SQLite format 3") == passwordAfter.isEmpty(),
                         qPrintable(name));
                // The old password is tried only on files recognised as encrypted, so the plain
                // files left by "remove" pass without an attempt.
                QVERIFY2(db::inspectFile(folder.file(name)) != db::FileShape::Encrypted
                             || !db::formatOpenedBy(folder.file(name), current.toUtf8()),
                         qPrintable(name + u" opens with the old password"_s));
            }
        }
        // The other process is told to end and waited for, so that the archive is free before the
        // next start.
        if (other) {
            other->write("\n");
            other->closeWriteChannel();
            other->waitForFinished();
        }
        // The first window must be gone before the second opens the same archive; cards dangles
        // from here on.
        w.reset();

        // The next start asks for the password in force, or for none.
        asked = 0;
        auto again = start(folder.path(), {passwordAfter}, &asked);
        QVERIFY(!again->endRequested());
        // An archive without a password must open with no question, and one question must be
        // enough otherwise. The new window has no search, so all 12 cards count again.
        QCOMPARE(asked, passwordAfter.isEmpty() ? 0 : 1);
        QCOMPARE(again->archive().cards().recordCount(), 12);
    }

    // A change that fails for want of room says so; the password in force stays and opens the
    // archive at the next start.
    void aFullDiskIsGivenAsTheCause()
    {
        SmallDisk disk(4);
        SKIP_WITHOUT_SMALL_DISK(disk);
        TestFolder source(12, u"pw"_s);
        QVERIFY(QFile::copy(source.archive(), disk.file(u"schedario.mdb"_s)));
        int asked = 0;
        auto w = start(disk.path(), {u"pw"_s}, &asked);
        QVERIFY(!w->endRequested());
        // Filled only now because the start itself needs room, for instance for its backup.
        QVERIFY(disk.fill());
        // What the start may still free once it is idle (a loaded machine runs it late) is
        // taken as well, so that the disk is full when the change begins.
        QTest::qWait(300);
        QVERIFY(disk.fill());
        w->changePassword({u"pw"_s, u"nuova"_s, u"nuova"_s});
        QCOMPARE(w->mymsg().lastText(),
                 u"   Errore in impostazione nuova password: il disco è pieno. Liberate spazio sul "
                 u"disco e riprovate; la password non è cambiata.   "_s);
        QCOMPARE(w->currentPassword(), u"pw"_s);
        w.reset();
        // Gives the space back, since the next start writes to this disk too.
        QVERIFY(QFile::remove(disk.file(u".riempimento"_s)));
        asked = 0;
        auto again = start(disk.path(), {u"pw"_s}, &asked);
        QVERIFY(!again->endRequested());
        QCOMPARE(again->archive().cards().recordCount(), 12);
    }

    void backupUnderAnotherPasswordGivesWayToTheArchive()
    {
        // The archive holds 12 cards and the foreign backup 3, so the final count tells which of
        // them the new backup was made from.
        TestFolder folder(12, u"pw"_s);
        int asked = 0;
        auto w = start(folder.path(), {u"pw"_s}, &asked);
        QVERIFY(!w->endRequested());
        TestFolder older(3, u"antica"_s);
        // QFile::copy() does not overwrite, so the backup made by the start has to go first. The
        // swap comes after start(), which has already waited for the check of that backup.
        QFile::remove(folder.file(u"schedario_backup.mdb"_s));
        QVERIFY(QFile::copy(older.archive(), folder.file(u"schedario_backup.mdb"_s)));
        w->changePassword({u"pw"_s, u"nuova"_s, u"nuova"_s});
        QCOMPARE(w->mymsg().lastText(), u"   Impostazione nuova password OK   "_s);
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"nuova"_s,
                               u"schedario_backup.mdb"_s),
                 u"12"_s);
    }
};

QTEST_MAIN(TestPasswordChange)
#include "tst_passwordchange.moc"
