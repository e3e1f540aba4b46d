// The real program killed at many moments of its start-up upkeep: the archive is always whole,
// the backup is either the old one or a complete copy of the archive, and the next start
// cleans up after the killed one.
#include "tests/support/testarchive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
};

// Starts the program in the folder with the phase marks on; the password goes to its login.
Run startProgram(const QString &folder, const QString &password)
{
    Run run;
    run.process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"QUIRELLA_TEMPI_AVVIO"_s, u"1"_s);
    run.process->setProcessEnvironment(env);
    run.process->setWorkingDirectory(folder);
    run.process->setProcessChannelMode(QProcess::SeparateChannels);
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
QMap<QString, qint64> markTimes(const QString &folder, const QString &password)
{
    Run run = startProgram(folder, password);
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

qint64 cardsIn(const TestFolder &folder, const QString &name, const QString &password)
{
    TestFolder copy(-1);
    copy.write(u"schedario.mdb"_s, folder.read(name));
    if (copy.scalar(u"PRAGMA integrity_check"_s, password) != u"ok")
        return -1;
    return copy.scalar(u"SELECT count(*) FROM Anagrafica"_s, password).toLongLong();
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
        QTest::newRow("plain") << QString() << 30000;
        QTest::newRow("protected") << u"Segreta"_s << 8000;
    }
    void killedStartLeavesArchiveAndBackup()
    {
        QFETCH(QString, password);
        QFETCH(int, cards);
        TestFolder folder(cards, password);
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 7 = 0"_s, password);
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
        QVERIFY2(marks.contains(u"login"_s) && marks.contains(u"compaction"_s) &&
                     marks.contains(u"paint"_s),
                 qPrintable(QStringList(marks.keys()).join(u' ')));
        const qint64 from = marks.value(u"login"_s);
        // A few kills fall after the upkeep, when the new backup is in place.
        const qint64 to = marks.value(u"compaction"_s) + (marks.value(u"compaction"_s) - from) / 6;
        QVERIFY2(to - from > 40, "the upkeep is long enough to be killed in the middle");

        int newBackups = 0;
        constexpr int Kills = 16;
        for (int k = 0; k < Kills; ++k) {
            reset();
            const qint64 at = from + (to - from) * k / (Kills - 1);
            Run run = startProgram(folder.path(), password);
            while (run.clock.elapsed() < at && run.process->state() == QProcess::Running)
                QThread::usleep(500);
            ::kill(pid_t(run.process->processId()), SIGKILL);
            run.process->waitForFinished(10000);
            const QString when = u"killed at %1 ms of %2-%3"_s.arg(at).arg(from).arg(to);

            QVERIFY2(QFile::exists(folder.archive()), qPrintable(when));
            QCOMPARE(cardsIn(folder, u"schedario.mdb"_s, password), kept);
            const QByteArray backup = folder.read(u"schedario_backup.mdb"_s);
            QVERIFY2(backup == oldBackup || backup == archive,
                     qPrintable(when + u": backup neither old nor whole"_s));
            newBackups += backup == archive;

            // The next start cleans up after the killed one and does its upkeep.
            QVERIFY(markTimes(folder.path(), password).contains(u"paint"_s));
            QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
            QCOMPARE(cardsIn(folder, u"schedario.mdb"_s, password), kept);
            QCOMPARE(cardsIn(folder, u"schedario_backup.mdb"_s, password), kept);
        }
        QVERIFY2(newBackups > 0 && newBackups < Kills,
                 "kills fell both before and after the backup");
    }
};

QTEST_GUILESS_MAIN(TestUpkeepKill)
#include "tst_upkeepkill.moc"
