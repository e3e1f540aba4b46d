// The real program killed at many moments of its start-up upkeep, the compaction's when one is
// due, the check of the backup's copy after the window when none is: the archive is always
// whole, the backup is either the old one or a complete copy of the archive, and the next start
// cleans up after the killed one.
#include "archive/archive.h"
#include "tests/support/testarchive.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
};

// Starts the program in the folder with the phase marks on; the password goes to its login.
// With a temporary folder given, the program keeps its temporary files there.
Run startProgram(const QString &folder, const QString &password, const QString &tmp = {})
{
    Run run;
    run.process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"QUIRELLA_TEMPI_AVVIO"_s, u"1"_s);
    if (!tmp.isEmpty())
        env.insert(u"TMPDIR"_s, tmp);
    run.process->setProcessEnvironment(env);
    run.process->setWorkingDirectory(folder);
    run.process->setProcessChannelMode(QProcess::SeparateChannels);
    run.process->setReadChannel(QProcess::StandardError);
    run.clock.start();
    run.process->start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella"), {});
    run.process->waitForStarted();
    run.process->write(password.toUtf8() + '\n');
    run.process->waitForBytesWritten(10000);
    run.process->closeWriteChannel();
    return run;
}

// Milliseconds from the launch to each mark of a start that runs to its end, from the marks'
// own stamps (the monotonic clock, as QElapsedTimer's).
QMap<QString, qint64> markTimes(const QString &folder, const QString &password,
                                const QString &tmp = {})
{
    Run run = startProgram(folder, password, tmp);
    const qint64 launched = run.clock.msecsSinceReference();
    run.process->waitForFinished(60000);
    QMap<QString, qint64> marks;
    for (const QByteArray &line : run.process->readAllStandardError().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "quirella-avvio")
            marks.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong() / 1000 - launched);
    }
    return marks;
}

// Reads the start's standard error until it prints the mark.
bool waitForMark(QProcess &process, const QByteArray &mark)
{
    const QByteArray wanted = "quirella-avvio " + mark + ' ';
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        if (!process.canReadLine() && !process.waitForReadyRead(2)
            && process.state() != QProcess::Running)
            return false;
        while (process.canReadLine())
            if (process.readLine().startsWith(wanted))
                return true;
    }
    return false;
}

// The cards in a copy of the file, taken with its rollback journal when a killed write left one:
// the two are the archive, and the next open plays the journal back.
qint64 cardsIn(const TestFolder &folder, const QString &name, const QString &password)
{
    TestFolder copy(-1);
    copy.write(u"schedario.mdb"_s, folder.read(name));
    if (const QString journal = name + u"-journal"_s; QFile::exists(folder.file(journal)))
        copy.write(u"schedario.mdb-journal"_s, folder.read(journal));
    if (copy.scalar(u"PRAGMA integrity_check"_s, password) != u"ok")
        return -1;
    return copy.scalar(u"SELECT count(*) FROM Anagrafica"_s, password).toLongLong();
}

// The archive records its last compaction long ago: a start compacts it.
void compactedLongAgo(const TestFolder &folder, const QString &password)
{
    folder.sql(u"PRAGMA user_version = %1"_s.arg(QDate(2020, 1, 1).toJulianDay()), password);
}

// The archive was compacted today: a start only copies it and checks the copy.
void compactedToday(const TestFolder &folder, const QString &password)
{
    folder.sql(u"PRAGMA user_version = %1"_s.arg(QDate::currentDate().toJulianDay()), password);
}

} // namespace

class TestUpkeepKill : public QObject
{
    Q_OBJECT

private slots:
    void killedStartLeavesArchiveAndBackup_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cards");
        QTest::addColumn<bool>("compacting");
        QTest::newRow("plain") << QString() << 30000 << false;
        QTest::newRow("protected") << u"Segreta"_s << 8000 << false;
        QTest::newRow("plain-compacting") << QString() << 30000 << true;
        QTest::newRow("protected-compacting") << u"Segreta"_s << 8000 << true;
    }
    void killedStartLeavesArchiveAndBackup()
    {
        QFETCH(QString, password);
        QFETCH(int, cards);
        QFETCH(bool, compacting);
        TestFolder folder(cards, password);
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 7 = 0"_s, password);
        if (compacting) {
            compactedLongAgo(folder, password);
        } else {
            // A start then has nothing to write: it copies the archive, checks after the window.
            compactedToday(folder, password);
            archive::keepCardOrder(folder.archive(), password);
        }
        const qint64 kept =
            folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, password).toLongLong();
        const QByteArray archive = folder.read(u"schedario.mdb"_s);
        // An older backup, told apart from a new one by its number of cards.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 5 = 0"_s, password);
        const QByteArray oldBackup = folder.read(u"schedario.mdb"_s);
        auto reset = [&] {
            for (const QString &name : QDir(folder.path()).entryList(QDir::Files))
                QFile::remove(folder.file(name));
            folder.write(u"schedario.mdb"_s, archive);
            folder.write(u"schedario_backup.mdb"_s, oldBackup);
        };

        reset();
        const QMap<QString, qint64> marks = markTimes(folder.path(), password);
        QVERIFY2(marks.contains(u"login"_s) && marks.contains(u"compaction"_s) == compacting
                     && marks.contains(u"paint"_s),
                 qPrintable(QStringList(marks.keys()).join(u' ')));
        // Without a compaction the copy is checked after the first paint. The backup takes its
        // place right after the check: in whole milliseconds the two marks may be equal.
        QStringList timed;
        for (auto it = marks.cbegin(); it != marks.cend(); ++it)
            timed << it.key() + u' ' + QString::number(it.value());
        if (!compacting)
            QVERIFY2(marks.value(u"copy"_s) < marks.value(u"paint"_s)
                         && marks.value(u"paint"_s) < marks.value(u"check"_s)
                         && marks.value(u"check"_s) <= marks.value(u"backup"_s),
                     qPrintable(timed.join(u", "_s)));
        // Each kill is anchored to a phase mark the killed start prints, and falls at a part of
        // the time that ran to the next mark in the measured start, so that it hits the phase
        // however loaded the machine is.
        QList<QPair<QString, qint64>> order;
        // The progress window shows only on a start that takes long enough: no anchor.
        for (auto it = marks.cbegin(); it != marks.cend(); ++it)
            if (it.key() != u"progress")
                order.append({it.key(), it.value()});
        std::sort(order.begin(), order.end(),
                  [](const auto &a, const auto &b) { return a.second < b.second; });
        struct Kill
        {
            QByteArray mark;
            qint64 after;
        };
        QList<Kill> kills;
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            const QString &mark = order[i].first;
            if (mark == u"main" || mark == u"tables")
                continue;
            const qint64 length = order[i + 1].second - order[i].second;
            for (int third = 0; third < 3; ++third)
                kills.append({mark.toLatin1(), length * third / 3});
        }
        QVERIFY(kills.size() >= 12);

        int newBackups = 0;
        for (const Kill &kill : std::as_const(kills)) {
            reset();
            Run run = startProgram(folder.path(), password);
            QVERIFY2(waitForMark(*run.process, kill.mark), kill.mark.constData());
            QElapsedTimer since;
            since.start();
            while (since.elapsed() < kill.after && run.process->state() == QProcess::Running)
                QThread::usleep(200);
            ::kill(pid_t(run.process->processId()), SIGKILL);
            run.process->waitForFinished(10000);
            const QString when =
                u"killed %1 ms after %2"_s.arg(kill.after).arg(QString::fromLatin1(kill.mark));

            QVERIFY2(QFile::exists(folder.archive()), qPrintable(when));
            QVERIFY2(cardsIn(folder, u"schedario.mdb"_s, password) == kept, qPrintable(when));
            const QByteArray backup = folder.read(u"schedario_backup.mdb"_s);
            QVERIFY2(backup == oldBackup || backup == archive,
                     qPrintable(when + u": backup neither old nor whole"_s));
            newBackups += backup == archive;

            // The next start cleans up after the killed one and does its upkeep.
            QVERIFY(markTimes(folder.path(), password).contains(u"paint"_s));
            QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
            QVERIFY2(cardsIn(folder, u"schedario.mdb"_s, password) == kept,
                     qPrintable(when + u", then a whole start"_s));
            QVERIFY2(cardsIn(folder, u"schedario_backup.mdb"_s, password) == kept,
                     qPrintable(when + u", then a whole start: the backup"_s));
        }
        QVERIFY2(newBackups > 0 && newBackups < kills.size(),
                 "kills fell both before and after the backup");
    }

    // A terminate (a desktop logging out) or a hang-up during the upkeep: the program stops
    // it, removes the two archive-size copies it was writing and ends, by itself and soon;
    // the archive and the backup are as they were or as the finished upkeep made them.
    void aSignalDuringTheUpkeepRemovesItsCopies_data()
    {
        QTest::addColumn<int>("signal");
        // Quarters of the time from the login to the compaction's end.
        QTest::addColumn<int>("quarter");
        for (int quarter = 1; quarter <= 3; ++quarter) {
            QTest::addRow("terminate %d/4", quarter) << int(SIGTERM) << quarter;
            QTest::addRow("hang-up %d/4", quarter) << int(SIGHUP) << quarter;
        }
        // After the upkeep, before the window is up.
        QTest::addRow("terminate at the end") << int(SIGTERM) << 4;
    }
    void aSignalDuringTheUpkeepRemovesItsCopies()
    {
        QFETCH(int, signal);
        QFETCH(int, quarter);
        TestFolder folder(30000);
        compactedLongAgo(folder, {});
        const QByteArray archive = folder.read(u"schedario.mdb"_s);
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 5 = 0"_s);
        const QByteArray oldBackup = folder.read(u"schedario.mdb"_s);
        const qint64 kept = [&] {
            TestFolder copy(-1);
            copy.write(u"schedario.mdb"_s, archive);
            return copy.scalar(u"SELECT count(*) FROM Anagrafica"_s).toLongLong();
        }();
        auto reset = [&] {
            for (const QString &name : QDir(folder.path()).entryList(QDir::Files))
                QFile::remove(folder.file(name));
            folder.write(u"schedario.mdb"_s, archive);
            folder.write(u"schedario_backup.mdb"_s, oldBackup);
        };
        reset();
        const QMap<QString, qint64> marks = markTimes(folder.path(), {});
        QVERIFY(marks.contains(u"login"_s) && marks.contains(u"compaction"_s));
        const qint64 upkeep = marks[u"compaction"_s] - marks[u"login"_s];

        reset();
        Run run = startProgram(folder.path(), {});
        QVERIFY(waitForMark(*run.process, "login"));
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < upkeep * quarter / 4 && run.process->state() == QProcess::Running)
            QThread::usleep(200);
        QVERIFY2(run.process->state() == QProcess::Running, "the start ended before the signal");
        QCOMPARE(::kill(pid_t(run.process->processId()), signal), 0);
        QElapsedTimer ending;
        ending.start();
        QVERIFY(run.process->waitForFinished(30000));
        const qint64 endedIn = ending.elapsed();
        // Past the upkeep the signal ends the program as it always did: nothing is left then.
        if (quarter < 4)
            QCOMPARE(run.process->exitStatus(), QProcess::NormalExit);
        const QByteArray rest = run.process->readAllStandardError();
        // Stopped before its window came up, or (the signal at the very end) closed with it.
        QVERIFY2(!rest.contains(" paint ") || rest.contains(" compaction "), rest.constData());
        QVERIFY2(endedIn < upkeep + 5000, qPrintable(QString::number(endedIn)));
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(!QFile::exists(folder.file(u"schedario.ldb"_s)));
        QCOMPARE(cardsIn(folder, u"schedario.mdb"_s, {}), kept);
        const QByteArray backup = folder.read(u"schedario_backup.mdb"_s);
        QVERIFY2(backup == oldBackup || cardsIn(folder, u"schedario_backup.mdb"_s, {}) == kept,
                 "backup neither old nor whole");
    }

    // A terminate or hang-up while the copy is checked after the window: the program stops the
    // check, removes the copy and ends soon; the backup is the old one or the checked copy.
    void aSignalDuringTheCheckRemovesTheCopy_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("anchor"); // the mark the signal follows
        QTest::addColumn<int>("third"); // of the time from the first paint to the check's end
        QTest::addRow("terminate 1/3") << int(SIGTERM) << QByteArray("paint") << 1;
        QTest::addRow("terminate 2/3") << int(SIGTERM) << QByteArray("paint") << 2;
        QTest::addRow("hang-up 1/3") << int(SIGHUP) << QByteArray("paint") << 1;
        // The copy made, the window not yet up: the check is not begun.
        QTest::addRow("terminate after the copy") << int(SIGTERM) << QByteArray("copy") << 0;
    }
    void aSignalDuringTheCheckRemovesTheCopy()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, anchor);
        QFETCH(int, third);
        TestFolder folder(30000);
        compactedToday(folder, {});
        folder.write(u"schedario_backup.mdb"_s, "old backup");
        const QMap<QString, qint64> marks = markTimes(folder.path(), {});
        // As the first start left it, with the card list's stored order: a later one writes
        // nothing to it.
        const QByteArray archive = folder.read(u"schedario.mdb"_s);
        QVERIFY(marks.contains(u"paint"_s) && marks.contains(u"check"_s));
        const qint64 check = marks[u"check"_s] - marks[u"paint"_s];
        QVERIFY(QFile::remove(folder.file(u"schedario_backup.mdb"_s)));
        folder.write(u"schedario_backup.mdb"_s, "old backup");
        QDir(folder.file(u"copie"_s)).removeRecursively();

        Run run = startProgram(folder.path(), {});
        QVERIFY(waitForMark(*run.process, anchor));
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < check * third / 3 && run.process->state() == QProcess::Running)
            QThread::usleep(200);
        ::kill(pid_t(run.process->processId()), signal);
        QElapsedTimer ending;
        ending.start();
        QVERIFY(run.process->waitForFinished(30000));
        QVERIFY2(ending.elapsed() < check + 5000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(run.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(!QFile::exists(folder.file(u"schedario.ldb"_s)));
        QVERIFY(folder.read(u"schedario.mdb"_s) == archive);
        const QByteArray backup = folder.read(u"schedario_backup.mdb"_s);
        QVERIFY2(backup == "old backup" || backup == archive, "backup neither old nor whole");
    }

    // The folder the program keeps the documents closed in is made only when a document is,
    // so a start killed with the window up leaves none; at start the empty ones that killed
    // runs left are removed, and one that holds a document or belongs to a running program
    // stays.
    void aKilledStartLeavesNoTemporaryFolder()
    {
        TestFolder folder(200);
        QTemporaryDir tmp;
        QProcess ended;
        ended.start(u"true"_s, {});
        QVERIFY(ended.waitForFinished());
        const qint64 dead = ended.processId();
        QDir dir(tmp.path());
        const QString stale = u"Quirella-%1-aB3dE5"_s.arg(dead);
        const QString holding = u"Quirella-%1-Xy7Wz9"_s.arg(dead);
        const QString running = u"Quirella-%1-Qq1Rr2"_s.arg(QCoreApplication::applicationPid());
        for (const QString &name : {stale, holding, running})
            QVERIFY(dir.mkdir(name));
        {
            QFile kept(dir.filePath(holding + u"/chiuso-1.doc"_s));
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write("un documento");
        }

        Run run = startProgram(folder.path(), {}, tmp.path());
        QVERIFY(waitForMark(*run.process, "tables"));
        ::kill(pid_t(run.process->processId()), SIGKILL);
        run.process->waitForFinished(10000);
        QCOMPARE(dir.entryList({u"Quirella-*"_s}, QDir::Dirs | QDir::Hidden),
                 QStringList({holding, running}));
    }
};

QTEST_GUILESS_MAIN(TestUpkeepKill)
#include "tst_upkeepkill.moc"
