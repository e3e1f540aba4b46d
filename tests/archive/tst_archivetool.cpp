/*
 * Runs the quirella-archivio program as a separate process and judges it by what a caller can
 * observe: exit code, standard output, standard error and the files it leaves. A test typically
 * builds a temporary folder in a known state, starts one or more commands on it through a shared
 * helper, and then reads the folder back directly or through the library. Exit code 0 is expected
 * for success, 1 for a refused or failed command and 2 for an unknown one. Messages are matched by
 * Italian fragments, so rewording the program's output can break these tests.
 */
#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/database.h"
#include "platform/db/lockfile.h"
#include "platform/db/table.h"
#include "tests/support/smalldisk.h"
#include "tests/support/testarchive.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

class TestArchiveTool : public QObject
{
    Q_OBJECT

    struct Run
    {
        int code;
        QString out;
        QString err;
    };
    // Runs one command to its end, waiting at most 60 seconds. The input becomes the whole of the
    // program's standard input, which is how the password reaches it in the tests of protected
    // archives.
    static Run run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The output is decoded as UTF-8 below and compared with text such as "è pieno", so the
        // locale is fixed here instead of being inherited from the machine running the tests.
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), args);
        p.write(input);
        // Signals end of input once the pending bytes are written. Without it, a command reading
        // standard input to its end would wait until the timeout.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    // A full disk is named as the cause, and no file is left.
    void exportToAFullDiskSaysSo()
    {
        SmallDisk disk(1);
        SKIP_WITHOUT_SMALL_DISK(disk);
        // The source archive is built apart from the small disk, and before that disk is filled,
        // so only the export's destination lacks space.
        TestFolder folder(200);
        QVERIFY(disk.fill());
        for (const QString &name : {u"schede.csv"_s, u"schede.vcf"_s}) {
            const Run r = run({u"esporta"_s, folder.path(), disk.file(name)});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(u"il disco è pieno"_s), qPrintable(r.err));
            QVERIFY(!QFile::exists(disk.file(name)));
        }
    }

    void newArchiveWithSampleData()
    {
        // With -1 the folder starts without an archive, which nuovo requires: the second nuovo at
        // the end of this test is refused because one exists by then.
        TestFolder folder(-1);
        QVERIFY(QDir(folder.path()).mkpath(u"stampe"_s));
        // Put there before nuovo runs, under a name the program also ships, so that copying the
        // layouts meets a file already in place.
        folder.write(u"stampe/elenco_clienti.frf"_s, "il mio modello");
        const Run made = run({u"nuovo"_s, folder.path(), u"--esempio"_s});
        QCOMPARE(made.code, 0);
        // The shipped layouts, templates and manual come along; the folder's own file stays.
        QCOMPARE(folder.read(u"stampe/elenco_clienti.frf"_s), QByteArray("il mio modello"));
        for (const char *name :
             {"stampe/etichette_indirizzi.frf", "word/lettera_commerciale.docx", "manuale.pdf"})
            QVERIFY2(QFileInfo(folder.file(QString::fromLatin1(name))).size() > 0, name);
        const Run checked = run({u"controlla"_s, folder.path()});
        QCOMPARE(checked.code, 0);
        QVERIFY2(checked.out.contains(u"Schede: 300"_s), qPrintable(checked.out));
        QVERIFY(checked.out.contains(u"Quirella (5): Telefono"_s));
        // Every sample card can be saved again as it is.
        archive::Archive a;
        // The path must be set before connecting, and the tables opened before cards() is used.
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        db::Table &t = a.cards();
        // Nothing is changed between edit() and post(), so a failure here points to sample data
        // that the archive's own saving rules do not accept.
        for (int i = 0; i < t.recordCount(); ++i) {
            t.moveTo(i);
            t.edit();
            t.post();
        }
        // The archive opened above is still in scope, and the refusal must still name the existing
        // archive as its reason.
        const Run again = run({u"nuovo"_s, folder.path()});
        QCOMPARE(again.code, 1);
        QVERIFY(again.err.contains(u"già un archivio"_s));
    }

    // A folder whose archive is gone but whose backup is there (moved to the server, lost,
    // renamed by hand), or that is linked to the server: nuovo makes nothing there and the
    // file that is there stays as it was.
    void newArchiveNeverTakesAnotherCardFilesPlace_data()
    {
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("told");
        QTest::newRow("backup alone") << u"schedario_backup.mdb"_s << u"copia di sicurezza"_s;
        QTest::newRow("server card file") << u"schedario.server"_s << u"server"_s;
    }
    void newArchiveNeverTakesAnotherCardFilesPlace()
    {
        QFETCH(QString, present);
        QFETCH(QString, told);
        TestFolder folder(-1);
        folder.write(present, "contenuto di prima");
        // Both forms run on the same folder, so the second pass also relies on the first having
        // changed nothing.
        for (const QStringList &args : {QStringList{u"nuovo"_s, folder.path()},
                                        QStringList{u"nuovo"_s, folder.path(), u"--esempio"_s}}) {
            const Run made = run(args);
            QCOMPARE(made.code, 1);
            QVERIFY2(made.err.contains(told), qPrintable(made.err));
            QCOMPARE(folder.read(present), QByteArray("contenuto di prima"));
            // The listing must hold exactly the one file placed there, so a partly made archive or
            // a leftover work file fails the test too.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                     QStringList{present});
        }
    }

    // The disk fills while the sample cards are written (a file size limit stands in for
    // it): no archive and no folder are left, and the next try on a roomier disk succeeds.
    void sampleOnAFullDiskLeavesNothing()
    {
        TestFolder folder(-1);
        // Neither level of this path exists yet. The program has to create both, and after the
        // failure the check on "nuova" shows that the outer one was removed as well.
        const QString target = folder.file(u"nuova/cartella"_s);
        QProcess p;
        // The limit is counted in 512-byte blocks, so 100 allows files of 51200 bytes. Passing it
        // normally raises SIGXFSZ, which would kill the process; the empty trap ignores the
        // signal, exec inherits that, and the write fails with an error the program can handle.
        // Because exec replaces the shell, the exit code read below is the program's own. The two
        // arguments after the script become $0 and $1.
        p.start(u"/bin/sh"_s,
                {u"-c"_s, u"trap '' XFSZ; ulimit -f 100; exec \"$0\" nuovo \"$1\" --esempio"_s,
                 QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), target});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(!QFileInfo::exists(folder.file(u"nuova"_s)),
                 qPrintable(QDir(target).entryList(QDir::Files).join(u", "_s)));
        // The limit applied only to the earlier process, so this run can write freely.
        const Run again = run({u"nuovo"_s, target, u"--esempio"_s});
        QCOMPARE(again.code, 0);
        // The exact list also proves that no lock file or journal with this prefix stays behind.
        QCOMPARE(QDir(target).entryList({u"schedario*"_s}, QDir::Files),
                 (QStringList{u"schedario.id"_s, u"schedario.mdb"_s, u"schedario_backup.mdb"_s}));
    }

    void helpAndVersionAnswerOnStandardOutput()
    {
        const Run help = run({u"--help"_s});
        QCOMPARE(help.code, 0);
        QVERIFY(help.out.contains(u"quirella-archivio nuovo CARTELLA"_s));
        const Run version = run({u"--version"_s});
        QCOMPARE(version.code, 0);
        QVERIFY(version.out.startsWith(u"quirella-archivio "_s));
        // An unknown command gives 2, which lets a script tell wrong usage from a command that was
        // understood but failed.
        QCOMPARE(run({u"sconosciuto"_s, u"x"_s}).code, 2);
    }

    void protectedArchiveTakesThePasswordFromStandardInput()
    {
        TestFolder folder(-1);
        // The line break ends the password and is not part of it, while the inner space is: the
        // probe below opens the archive with "Segreta 1".
        QCOMPARE(run({u"nuovo"_s, folder.path(), u"--password"_s}, "Segreta 1\n").code, 0);
        // An unencrypted SQLite file begins with this text, so its absence shows that the content
        // was encrypted from the start.
        QVERIFY(!folder.read(u"schedario.mdb"_s).startsWith("SQLite format 3"));
        // Needs no assertion: probe reports a wrong password by throwing, as the next line shows,
        // and an exception here would fail the test.
        db::Database::probe(folder.archive(), u"Segreta 1"_s);
        QVERIFY_THROWS_EXCEPTION(core::Error, db::Database::probe(folder.archive(), QString()));
        // The first backup is there at once, and the archive is recorded as what it is.
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), folder.read(u"schedario.mdb"_s));
        const auto recorded = db::archiveIdentity::recorded(folder.archive());
        QVERIFY(recorded && recorded->encrypted);
        QVERIFY(recorded->sameFileAs(db::archiveIdentity::of(folder.archive())));
        QCOMPARE(run({u"controlla"_s, folder.path()}, "Segreta 1\n").code, 0);
        QCOMPARE(run({u"controlla"_s, folder.path()}, "sbagliata\n").code, 1);
    }

    void searchListsWhatTheListPageShows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("surname") << u"Rossi"_s << QStringList{u"Rossi Anna"_s, u"Rossi Mario"_s};
        QTest::newRow("case counts") << u"rossi"_s << QStringList();
        // The words come from the end of one field and the start of the next, "Rossi Anna" and
        // "Via Roma"; no single field holds both.
        QTest::newRow("across fields") << u"Anna Via"_s << QStringList{u"Rossi Anna"_s};
        QTest::newRow("flag True: no categories")
            << u"True"_s << QStringList{u"Rossi Anna"_s, u"Rossi Mario"_s};
        // The two Rossi rows have no "e" in their name or address. They are found through the
        // "True" of the previous row, while Bruno Elena matches by her own name.
        QTest::newRow("e: everybody")
            << u"e"_s << QStringList{u"Bruno Elena"_s, u"Rossi Anna"_s, u"Rossi Mario"_s};
    }
    void searchListsWhatTheListPageShows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        TestFolder folder(0);
        folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome, Indirizzo) VALUES ('Rossi Mario', "
                   u"'Piazza Duomo'), "
                   u"('Rossi Anna', 'Via Roma'), ('Bruno Elena', 'Via Po')"_s);
        // Gives this card a category, so that a search for "True" leaves it out and finds the
        // other two.
        folder.sql(u"UPDATE Anagrafica SET Zona = 'Nord' WHERE Cognome_Nome = 'Bruno Elena'"_s);
        const Run found = run({u"cerca"_s, folder.path(), text});
        // Finding nothing is still a success: the "rossi" row expects an empty list together with
        // exit code 0.
        QCOMPARE(found.code, 0);
        QStringList got;
        // Drops the first tab-separated field of the line and keeps the rest, which is the name to
        // compare.
        for (const QString &line : found.out.split(u'\n', Qt::SkipEmptyParts))
            got << line.section(u'\t', 1);
        QCOMPARE(got, names); // in the default order, by name
    }

    void copiesRestoreAndSalvageFromTheTerminal()
    {
        TestFolder folder(12, u"Segreta"_s);
        QVERIFY(QDir(folder.path()).mkpath(u"copie"_s));
        // Both copies are taken before the deletion below, so they hold 12 cards while the live
        // archive holds 4. The two counts later tell which file is in place.
        QVERIFY(QFile::copy(folder.archive(), folder.file(u"copie/schedario_2026-06-10.mdb"_s)));
        QVERIFY(QFile::copy(folder.archive(), folder.file(u"schedario_backup.mdb"_s)));
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 4"_s, u"Segreta"_s);

        const Run listed = run({u"copie"_s, folder.path()}, "Segreta\n");
        QCOMPARE(listed.code, 0);
        const QStringList lines = listed.out.trimmed().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(u"schedario_backup.mdb\t"_s), qPrintable(listed.out));
        QVERIFY2(lines[1].startsWith(u"schedario_2026-06-10.mdb\t10/06/2026\t12\t"_s),
                 qPrintable(listed.out));

        // A wrong password must stop the restore before the archive is replaced; the count of 4
        // that follows confirms it.
        QCOMPARE(run({u"ripristina"_s, folder.path(), u"schedario_2026-06-10.mdb"_s}, "sbagliata\n")
                     .code,
                 1);
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"Segreta"_s), u"4"_s);
        // Seen from the folder of copies, this path leads back to the live archive. Only the name
        // of a copy is accepted, even with the right password.
        QCOMPARE(run({u"ripristina"_s, folder.path(), u"../schedario.mdb"_s}, "Segreta\n").code, 1);
        const Run restored =
            run({u"ripristina"_s, folder.path(), u"schedario_2026-06-10.mdb"_s}, "Segreta\n");
        QCOMPARE(restored.code, 0);
        QVERIFY2(restored.out.contains(u"conservato come copie/schedario_"_s),
                 qPrintable(restored.out));
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"Segreta"_s), u"12"_s);

        // A sound archive has nothing to salvage; a cut one is salvaged.
        const Run sound = run({u"recupera"_s, folder.path()}, "Segreta\n");
        QCOMPARE(sound.code, 0);
        QVERIFY(sound.out.contains(u"non è danneggiato"_s));
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        // Cutting the tail damages the file but leaves its beginning readable. How many cards
        // survive depends on what the cut removed, so the last check asks only for more than none.
        bytes.chop(2048);
        folder.write(u"schedario.mdb"_s, bytes);
        const Run salvaged = run({u"recupera"_s, folder.path()}, "Segreta\n");
        QCOMPARE(salvaged.code, 0);
        QVERIFY2(salvaged.out.contains(u"schedario_danneggiato_"_s), qPrintable(salvaged.out));
        QVERIFY(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"Segreta"_s).toInt() > 0);
    }

    // Compacted on demand, as a start does when it is due; refused, with the archive as it was,
    // when the password is wrong, another program has it open or it is damaged.
    void compactOnDemand_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("then"); // what is done to the folder first
        QTest::addColumn<QString>("refusal");
        QTest::newRow("plain") << QString() << QByteArray() << QString() << QString();
        QTest::newRow("protected")
            << u"Segreta"_s << QByteArray("Segreta\n") << QString() << QString();
        QTest::newRow("wrong password")
            << u"Segreta"_s << QByteArray("sbagliata\n") << QString() << u"Password errata"_s;
        QTest::newRow("open in another program")
            << QString() << QByteArray() << u"held"_s << u"in uso da parte di un altro programma"_s;
        QTest::newRow("damaged") << QString() << QByteArray() << u"cut"_s << u"danneggiato"_s;
    }
    void compactOnDemand()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, input);
        QFETCH(QString, then);
        QFETCH(QString, refusal);
        TestFolder folder(400, password);
        // Leaves 20 of 400 cards, which frees pages inside the file without shrinking it. The
        // freelist check below makes sure there is something to compact, or the success checks
        // would prove nothing.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 20"_s, password);
        // Not a real archive, just recognisable bytes: compatta must leave the backup untouched
        // whether it succeeds or is refused.
        folder.write(u"schedario_backup.mdb"_s, "backup");
        QVERIFY(folder.scalar(u"PRAGMA freelist_count"_s, password).toInt() > 0);
        if (then == u"cut") {
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            bytes.chop(1024);
            folder.write(u"schedario.mdb"_s, bytes);
        }
        // Read after the cut, so for the damaged row "unchanged" means still damaged in the same
        // way.
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        // Declared outside the condition so that the lock is still held while the program runs.
        db::LockFile other;
        if (then == u"held")
            other.acquire(folder.file(u"schedario.ldb"_s), false);

        const Run r = run({u"compatta"_s, folder.path()}, input);
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), QByteArray("backup"));
        // No work file of the compaction may remain, and this is checked before the branch so that
        // it covers refusals too.
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
        if (!refusal.isEmpty()) {
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(refusal), qPrintable(r.err));
            QVERIFY2(folder.read(u"schedario.mdb"_s) == before,
                     "a refused compaction writes nothing");
            return;
        }
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(u"Archivio compattato: "_s), qPrintable(r.out));
        QVERIFY(folder.read(u"schedario.mdb"_s).size() < before.size());
        // With no free pages left and the 20 cards still counted, the smaller size comes from
        // reclaimed space and not from lost data.
        QCOMPARE(folder.scalar(u"PRAGMA freelist_count"_s, password), u"0"_s);
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, password), u"20"_s);
        // The compaction's day is recorded in the archive, for the start's rule.
        QCOMPARE(folder.scalar(u"PRAGMA user_version"_s, password).toLongLong(),
                 QDate::currentDate().toJulianDay());
    }
};

QTEST_GUILESS_MAIN(TestArchiveTool)
#include "tst_archivetool.moc"
