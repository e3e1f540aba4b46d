// quirella-archivio stampa: a layout of the folder's stampe/ over every card, into a PDF read
// back with pdftotext.

#include "tests/support/testarchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;

class TestStampa : public QObject
{
    Q_OBJECT

    struct Run
    {
        int code;
        QString out;
        QString err;
    };

    static Run run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        env.remove(u"DISPLAY"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    static QString tool(const QString &name, const QStringList &args)
    {
        QProcess p;
        p.start(name, args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    static void addSample(const TestFolder &folder, const QString &name)
    {
        QDir(folder.path()).mkpath(u"stampe"_s);
        QVERIFY(QFile::copy(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/") + name,
                            folder.file(u"stampe/"_s + name)));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
    }

    // A card with five long notes prints whole over two pages of the card layout, the
    // password read from standard input; the PDF is named and titled after the layout.
    void longCardPrintsWholeOnTwoPages()
    {
        TestFolder folder(3, u"Chiave 7"_s);
        addSample(folder, u"scheda_cliente.frf"_s);
        QStringList words;
        for (int i = 0; i < 240; ++i)
            words << u"parola%1"_s.arg(i);
        const QString note = words.join(u' '); // about 1,700 characters
        const QString sql =
            u"UPDATE Anagrafica SET Note='N %1', Esito_primo='E %1', Note_Prossimo='P %1', "
            "Acquisti_fatti='A %1', Possibilita_future='F %1' WHERE ID_Anagrafica="
            "(SELECT MIN(ID_Anagrafica) FROM Anagrafica)"_s.arg(note);
        folder.sql(sql, u"Chiave 7"_s);
        const QString pdf = folder.file(u"schede.pdf"_s);
        const Run r = run({u"stampa"_s, folder.path(), u"scheda_cliente"_s, pdf}, "Chiave 7\n");
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(u"Pagine: 4"_s), qPrintable(r.out + r.err));
        const QString text = tool(u"pdftotext"_s, {pdf, u"-"_s});
        // The page footer comes between the pieces of a note that continues.
        QString flat = text;
        flat.remove(QRegularExpression(u"Stampata il [^\n]* pagina \\d+ di \\d+\n*\f?"_s));
        flat.replace(u'\n', u' ');
        for (const QString &mark : {u"N "_s, u"E "_s, u"P "_s, u"A "_s, u"F "_s}) {
            const QString all = mark + note;
            // Every word of every note, in order, whatever the line breaks.
            QRegularExpression re(QRegularExpression::escape(all).replace(u"\\ "_s, u"\\s+"_s));
            QVERIFY2(re.match(flat).hasMatch(), qPrintable(mark));
        }
        // Three cards on four pages: the long one on two, its stamps line after its notes.
        QCOMPARE(text.count(u"Scheda creata il"_s), 3);
        const qsizetype lastNote = flat.lastIndexOf(u"parola239"_s);
        QVERIFY(flat.indexOf(u"Scheda creata il"_s, lastNote) > lastNote);
        for (int page = 1; page <= 4; ++page)
            QVERIFY(text.contains(u"pagina %1 di 4"_s.arg(page)));
        QVERIFY(
            tool(u"pdfinfo"_s, {pdf}).contains(QRegularExpression(u"Title:\\s+scheda_cliente"_s)));
    }

    void groupedListCountsEachZone()
    {
        TestFolder folder(60);
        addSample(folder, u"elenco_per_zona.frf"_s);
        const QString pdf = folder.file(u"zone.pdf"_s);
        const Run r = run({u"stampa"_s, folder.path(), u"elenco_per_zona.frf"_s, pdf});
        QCOMPARE(r.code, 0);
        const QString text = tool(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s});
        QMap<QString, int> expected;
        const QString rows = folder.scalar(
            u"SELECT group_concat(z || '=' || n, ';') FROM (SELECT coalesce(nullif(Zona, ''), "
            "'(nessuna)') AS z, count(*) AS n FROM Anagrafica GROUP BY z)"_s);
        for (const QString &pair : rows.split(u';')) {
            const QStringList kv = pair.split(u'=');
            expected[kv[0]] = kv[1].toInt();
        }
        QVERIFY(expected.size() >= 2);
        int total = 0;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(text.count(u"Zona: "_s + it.key() + u'\n'), 1);
            QVERIFY2(text.contains(u"Clienti nella zona %1: %2"_s.arg(it.key()).arg(it.value())),
                     qPrintable(text));
            total += it.value();
        }
        QVERIFY(text.contains(u"Clienti in elenco: %1"_s.arg(total)));
    }

    // Ctrl+C, a terminate (a desktop logging out) or a hang-up while the PDF is being written:
    // the tool stops at the next page, says so, and leaves no half file; a PDF written before
    // under that name stays as it was.
    void aSignalStopsItAndLeavesNoHalfFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("terminate") << int(SIGTERM);
        QTest::newRow("hang-up") << int(SIGHUP);
    }
    void aSignalStopsItAndLeavesNoHalfFile()
    {
        QFETCH(int, signal);
        TestFolder folder(30000);
        addSample(folder, u"elenco_clienti.frf"_s);
        QTemporaryDir out;
        const QString pdf = out.filePath(u"elenco.pdf"_s);
        {
            QFile old(pdf);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("il PDF di ieri");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"),
                {u"stampa"_s, folder.path(), u"elenco_clienti"_s, pdf});
        QVERIFY(p.waitForStarted());
        const auto files = [&] {
            return QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // The pages are being written once the tool holds a new file open in the folder (an
        // unnamed one where the file system has them).
        const QString fds = u"/proc/%1/fd"_s.arg(p.processId());
        const auto writing = [&] {
            for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::AllEntries | QDir::System))
                if (fd.symLinkTarget().startsWith(out.path() + u'/'))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(writing() || p.state() == QProcess::NotRunning, 120000);
        QVERIFY2(p.state() == QProcess::Running, p.readAllStandardError().constData());
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
        QVERIFY2(p.readAllStandardError().contains("Stampa interrotta"), "no message");
        QCOMPARE(files(), QStringList{u"elenco.pdf"_s});
        QFile old(pdf);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("il PDF di ieri"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("message");
        QTest::newRow("outside the folder") << u"../schedario.mdb"_s << u"non è il nome"_s;
        QTest::newRow("hidden name") << u".frf"_s << u"non è il nome"_s;
        QTest::newRow("missing") << u"manca"_s << u"«manca.frf» non esiste"_s;
        QTest::newRow("not a layout") << u"rotto"_s << u"non è leggibile"_s;
    }

    // What cannot be printed says why and leaves an earlier PDF as it was.
    void refusals()
    {
        QFETCH(QString, layout);
        QFETCH(QString, message);
        TestFolder folder(5);
        QDir(folder.path()).mkpath(u"stampe"_s);
        folder.write(u"stampe/rotto.frf"_s, "<html/>");
        folder.write(u"vecchio.pdf"_s, "old");
        const Run r = run({u"stampa"_s, folder.path(), layout, folder.file(u"vecchio.pdf"_s)});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(folder.read(u"vecchio.pdf"_s), QByteArray("old"));
        QCOMPARE(run({u"stampa"_s, folder.path(), u"x"_s}).code, 2);
    }
};

QTEST_GUILESS_MAIN(TestStampa)
#include "tst_stampa.moc"
