// The start-up upkeep on real archives in a temporary folder: when it compacts (the free share
// of the pages, the days since the last compaction, recorded inside the archive), and the check
// of the backup's copy once the window is up, with the archive's writes waiting for it.
#include "app/frm_main.h"
#include "app/passwordchange.h"
#include "app/upkeep.h"
#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/table.h"
#include "platform/ui/messagebox.h"
#include "tests/support/testarchive.h"

#include <sqlcipher/sqlite3.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QDate Today(2026, 6, 15);

// An archive whose free pages sit right at a twentieth of its pages, or one below: a large
// table dropped, then its free pages taken up again one small row at a time, until the share
// falls under a twentieth. Returns the two archives' bytes, at the threshold and just under it.
QPair<QByteArray, QByteArray> freeShareAroundATwentieth(const TestFolder &folder)
{
    folder.sql(u"CREATE TABLE Riempimento (dati BLOB)"_s);
    folder.sql(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
               u"INSERT INTO Riempimento SELECT zeroblob(8000) FROM n"_s);
    folder.sql(u"DROP TABLE Riempimento"_s);
    folder.sql(u"CREATE TABLE Zavorra (dati BLOB)"_s);
    sqlite3 *h = nullptr;
    sqlite3_open_v2(QFile::encodeName(folder.archive()).constData(), &h, SQLITE_OPEN_READWRITE,
                    nullptr);
    const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
    auto number = [h](const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        sqlite3_step(st);
        const qint64 n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    QByteArray atThreshold;
    for (int step = 0; step < 10000; ++step) {
        const qint64 free = number("PRAGMA freelist_count");
        const qint64 pages = number("PRAGMA page_count");
        if (free * 20 < pages)
            return {atThreshold, folder.read(u"schedario.mdb"_s)};
        atThreshold = folder.read(u"schedario.mdb"_s);
        sqlite3_exec(h, "INSERT INTO Zavorra VALUES (zeroblob(600))", nullptr, nullptr, nullptr);
    }
    return {};
}

// Records a compaction yesterday: a start then has none due, and writes nothing to the archive.
void compactedYesterday(const TestFolder &folder, const QString &password)
{
    folder.sql(u"PRAGMA user_version = %1"_s.arg(Today.addDays(-1).toJulianDay()), password);
}

QStringList copiesBeside(const TestFolder &folder)
{
    return QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files);
}

qint64 number(const TestFolder &folder, const QString &query, const QString &password)
{
    return folder.scalar(query, password).toLongLong();
}

// The main window started in a folder on a fixed day; message boxes answered at once.
std::unique_ptr<app::Tfrm_main> startIn(const QString &folder, const QString &password)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    app::Tfrm_main::Options options;
    options.quietErrors = true;
    options.clock = [] { return QDateTime(Today, QTime(9, 30)); };
    options.askPassword = [password]() -> std::optional<QString> { return password; };
    auto window = std::make_unique<app::Tfrm_main>(options);
    QDir::setCurrent(previous);
    return window;
}

} // namespace

class TestUpkeep : public QObject
{
    Q_OBJECT

private slots:
    void compactsWhenItPays_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("freeShare"); // none, under (a twentieth), at
        QTest::addColumn<QString>("recorded");  // days before Today, "none", or a header value
        QTest::addColumn<bool>("compacted");
        QTest::newRow("no free pages, 2 days") << QString() << u"none"_s << u"2"_s << false;
        QTest::newRow("free share just under, 2 days")
            << QString() << u"under"_s << u"2"_s << false;
        QTest::newRow("free share at a twentieth, 2 days")
            << QString() << u"at"_s << u"2"_s << true;
        QTest::newRow("29 days") << QString() << u"none"_s << u"29"_s << false;
        QTest::newRow("30 days") << QString() << u"none"_s << u"30"_s << false;
        QTest::newRow("31 days") << QString() << u"none"_s << u"31"_s << true;
        QTest::newRow("protected, 29 days") << u"Segreta"_s << u"none"_s << u"29"_s << false;
        QTest::newRow("protected, 31 days") << u"Segreta"_s << u"none"_s << u"31"_s << true;
        // The clock was wrong at the last compaction, or is now: a compaction puts it right.
        QTest::newRow("a day in the future") << QString() << u"none"_s << u"-1"_s << true;
        QTest::newRow("no day, no free pages") << QString() << u"none"_s << u"none"_s << false;
        QTest::newRow("protected, no day, no free pages")
            << u"Segreta"_s << u"none"_s << u"none"_s << false;
        QTest::newRow("no day, free share just under")
            << QString() << u"under"_s << u"none"_s << false;
        QTest::newRow("no day, free share at a twentieth")
            << QString() << u"at"_s << u"none"_s << true;
        // Another program's number in the header is no day of ours.
        QTest::newRow("a header value that is no day")
            << QString() << u"none"_s << u"=7"_s << false;
    }
    void compactsWhenItPays()
    {
        QFETCH(QString, password);
        QFETCH(QString, freeShare);
        QFETCH(QString, recorded);
        QFETCH(bool, compacted);
        TestFolder folder(200, password);
        // The card list's stored order, as an earlier start left it: this start has none to make.
        archive::keepCardOrder(folder.archive(), password);
        if (freeShare != u"none") {
            const auto [at, under] = freeShareAroundATwentieth(folder);
            QVERIFY(!at.isEmpty() && !under.isEmpty());
            folder.write(u"schedario.mdb"_s, freeShare == u"at" ? at : under);
        }
        if (recorded.startsWith(u'='))
            folder.sql(u"PRAGMA user_version = %1"_s.arg(recorded.mid(1)), password);
        else if (recorded != u"none")
            folder.sql(
                u"PRAGMA user_version = %1"_s.arg(Today.addDays(-recorded.toInt()).toJulianDay()),
                password);
        const qint64 freePages = number(folder, u"PRAGMA freelist_count"_s, password);
        const qint64 cards = number(folder, u"SELECT count(*) FROM Anagrafica"_s, password);
        if (freeShare == u"none")
            QCOMPARE(freePages, 0);
        const QByteArray before = folder.read(u"schedario.mdb"_s);

        QCOMPARE(app::runUpkeep(folder.path(), password, {}, {Today, {}}),
                 compacted ? app::UpkeepOutcome::Done : app::UpkeepOutcome::Checked);
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), before);
        QCOMPARE(number(folder, u"SELECT count(*) FROM Anagrafica"_s, password), cards);
        QCOMPARE(number(folder, u"PRAGMA freelist_count"_s, password), compacted ? 0 : freePages);
        // A compaction records its day; so does a start that finds none recorded. A day that
        // is not due stays, and the archive is not written at all.
        const bool recordsToday = compacted || recorded == u"none" || recorded.startsWith(u'=');
        QCOMPARE(number(folder, u"PRAGMA user_version"_s, password),
                 recordsToday ? Today.toJulianDay()
                              : Today.addDays(-recorded.toInt()).toJulianDay());
        if (!recordsToday)
            QVERIFY2(folder.read(u"schedario.mdb"_s) == before,
                     "an archive not due is not written");
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());

        // The day recorded at this start holds for a later start of the day: nothing is due.
        QCOMPARE(app::runUpkeep(folder.path(), password, {}, {Today, {}}),
                 app::UpkeepOutcome::Checked);
    }

    // A protected archive of the 1 KiB pages of earlier builds is compacted at its next start
    // whatever its free pages and its day, and then has today's pages; a later start of the
    // day finds nothing due.
    void olderPagesAreDueAtOnce()
    {
        const QString password = u"Perù 3.4.1"_s; // the fixture's
        TestFolder folder(-1);
        QFile fixture(
            QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/cipher/protetto-3.4.1.mdb"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        folder.write(u"schedario.mdb"_s, fixture.readAll());
        const auto pageSize = [&] {
            const auto format = db::formatOpenedBy(folder.archive(), password.toUtf8());
            return format ? format->pageSize : 0;
        };
        QCOMPARE(pageSize(), 1024);
        // No free pages and no day recorded: by those alone nothing would be due.
        archive::keepCardOrder(folder.archive(), password);

        QCOMPARE(app::runUpkeep(folder.path(), password, {}, {Today, {}}),
                 app::UpkeepOutcome::Done);
        QCOMPARE(pageSize(), 4096);
        QCOMPARE(number(folder, u"SELECT count(*) FROM Anagrafica"_s, password), 12);
        QCOMPARE(number(folder, u"PRAGMA user_version"_s, password), Today.toJulianDay());
        QCOMPARE(app::runUpkeep(folder.path(), password, {}, {Today, {}}),
                 app::UpkeepOutcome::Checked);
    }

    // The start copies the archive byte for byte and checks the copy once the window is up: a
    // sound one becomes the backup (and the day's copy); damage found in it leaves the old
    // backup, is told at once, and the run writes nothing more to the archive.
    void theCopyIsCheckedAfterTheWindow_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("damage"); // done to the copy before its check
        QTest::newRow("sound") << QString() << QString();
        QTest::newRow("protected, sound") << u"Segreta"_s << QString();
        QTest::newRow("flipped middle page") << QString() << u"flip"_s;
        QTest::newRow("protected, flipped middle page") << u"Segreta"_s << u"flip"_s;
        QTest::newRow("last page cut in half") << QString() << u"cut"_s;
        QTest::newRow("protected, first page zeroed") << u"Segreta"_s << u"zero first"_s;
    }
    void theCopyIsCheckedAfterTheWindow()
    {
        QFETCH(QString, password);
        QFETCH(QString, damage);
        TestFolder folder(300, password);
        archive::keepCardOrder(folder.archive(), password);
        compactedYesterday(folder, password);
        folder.write(u"schedario_backup.mdb"_s, "old backup");
        const QByteArray archive = folder.read(u"schedario.mdb"_s);
        const int pageSize = folder.scalar(u"PRAGMA page_size"_s, password).toInt();
        app::setCopyCheckHook([&](const QString &copy) {
            QFile file(copy);
            if (damage.isEmpty() || !file.open(QIODevice::ReadWrite))
                return;
            QByteArray bytes = file.readAll();
            const qsizetype middle = (bytes.size() / pageSize / 2) * pageSize;
            if (damage == u"flip")
                for (qsizetype i = middle + 100; i < middle + pageSize; i += 97)
                    bytes[i] = char(bytes[i] ^ 0x5a);
            else if (damage == u"cut")
                bytes.chop(pageSize / 2);
            else
                bytes.replace(0, pageSize, QByteArray(pageSize, '\0'));
            file.resize(0);
            file.seek(0);
            file.write(bytes);
        });
        const auto unhook = qScopeGuard([] { app::setCopyCheckHook({}); });

        auto window = startIn(folder.path(), password);
        QVERIFY(!window->endRequested());
        // Up to the window only the copy is made: the old backup is there until it is checked.
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), QByteArray("old backup"));
        QCOMPARE(copiesBeside(folder).size(), 1);
        window->waitForCopyCheck();
        QCOMPARE(copiesBeside(folder), QStringList());
        QVERIFY2(folder.read(u"schedario.mdb"_s) == archive, "the start wrote to the archive");
        if (damage.isEmpty()) {
            QCOMPARE(folder.read(u"schedario_backup.mdb"_s), archive);
            QCOMPARE(folder.read(u"copie/schedario_2026-06-15.mdb"_s), archive);
            QVERIFY(!window->archiveReadOnly());
            QVERIFY(window->readOnlyNotice()->isHidden());
            QVERIFY(window->mymsg().history().isEmpty());
            return;
        }
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), QByteArray("old backup"));
        QVERIFY(!QFile::exists(folder.file(u"copie/schedario_2026-06-15.mdb"_s)));
        QVERIFY(window->archiveReadOnly());
        QCOMPARE(window->mymsg().lastText(), app::damagedArchiveMessage(folder.path()));
        QVERIFY(!window->readOnlyNotice()->isHidden());
        QVERIFY2(window->readOnlyNotice()->text().contains(u"sola lettura"_s),
                 qPrintable(window->readOnlyNotice()->text()));
        // Nothing more is written: a save is refused, and the card stays as it was typed.
        db::Table &cards = window->archive().cards();
        cards.edit();
        cards.setValue(u"Cognome_Nome"_s, u"Nuovo nome"_s);
        try {
            cards.post();
            QFAIL("a save went into a damaged archive");
        } catch (const core::Error &e) {
            QVERIFY2(e.text().contains(u"sola lettura"_s), qPrintable(e.text()));
        }
        QVERIFY(cards.isEditing());
        QCOMPARE(cards.value(u"Cognome_Nome"_s).toString(), u"Nuovo nome"_s);
        cards.cancel();
        QVERIFY(folder.read(u"schedario.mdb"_s) == archive);
        window.reset();
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), QByteArray("old backup"));

        // The next start checks the archive before its window, where damage is offered the
        // salvage; this archive is sound (only its copy was damaged), so its backup is renewed
        // then, and the start after it checks after the window again.
        app::setCopyCheckHook({});
        window = startIn(folder.path(), password);
        QVERIFY(!window->endRequested());
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), archive);
        QCOMPARE(copiesBeside(folder), QStringList());
        QVERIFY(!window->archiveReadOnly());
        window.reset();
        window = startIn(folder.path(), password);
        QCOMPARE(copiesBeside(folder).size(), 1);
    }

    // Each of the program's writes asked for while the copy is being checked waits for the
    // check behind a busy cursor, then lands; once the check is over a save does not wait.
    void aWriteDuringTheCheckWaitsAndLands_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("save") << u"save"_s;
        QTest::newRow("delete") << u"delete"_s;
        QTest::newRow("password change") << u"password"_s;
        QTest::newRow("compaction") << u"compaction"_s;
    }
    void aWriteDuringTheCheckWaitsAndLands()
    {
        QFETCH(QString, write);
        TestFolder folder(300);
        archive::keepCardOrder(folder.archive(), {});
        compactedYesterday(folder, {});
        const QByteArray archive = folder.read(u"schedario.mdb"_s);
        QSemaphore checkMayGo;
        app::setCopyCheckHook([&](const QString &) { checkMayGo.acquire(); });
        const auto unhook = qScopeGuard([] { app::setCopyCheckHook({}); });
        auto window = startIn(folder.path(), {});
        // The delete is confirmed.
        window->mymsg().setAutoReply(
            [](const QString &, ui::MessageBox::Kind) { return int(ui::MessageBox::Yes); });
        // On every way out the check may end before the window waits for it.
        const auto letGo = qScopeGuard([&] { checkMayGo.release(10); });
        QVERIFY(!window->endRequested());
        bool busyWhileWaiting = false;
        bool writtenBeforeTheCheck = true;
        QTimer::singleShot(300, [&] {
            busyWhileWaiting = QGuiApplication::overrideCursor() != nullptr;
            writtenBeforeTheCheck = folder.read(u"schedario.mdb"_s) != archive;
            checkMayGo.release();
        });
        db::Table &cards = window->archive().cards();
        QString password;
        if (write == u"save") {
            cards.edit();
            cards.setValue(u"Cognome_Nome"_s, u"Atteso"_s);
            cards.post();
        } else if (write == u"delete") {
            cards.remove();
        } else if (write == u"password") {
            window->changePassword({QString(), u"nuova"_s, u"nuova"_s});
            password = u"nuova"_s;
        } else {
            window->compactArchive();
        }
        QVERIFY2(busyWhileWaiting, "the write did not wait for the check");
        QVERIFY2(!writtenBeforeTheCheck, "the archive was written while its copy was checked");
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY2(folder.read(u"schedario.mdb"_s) != archive, "the write did not land");
        if (write == u"save")
            QCOMPARE(number(folder,
                            u"SELECT count(*) FROM Anagrafica WHERE Cognome_Nome = 'Atteso'"_s,
                            password),
                     1);
        QCOMPARE(number(folder, u"SELECT count(*) FROM Anagrafica"_s, password),
                 write == u"delete" ? 299 : 300);
        // The backup is the archive as it was at this start, checked (a password change gives
        // it the new password too).
        if (password.isEmpty())
            QCOMPARE(folder.read(u"schedario_backup.mdb"_s), archive);
        else
            QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, password,
                                   u"schedario_backup.mdb"_s),
                     u"300"_s);
        QCOMPARE(copiesBeside(folder), QStringList());

        cards.edit();
        cards.setValue(u"Cognome_Nome"_s, u"Subito"_s);
        cards.post();
        QCOMPARE(number(folder, u"SELECT count(*) FROM Anagrafica WHERE Cognome_Nome = 'Subito'"_s,
                        password),
                 1);
    }

    // "Compatta archivio" on the configuration page: refused while another program has the
    // archive open, then done; the window goes on with its tables open either way.
    void compactFromTheConfigurationPage()
    {
        TestFolder folder(400, u"pw"_s);
        auto window = startIn(folder.path(), u"pw"_s);
        QVERIFY(!window->endRequested());
        window->waitForCopyCheck();
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 20"_s, u"pw"_s);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        auto *button = window->findChild<QPushButton *>(u"btn_compatta"_s);
        QVERIFY(button);
        QCOMPARE(button->text(), u"Compatta archivio"_s);
        {
            QProcess holder;
            holder.start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"),
                         {folder.archive(), u"shared"_s, u"pw"_s});
            QVERIFY(holder.waitForReadyRead(10000));
            button->click();
            holder.kill();
            holder.waitForFinished();
        }
        QVERIFY2(window->mymsg().lastText().contains(u"aperto in un altro programma"_s),
                 qPrintable(window->mymsg().lastText()));
        QVERIFY(folder.read(u"schedario.mdb"_s) == before);
        QVERIFY(window->archive().cards().isOpen());

        // What went well is told as such, once the window shows its cards again.
        bool openWhenTold = false;
        window->mymsg().setAutoReply([&](const QString &, ui::MessageBox::Kind) {
            openWhenTold = window->archive().cards().isOpen();
            return 0;
        });
        button->click();
        window->mymsg().setAutoReply({});
        QVERIFY2(window->mymsg().lastText().startsWith(u"   Archivio compattato: da "_s),
                 qPrintable(window->mymsg().lastText()));
        QCOMPARE(window->mymsg().history().last().kind, ui::MessageBox::Kind::Information);
        QVERIFY(openWhenTold);
        QVERIFY(folder.read(u"schedario.mdb"_s).size() < before.size());
        QCOMPARE(folder.scalar(u"PRAGMA freelist_count"_s, u"pw"_s), u"0"_s);
        QVERIFY(window->archive().cards().isOpen());
        QCOMPARE(window->archive().cards().recordCount(), 20);
        QVERIFY(window->isEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(TestUpkeep)
#include "tst_upkeep.moc"
