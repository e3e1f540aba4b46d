/*
 * Tests the launcher from its parts up to the whole: finding and copying the shipped data,
 * remembering the folder, preparing it, the folder dialog, and finally the built programs run as
 * child processes. The preparation tests call the real archive tool from the build folder, while
 * the dialog tests pass in a callback that records the choice or throws, so that no archive is
 * made there. The tests that touch the configuration share the process environment, which child
 * processes inherit too; each of them therefore swaps in a temporary home before its first call to
 * the launcher.
 */
#include "platform/ui/messagebox.h"
#include "tests/support/testarchive.h"
#include "tools/folderdialog.h"
#include "tools/launcher.h"
#include "tools/launcherapp.h"
#include "tools/shipped.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The next two paths are built from this one, so it must stay first: constants of one source file
// are initialised in the order they are written.
const QString BuildDir = QStringLiteral(QUIRELLA_BINARY_DIR);
const QString ArchiveTool = BuildDir + u"/quirella-archivio"_s;
const QString ShippedData = BuildDir + u"/share/quirella"_s;

// HOME and XDG_CONFIG_HOME in a temporary folder for one test, put back afterwards.
struct FreshHome
{
    // These three members are initialised before the constructor's body runs, so home and config
    // hold the old values and not the temporary ones. The destructor's body runs before the
    // members go, so the environment is put back while the folder still exists.
    QTemporaryDir dir;
    QByteArray home = qgetenv("HOME");
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    FreshHome()
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + u"/.config"_s).toLocal8Bit());
    }
    ~FreshHome()
    {
        qputenv("HOME", home);
        // qgetenv gives a null array for a variable that is not set. It is then removed again,
        // because an empty value would not be the same state as none.
        config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
};

// A file that cannot be opened reads as empty, just like one without bytes, so comparing two
// results does not by itself prove that the files exist.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The parent folders are made first, so a test can name a path such as
    // .config/quirella/cartella in an empty home. The bytes reach the disk when f is closed on
    // return, before the caller reads them back.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The names are relative to the data folder, such as stampe/elenco_clienti.frf, which is the form
// shipped::copyInto reports, so the two lists can be compared directly.
QStringList shippedNames()
{
    QStringList names;
    for (const QString &sub : {u"stampe"_s, u"word"_s})
        for (const QString &n : QDir(ShippedData + u'/' + sub).entryList(QDir::Files))
            names << sub + u'/' + n;
    // Added without looking on the disk, unlike the names above. Should the manual be missing from
    // the build, the size check in buildFolderShipsLayoutsTemplatesAndManual fails, since a
    // missing file has size 0.
    names << u"manuale.pdf"_s;
    return names;
}

// Counts the cards by asking the archive tool rather than opening the file here. Returns -1 when
// the tool prints no card count, which keeps a failed check apart from an archive with 0 cards.
int cardCount(const QString &folder, const QString &password = {})
{
    QProcess p;
    p.start(ArchiveTool, {u"controlla"_s, folder});
    // The password is sent as one line, blank when there is none. Closing the channel then gives
    // the tool an end of input, so it cannot wait for more.
    p.write(password.toUtf8() + '\n');
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The label is 8 characters long, blank included, so the number starts at + 8 and runs to the
    // end of the line: "Schede: 300" followed by a line break gives 300.
    const qsizetype at = out.indexOf(u"Schede: "_s);
    return at < 0 ? -1 : out.mid(at + 8).section(u'\n', 0, 0).toInt();
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row with objects of its own.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void dataIsFoundFromTheProgramsFolder_data()
    {
        QTest::addColumn<QString>("dataAt");
        QTest::addColumn<QString>("programAt");
        QTest::addColumn<bool>("found");
        QTest::newRow("installed") << u"usr/share/quirella"_s << u"usr/bin"_s << true;
        QTest::newRow("build folder") << u"build/share/quirella"_s << u"build"_s << true;
        QTest::newRow("unpacked anywhere")
            << u"tmp/x/usr/share/quirella"_s << u"tmp/x/usr/bin"_s << true;
        // The data exists here too, but in no place related to the program's folder, so the search
        // must come back empty instead of finding it elsewhere.
        QTest::newRow("nothing shipped") << u"elsewhere/share/quirella"_s << u"usr/bin"_s << false;
    }
    void dataIsFoundFromTheProgramsFolder()
    {
        QFETCH(QString, dataAt);
        QFETCH(QString, programAt);
        QFETCH(bool, found);
        QTemporaryDir root;
        // The stampe subfolder is made along with the data folder; no layout is put in it, so the
        // search has to succeed on the folders alone.
        QVERIFY(QDir(root.path()).mkpath(dataAt + u"/stampe"_s));
        QVERIFY(QDir(root.path()).mkpath(programAt));
        const QString got = shipped::dataDir(root.filePath(programAt));
        QCOMPARE(got, found ? QDir::cleanPath(root.filePath(dataAt)) : QString());
    }

    // The build folder's own copy is what the programs of this build use.
    void buildFolderShipsLayoutsTemplatesAndManual()
    {
        QCOMPARE(shipped::dataDir(BuildDir), QDir::cleanPath(ShippedData));
        const QStringList names = shippedNames();
        QVERIFY(names.contains(u"stampe/elenco_clienti.frf"_s));
        QVERIFY(names.contains(u"word/lettera_commerciale.docx"_s));
        for (const QString &n : names)
            QVERIFY2(QFileInfo(ShippedData + u'/' + n).size() > 0, qPrintable(n));
    }

    void copyKeepsTheUsersFiles()
    {
        QTemporaryDir folder;
        const QString own = u"stampe/elenco_clienti.frf"_s;
        // Two files are put in place beforehand, one in a subfolder and one at the top, with
        // contents that differ from the shipped ones, so an overwrite would show in the
        // comparisons below.
        writeFile(folder.filePath(own), "il mio modello");
        writeFile(folder.filePath(u"manuale.pdf"_s), "il mio manuale");
        const shipped::CopyResult first = shipped::copyInto(ShippedData, folder.path());
        QVERIFY(first.failed.isEmpty());
        QCOMPARE(first.kept, (QStringList{own, u"manuale.pdf"_s}));
        // Each shipped file is either kept or copied: with the two files above kept, the copied
        // ones must be all the names less 2.
        QCOMPARE(first.copied.size(), shippedNames().size() - 2);
        QCOMPARE(readFile(folder.filePath(own)), QByteArray("il mio modello"));
        QCOMPARE(readFile(folder.filePath(u"manuale.pdf"_s)), QByteArray("il mio manuale"));
        for (const QString &n : first.copied) {
            QCOMPARE(readFile(folder.filePath(n)), readFile(ShippedData + u'/' + n));
            QVERIFY2(QFileInfo(folder.filePath(n)).isWritable(), qPrintable(n));
        }
        // A second copy (a later start) changes nothing, not even the user's edits.
        writeFile(folder.filePath(u"word/lettera_commerciale.docx"_s), "cambiata");
        // The template was copied by the first call and has been changed since. That it differs
        // from the shipped one must not make it a candidate for copying: a file already there
        // counts as the user's.
        const shipped::CopyResult second = shipped::copyInto(ShippedData, folder.path());
        QVERIFY(second.copied.isEmpty());
        QCOMPARE(readFile(folder.filePath(u"word/lettera_commerciale.docx"_s)),
                 QByteArray("cambiata"));
    }

    void copiesOfReadOnlyDataAreTheUsers()
    {
        QTemporaryDir data, folder;
        writeFile(data.filePath(u"stampe/a.frf"_s), "<a/>");
        // Data installed by a package is typically read-only for the user. A plain QFile::copy
        // carries the permissions over, so the copy has to be made writable as a step of its own,
        // which the last check demands.
        QFile(data.filePath(u"stampe/a.frf"_s))
            .setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const shipped::CopyResult r = shipped::copyInto(data.path(), folder.path());
        QCOMPARE(r.copied, QStringList{u"stampe/a.frf"_s});
        QVERIFY(QFileInfo(folder.filePath(u"stampe/a.frf"_s)).isWritable());
    }

    void folderIsRemembered_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << u"/srv/negozio/Quirella"_s;
        QTest::newRow("blanks and accents") << u"/home/anna/Documenti/Schede clienti è più"_s;
        QTest::newRow("trailing separator") << u"/home/anna/Quirella/"_s;
    }
    void folderIsRemembered()
    {
        QFETCH(QString, folder);
        FreshHome home;
        QCOMPARE(launcher::rememberedFolder(), QString());
        QCOMPARE(launcher::configFile(), home.path(u".config/quirella/cartella"_s));
        // A first folder is remembered so that the second call has something to replace. Were the
        // new path added to the file instead, the old one would still be read.
        launcher::rememberFolder(u"/altra/cartella"_s);
        launcher::rememberFolder(folder);
        // The path comes back in its clean form: /home/anna/Quirella/ is read as
        // /home/anna/Quirella. The test makes none of these folders, so remembering one must not
        // depend on its existence.
        QCOMPARE(launcher::rememberedFolder(), QDir::cleanPath(folder));
    }

    void aDamagedConfigurationIsNoFolder()
    {
        FreshHome home;
        // A relative path would mean a different folder for each directory the launcher is started
        // from, so it counts as no folder at all, as does the empty file below.
        writeFile(launcher::configFile(), "cartella/relativa\n");
        QCOMPARE(launcher::rememberedFolder(), QString());
        writeFile(launcher::configFile(), QByteArray());
        QCOMPARE(launcher::rememberedFolder(), QString());
    }

    void proposalIsInTheDocumentsFolder()
    {
        FreshHome home;
        // The documents folder is read from this file in XDG_CONFIG_HOME, with $HOME standing for
        // the temporary home. The Italian name shows that the proposal follows the user's setting
        // and not a fixed folder name.
        writeFile(home.path(u".config/user-dirs.dirs"_s),
                  "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n");
        QCOMPARE(launcher::proposedFolder(), home.path(u"Documenti/Quirella"_s));
    }

    void folderIsPreparedWithWhatWasChosen_data()
    {
        // The enumeration travels through the table as an int and is cast back where prepareFolder
        // is called.
        QTest::addColumn<int>("beginning");
        QTest::addColumn<int>("cards");
        QTest::newRow("empty archive") << int(launcher::Beginning::Empty) << 0;
        QTest::newRow("sample data") << int(launcher::Beginning::Sample) << 300;
    }
    void folderIsPreparedWithWhatWasChosen()
    {
        QFETCH(int, beginning);
        QFETCH(int, cards);
        QTemporaryDir root;
        // Neither Documenti nor Quirella exists yet, so the preparation must make the whole path
        // and not just its last folder.
        const QString folder = root.filePath(u"Documenti/Quirella"_s);
        launcher::prepareFolder(ArchiveTool, ShippedData, folder, launcher::Beginning(beginning));
        QVERIFY(launcher::hasArchive(folder));
        QCOMPARE(cardCount(folder), cards);
        for (const QString &n : shippedNames())
            QVERIFY2(QFileInfo::exists(QDir(folder).filePath(n)), qPrintable(n));
    }

    // A folder that already holds a card file keeps it whatever was chosen.
    void anExistingArchiveIsNeverTouched()
    {
        // Three cards, while the sample data would bring 300. The file is compared byte by byte,
        // so even a rewrite with the same cards would be noticed. The shipped files are still
        // added around it, as the last check shows.
        TestFolder folder(3);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        launcher::prepareFolder(ArchiveTool, ShippedData, folder.path(),
                                launcher::Beginning::Sample);
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        QVERIFY(QFileInfo::exists(folder.file(u"stampe/elenco_clienti.frf"_s)));
    }

    void preparationFailuresAreReported_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("beginning");
        QTest::addColumn<QString>("message");
        QTest::newRow("relative folder")
            << u"Quirella"_s << ArchiveTool << int(launcher::Beginning::Empty)
            << u"percorso completo"_s;
        // The parent here is an ordinary file. No folder can be made below it whatever the rights
        // of the user, so the row fails for root as well.
        QTest::newRow("folder under a file")
            << u"<file>/Quirella"_s << ArchiveTool << int(launcher::Beginning::Empty)
            << u"Impossibile creare la cartella"_s;
        QTest::newRow("no archive tool")
            << u"<tmp>/Quirella"_s << u"/non/esiste/quirella-archivio"_s
            << int(launcher::Beginning::Empty) << u"non risponde"_s;
        QTest::newRow("old card file missing")
            << u"<tmp>/Quirella"_s << ArchiveTool << int(launcher::Beginning::Import)
            << u"non si trova"_s;
    }
    void preparationFailuresAreReported()
    {
        QFETCH(QString, folder);
        QFETCH(QString, tool);
        QFETCH(int, beginning);
        QFETCH(QString, message);
        QTemporaryDir root;
        writeFile(root.filePath(u"file"_s), "x");
        // The temporary path is known only at run time, so the rows carry placeholders that are
        // filled in here. The relative folder has none and stays as it is.
        folder.replace(u"<file>"_s, root.filePath(u"file"_s)).replace(u"<tmp>"_s, root.path());
        try {
            // vecchio.mdb is never created. The import row fails for just that reason; the other
            // rows pass the same path, but must report their own failure.
            launcher::prepareFolder(tool, ShippedData, folder, launcher::Beginning(beginning),
                                    root.filePath(u"vecchio.mdb"_s));
            QFAIL("no failure reported");
        } catch (const launcher::Error &e) {
            QVERIFY2(e.text().contains(message), qPrintable(e.text()));
            QVERIFY(e.text().startsWith(u"   "_s) && e.text().endsWith(u"   "_s));
        }
        // A failed preparation must leave no archive behind, because a later attempt would take it
        // for an existing one and leave it untouched.
        QVERIFY(!launcher::hasArchive(folder));
    }

    void importIsOfferedOnlyByAToolThatHasIt()
    {
        QVERIFY(launcher::archiveToolImports(ArchiveTool));
        // Both a tool that cannot be started and one that runs without offering the command must
        // count as unable to import, so the answer cannot rest on the program merely having run.
        QVERIFY(!launcher::archiveToolImports(u"/non/esiste/quirella-archivio"_s));
        // A program that answers --help without importa.
        QVERIFY(!launcher::archiveToolImports(QStandardPaths::findExecutable(u"true"_s)));
    }

    // The old card file through the real archive tool; its password goes on standard input.
    void oldCardFileIsBroughtOver_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cards");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << u"schedario_jet4.mdb"_s << QString() << 120 << QString();
        QTest::newRow("with its password")
            << u"schedario_jet4_password.mdb"_s << u"Quirella!"_s << 40 << QString();
        // An empty message means that the import must succeed. In the rows that must fail the
        // count is -1 and is never compared, because prepareFolder throws before the code gets
        // there.
        QTest::newRow("wrong password")
            << u"schedario_jet4_password.mdb"_s << u"quirella"_s << -1 << u"Password errata"_s;
        QTest::newRow("no password given")
            << u"schedario_jet4_password.mdb"_s << QString() << -1 << u"Password errata"_s;
    }
    void oldCardFileIsBroughtOver()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(int, cards);
        QFETCH(QString, message);
        QTemporaryDir root;
        const QString old = root.filePath(file);
        // The import works on a copy in the temporary folder, so the fixture stays as it is for
        // the other tests.
        QVERIFY(
            QFile::copy(QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/") + file, old));
        const QByteArray before = readFile(old);
        const QString folder = root.filePath(u"Quirella"_s);
        try {
            const QString summary = launcher::prepareFolder(
                ArchiveTool, ShippedData, folder, launcher::Beginning::Import, old, password);
            // Reached only when nothing was thrown, so a row that expects a message fails here.
            // The catch below covers the opposite case: an error in a row without a message fails
            // with the error's text.
            QVERIFY2(message.isEmpty(), "no failure reported");
            // The summary the program gives after a conversion at start.
            QVERIFY2(summary.startsWith(u"   Conversione completata: sono state trasferite %1 "
                                        u"schede e "_s.arg(cards))
                         && summary.endsWith(u"   "_s),
                     qPrintable(summary));
            // The archive keeps the old card file's password.
            QCOMPARE(cardCount(folder, password), cards);
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"stampe/elenco_clienti.frf"_s)));
        } catch (const launcher::Error &e) {
            QVERIFY2(!message.isEmpty() && e.text().contains(message), qPrintable(e.text()));
            QVERIFY(!launcher::hasArchive(folder));
        }
        // Checked after success and after failure alike: bringing the cards over must never change
        // the old file.
        QCOMPARE(readFile(old), before);
    }

    void dialogProposesAndRefusesWhatCannotBeUsed()
    {
        QTemporaryDir root;
        // The list and the text are declared before the dialog because its callback holds
        // references to them. While failWith is set the callback throws like a real preparation
        // that fails; once cleared, it records the choice.
        QList<launcher::Choice> prepared;
        QString failWith;
        launcher::FolderDialog dialog(root.filePath(u"Quirella"_s), false, {},
                                      [&](const launcher::Choice &c) {
                                          if (!failWith.isEmpty())
                                              throw launcher::Error(failWith);
                                          prepared << c;
                                          return QString();
                                      });
        QStringList shown;
        // Messages are answered at once and their texts collected, so click() returns without
        // anyone at the screen.
        dialog.messages().setAutoReply([&](const QString &text, ui::MessageBox::Kind) {
            shown << text;
            return 0;
        });
        dialog.show();
        auto *folder = dialog.findChild<QLineEdit *>(u"ed_cartella"_s);
        auto *start = dialog.findChild<QPushButton *>(u"bt_avvia"_s);
        QCOMPARE(folder->text(), root.filePath(u"Quirella"_s));
        // A child widget is never visible before its window is shown, so these checks mean
        // something only after show(). The import option is hidden because the dialog was built
        // with false for it.
        QVERIFY(!dialog.findChild<QRadioButton *>(u"rb_importa"_s)->isVisible());
        QVERIFY(dialog.findChild<QRadioButton *>(u"rb_vuoto"_s)->isChecked());
        QVERIFY(!dialog.findChild<QLabel *>(u"lb_esistente"_s)->isVisible());

        // A relative path is refused in the dialog itself: one message appears and the dialog
        // stays open, so the user can correct the path.
        folder->setText(u"Quirella"_s);
        start->click();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.last().contains(u"percorso completo"_s));
        QVERIFY(dialog.isVisible());

        folder->setText(root.filePath(u"Quirella"_s));
        dialog.findChild<QRadioButton *>(u"rb_esempio"_s)->setChecked(true);
        // This time the failure comes from the callback. Its text must reach the user unchanged,
        // and the dialog must keep what was typed, so that the second click below succeeds without
        // entering anything again.
        failWith = u"   Impossibile creare la cartella.   "_s;
        start->click();
        QCOMPARE(shown.last(), failWith);
        QVERIFY(dialog.isVisible());
        QCOMPARE(folder->text(), root.filePath(u"Quirella"_s));

        failWith.clear();
        start->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(prepared.size(), 1);
        QCOMPARE(prepared[0].folder, root.filePath(u"Quirella"_s));
        QCOMPARE(prepared[0].beginning, launcher::Beginning::Sample);
    }

    void dialogAsksForTheOldCardFileAndItsPassword()
    {
        QTemporaryDir root;
        QList<launcher::Choice> prepared;
        const QString summary = u"   Conversione completata: sono state trasferite 3 schede.   "_s;
        // Here the import is offered, and the callback returns a summary, which the dialog has to
        // show before it closes.
        launcher::FolderDialog dialog(root.filePath(u"Quirella"_s), true, {},
                                      [&](const launcher::Choice &c) {
                                          prepared << c;
                                          return summary;
                                      });
        QStringList shown;
        dialog.messages().setAutoReply([&](const QString &text, ui::MessageBox::Kind) {
            shown << text;
            return 0;
        });
        dialog.show();
        auto *password = dialog.findChild<QLineEdit *>(u"ed_password"_s);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The password field belongs to the import alone: it is disabled until that option is
        // picked.
        QVERIFY(!password->isEnabled());
        dialog.findChild<QRadioButton *>(u"rb_importa"_s)->setChecked(true);
        QVERIFY(password->isEnabled());
        // No old file has been named yet. The dialog must stop with its message before the
        // callback runs, which is why prepared is still empty afterwards.
        dialog.findChild<QPushButton *>(u"bt_avvia"_s)->click();
        QCOMPARE(shown, QStringList{u"   Scegliere il file del vecchio schedario.   "_s});
        QVERIFY(prepared.isEmpty());
        dialog.findChild<QLineEdit *>(u"ed_vecchio"_s)->setText(u"/archivi/clienti.mdb"_s);
        password->setText(u"Segreta 1"_s);
        dialog.findChild<QPushButton *>(u"bt_avvia"_s)->click();
        QCOMPARE(prepared.size(), 1);
        QCOMPARE(prepared[0].beginning, launcher::Beginning::Import);
        QCOMPARE(prepared[0].importFile, u"/archivi/clienti.mdb"_s);
        QCOMPARE(prepared[0].importPassword, u"Segreta 1"_s);
        // What came over is said before the program starts.
        QCOMPARE(shown.last(), summary);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void dialogOnAFolderWithAnArchiveOpensItAsItIs()
    {
        TestFolder existing(2);
        QTemporaryDir old;
        // The old Access file is given the very name an archive of the program has, so the label
        // has to tell the two apart by content and not by name.
        QVERIFY(QFile::copy(
            QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/schedario_jet4.mdb"),
            old.filePath(u"schedario.mdb"_s)));
        launcher::FolderDialog dialog(u"/"_s, true, u"Nota"_s,
                                      [](const launcher::Choice &) { return QString(); });
        dialog.show();
        auto *folder = dialog.findChild<QLineEdit *>(u"ed_cartella"_s);
        auto *existingLabel = dialog.findChild<QLabel *>(u"lb_esistente"_s);
        QVERIFY(dialog.findChild<QRadioButton *>(u"rb_importa"_s)->isVisible());
        QCOMPARE(dialog.findChild<QLabel *>(u"lb_nota"_s)->text(), u"Nota"_s);
        // An old Access file there is converted at start, not opened as it is.
        folder->setText(old.path());
        QVERIFY(existingLabel->isVisible());
        QVERIFY2(existingLabel->text().contains(u"proposto di convertirlo"_s),
                 qPrintable(existingLabel->text()));
        QVERIFY(!existingLabel->text().contains(u"così com'è"_s));
        // Changing the text of the field is enough to update the label and the options, so the
        // same dialog can be led from one folder to the other.
        folder->setText(existing.path());
        QVERIFY(existingLabel->isVisible());
        QVERIFY(existingLabel->text().contains(u"così com'è"_s));
        QVERIFY(!dialog.findChild<QRadioButton *>(u"rb_esempio"_s)->isEnabled());
        // The old card file is not asked for: the archive there is used.
        dialog.findChild<QRadioButton *>(u"rb_importa"_s)->setChecked(true);
        // No old file is named, yet the dialog accepts: with an archive in the folder the import
        // choice has no effect. Compare dialogAsksForTheOldCardFileAndItsPassword, where the same
        // click is refused.
        dialog.findChild<QPushButton *>(u"bt_avvia"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The remembered folder has gone: Enter must not make a new empty card file in its place
    // (every later start would open that), it opens the folder chooser; a beginning is taken
    // only when the user picks one.
    void aGoneFolderIsChosenAgainNotMadeEmpty()
    {
        QTemporaryDir root;
        const QString gone = root.filePath(u"Spostata"_s);
        QList<launcher::Choice> prepared;
        launcher::FolderDialog dialog(gone, true, u"La cartella non si trova più."_s,
                                      [&](const launcher::Choice &c) {
                                          prepared << c;
                                          return QString();
                                      });
        QStringList shown;
        dialog.messages().setAutoReply([&](const QString &text, ui::MessageBox::Kind) {
            shown << text;
            return 0;
        });
        // Called before show(), so the dialog already appears with no beginning selected and with
        // the browse button as the default.
        dialog.chooseFolderFirst();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *start = dialog.findChild<QPushButton *>(u"bt_avvia"_s);
        auto *browse = dialog.findChild<QPushButton *>(u"bt_cartella"_s);
        for (const QString &name : {u"rb_vuoto"_s, u"rb_importa"_s, u"rb_esempio"_s})
            QVERIFY2(!dialog.findChild<QRadioButton *>(name)->isChecked(), qPrintable(name));
        // In a dialog the Return key presses the default button, so this flag decides whether
        // Return opens the chooser or starts the preparation.
        QVERIFY(browse->isDefault());
        QVERIFY(!start->isDefault());

        bool chooserShown = false;
        // The key press below opens a modal chooser and returns only when that is closed. The
        // timer is therefore set first: it fires inside the chooser's own event loop, waits until
        // the chooser is the active window and closes it.
        QTimer::singleShot(0, &dialog, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            chooserShown = true;
            QApplication::activeModalWidget()->close();
        });
        QTest::keyClick(dialog.findChild<QLineEdit *>(u"ed_cartella"_s), Qt::Key_Return);
        QVERIFY(chooserShown);
        QVERIFY(prepared.isEmpty());
        QVERIFY(dialog.isVisible());

        // Start can still be clicked directly. Without a beginning it only gives the message, and
        // nothing is prepared.
        start->click();
        QCOMPARE(shown, QStringList{u"   Scegliere con che cosa cominciare lo schedario.   "_s});
        QVERIFY(prepared.isEmpty());

        // Picking a beginning makes start the default button. The same Return key in the same
        // field now prepares the folder, where before it opened the chooser.
        dialog.findChild<QRadioButton *>(u"rb_vuoto"_s)->setChecked(true);
        QVERIFY(start->isDefault());
        QTest::keyClick(dialog.findChild<QLineEdit *>(u"ed_cartella"_s), Qt::Key_Return);
        QCOMPARE(prepared.size(), 1);
        QCOMPARE(prepared[0].beginning, launcher::Beginning::Empty);
        QCOMPARE(prepared[0].folder, gone);
    }

    // The launcher's own dialogs (the folder and file choosers) speak Italian.
    void launcherDialogsSpeakItalian()
    {
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                               + u"/qtbase_it.qm"_s))
            QSKIP("Qt's Italian translation (qt6-translations-l10n) is not installed");
        const QLocale locale;
        QTranslator toolkit;
        // The translator and the default locale apply to the whole process, so they are put back
        // on every way out, a failed check included. The guard is declared after toolkit and so
        // runs before it is destroyed.
        auto restore = qScopeGuard([&] {
            QCoreApplication::removeTranslator(&toolkit);
            QLocale::setDefault(locale);
        });
        launcher::setUpApplication(*qApp, toolkit);
        QFileDialog chooser;
        // Only Qt's own dialog is built from widgets that findChild can reach; a native one would
        // show the desktop's texts instead.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        auto *lookIn = chooser.findChild<QLabel *>(u"lookInLabel"_s);
        QVERIFY(lookIn);
        QVERIFY2(lookIn->text() != u"Look in:", qPrintable(lookIn->text()));
        auto *box = chooser.findChild<QDialogButtonBox *>();
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), u"Annulla"_s);
    }

    // The launcher itself, as the desktop entry starts it: it changes into the folder and runs
    // the program there, whose start-up makes the backup beside the archive. The start-up
    // timing switch ends the program after its window's first paint.
    void launcherStartsTheProgramInTheFolder_data()
    {
        QTest::addColumn<bool>("onCommandLine");
        QTest::newRow("remembered folder") << false;
        QTest::newRow("folder on the command line") << true;
    }
    void launcherStartsTheProgramInTheFolder()
    {
        QFETCH(bool, onCommandLine);
        FreshHome home;
        TestFolder folder(4);
        TestFolder other(1);
        // With a folder on the command line the remembered one is deliberately another, so the
        // backup's place shows which of the two was used.
        launcher::rememberFolder(onCommandLine ? other.path() : folder.path());
        const QByteArray remembered = readFile(launcher::configFile());
        QProcess p;
        // Taken after FreshHome has changed the variables, so the child process reads the
        // configuration written above and not that of the user running the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUIRELLA_TEMPI_AVVIO"_s, u"1"_s);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        // In the first row the launcher gets no argument and has to find the folder in its
        // configuration.
        p.start(BuildDir + u"/quirella-avvio"_s,
                onCommandLine ? QStringList{folder.path()} : QStringList{});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray marks = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(marks.contains(" paint "), marks.constData());
        QVERIFY(QFileInfo::exists(folder.file(u"schedario_backup.mdb"_s)));
        QVERIFY(!QFileInfo::exists(other.file(u"schedario_backup.mdb"_s)));
        QVERIFY(!QFileInfo::exists(folder.file(u"schedario.ldb"_s)));
        // A folder given on the command line serves for this start only: the configuration must
        // still hold the other one, byte for byte.
        QCOMPARE(readFile(launcher::configFile()), remembered);
    }

    // The password given for the old card file opens the archive made from it: the launcher
    // hands it to the program on a pipe, and no login is asked (the start-up timing switch
    // reads login entries from standard input, here empty, and ends at the first paint).
    void handedPasswordOpensTheArchiveWithoutAsking_data()
    {
        QTest::addColumn<QString>("handed");
        QTest::addColumn<bool>("opened");
        QTest::newRow("handed over") << u"Segreta 1"_s << true;
        QTest::newRow("none") << QString() << false;
        QTest::newRow("a wrong one is only a first try") << u"segreta"_s << false;
    }
    void handedPasswordOpensTheArchiveWithoutAsking()
    {
        QFETCH(QString, handed);
        QFETCH(bool, opened);
        TestFolder folder(3, u"Segreta 1"_s);
        // This sets the variable naming the descriptor, so it must come before the environment is
        // copied for the child. With no password the variable stays unset, and fd is empty.
        launcher::handPasswordOver(handed);
        const QByteArray fd = qgetenv("QUIRELLA_PASSWORD_FD");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUIRELLA_TEMPI_AVVIO"_s, u"1"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder.path());
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(BuildDir + u"/quirella"_s);
        // The child receives its own copy of the descriptor when it starts, so only after that may
        // this process close its end. The variable is removed as well, or the programs started by
        // later tests would inherit a number that no longer belongs to the pipe.
        QVERIFY(p.waitForStarted());
        qunsetenv("QUIRELLA_PASSWORD_FD");
        if (!fd.isEmpty())
            ::close(fd.toInt());
        QVERIFY(p.waitForFinished(120000));
        const QByteArray marks = p.readAllStandardError();
        // The mark appears only if the window was painted. With no password or a wrong one the
        // program turns to the login, finds the empty input and ends without painting.
        QCOMPARE(marks.contains(" paint "), opened);
        // The archive and its backup are whole either way.
        QVERIFY(QFileInfo::exists(folder.file(u"schedario.mdb"_s)));
    }

    void launcherAnswersHelpAndRefusesWhatItDoesNotKnow()
    {
        QProcess p;
        p.start(BuildDir + u"/quirella-avvio"_s, {u"--help"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("--scegli-cartella"));
        p.start(BuildDir + u"/quirella-avvio"_s, {u"--sconosciuta"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        // Without a desktop the failure goes to the terminal only.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The same QProcess is used again, but the reduced environment applies only from the next
        // start. Without these three variables the launcher has no display to show a message on.
        for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        p.setProcessEnvironment(env);
        p.start(BuildDir + u"/quirella-avvio"_s, {u"/non/esiste"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        // The text is looked for with a blank, so the path /non/esiste repeated in the output
        // would not be enough to pass.
        QVERIFY(p.readAllStandardError().contains("non esiste"));
    }
};

// Makes the QApplication that the dialogs need and that launcherDialogsSpeakItalian passes on as
// qApp. The include after it brings in the meta-object code, needed because the class with
// Q_OBJECT is defined in a source file.
QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
