// The terminal's restore killed at many moments: the archive is always the old one or the
// restored one, and once it is the restored one the old one is kept among the dated copies.
#include "tests/support/testarchive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<QProcess> startRestore(const QString &folder, const QString &password)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QUIRELLA_TEMPI_AVVIO"_s, u"1"_s);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process->setProcessEnvironment(env);
    process->setReadChannel(QProcess::StandardError);
    process->start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"),
                   {u"ripristina"_s, folder, u"schedario_2026-06-10.mdb"_s});
    process->waitForStarted();
    process->write(password.toUtf8() + '\n');
    process->closeWriteChannel();
    return process;
}

// Reads standard error until the mark; the empty mark is the start itself.
bool waitForMark(QProcess &process, const QByteArray &mark)
{
    if (mark.isEmpty())
        return true;
    const QByteArray wanted = "quirella-ripristino " + mark;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        if (!process.canReadLine() && !process.waitForReadyRead(2)
            && process.state() != QProcess::Running)
            return false;
        while (process.canReadLine())
            if (process.readLine().trimmed() == wanted)
                return true;
    }
    return false;
}

} // namespace

class TestRestoreKill : public QObject
{
    Q_OBJECT

private slots:
    void killedRestoreLosesNothing_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cards");
        QTest::newRow("plain") << QString() << 20000;
        QTest::newRow("protected") << u"Segreta"_s << 6000;
    }
    void killedRestoreLosesNothing()
    {
        QFETCH(QString, password);
        QFETCH(int, cards);
        TestFolder folder(cards, password);
        const QByteArray copy = folder.read(u"schedario.mdb"_s);
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 3 = 0"_s, password);
        const QByteArray current = folder.read(u"schedario.mdb"_s);
        auto reset = [&] {
            QDir(folder.file(u"copie"_s)).removeRecursively();
            for (const QString &name : QDir(folder.path()).entryList(QDir::Files))
                QFile::remove(folder.file(name));
            QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
            folder.write(u"schedario.mdb"_s, current);
            folder.write(u"copie/schedario_2026-06-10.mdb"_s, copy);
        };

        // The moments of a whole run, each mark's time from the start.
        reset();
        QElapsedTimer clock;
        clock.start();
        QList<QPair<QByteArray, qint64>> marks{{QByteArray(), 0}};
        {
            auto whole = startRestore(folder.path(), password);
            for (const QByteArray mark : {"copy", "check", "kept", "renamed"}) {
                QVERIFY2(waitForMark(*whole, mark), mark.constData());
                marks.append({mark, clock.elapsed()});
            }
            QVERIFY(whole->waitForFinished(60000));
            QCOMPARE(whole->exitCode(), 0);
        }
        QCOMPARE(folder.read(u"schedario.mdb"_s), copy);

        int restored = 0, kills = 0;
        for (qsizetype i = 0; i < marks.size(); ++i) {
            // After the last mark, once: the restore is done then.
            const bool last = i + 1 == marks.size();
            const qint64 length = last ? 0 : marks[i + 1].second - marks[i].second;
            for (int third = 0; third < (last ? 1 : 3); ++third) {
                reset();
                auto run = startRestore(folder.path(), password);
                QVERIFY(waitForMark(*run, marks[i].first));
                QElapsedTimer since;
                since.start();
                while (since.elapsed() < length * third / 3 && run->state() == QProcess::Running)
                    QThread::usleep(200);
                ::kill(pid_t(run->processId()), SIGKILL);
                run->waitForFinished(10000);
                ++kills;
                const QString when = u"killed %1 ms after '%2'"_s.arg(length * third / 3)
                                         .arg(QString::fromLatin1(marks[i].first));

                const QByteArray archive = folder.read(u"schedario.mdb"_s);
                QVERIFY2(archive == current || archive == copy,
                         qPrintable(when + u": the archive is neither the old nor the copy"_s));
                QCOMPARE(folder.read(u"copie/schedario_2026-06-10.mdb"_s), copy);
                const QStringList kept = QDir(folder.file(u"copie"_s)).entryList(QDir::Files);
                if (archive == copy) {
                    ++restored;
                    QVERIFY2(kept.contains(u"schedario_2026-06-10.mdb"_s) && kept.size() == 2,
                             qPrintable(when + u": "_s + kept.join(u' ')));
                    const QString other =
                        kept[0] == u"schedario_2026-06-10.mdb" ? kept[1] : kept[0];
                    QVERIFY2(folder.read(u"copie/"_s + other) == current,
                             qPrintable(when + u": the old archive was not kept"_s));
                }
                // What a killed run leaves beside the archive is only its temporary files (and
                // the record of what the archive is).
                for (const QString &name : QDir(folder.path()).entryList(QDir::Files))
                    QVERIFY2(name == u"schedario.mdb" || name.startsWith(u"mdb")
                                 || name == u"schedario.ldb" || name == u"schedario.id",
                             qPrintable(when + u": "_s + name));
            }
        }
        QVERIFY2(restored > 0 && restored < kills, "kills fell both before and after the rename");
    }
};

QTEST_GUILESS_MAIN(TestRestoreKill)
#include "tst_restorekill.moc"
