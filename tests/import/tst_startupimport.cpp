// The conversion at start, through the main window as a user meets it.
#include "app/frm_main.h"
#include "archive/archive.h"
#include "import/conversion.h"
#include "import/startupimport.h"
#include "platform/db/table.h"
#include "platform/ui/messagebox.h"
#include "tests/import/importfixture.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// Starts the main window in a folder; the question box answers `reply`, the login dialog
// takes the entries one by one ("<cancel>" and the end of the list close it with "Annulla").
struct Start
{
    QStringList entries;
    int reply = ui::MessageBox::Yes;
    // Counts the login dialogs asked for, and is also the index of the next entry. A dialog past
    // the end of the list counts too, so five entries followed by a cancel give 6.
    int dialogs = 0;
    // Stays alive after run() so that a test can question it, and is reset by hand where the files
    // must be looked at with the window gone. Its password callback holds a pointer to this Start,
    // which must therefore stay in place while the window exists.
    std::unique_ptr<app::Tfrm_main> window;

    void run(const QString &folder)
    {
        // The options carry no folder: the window works in the current directory. That directory
        // belongs to the whole process, so it is put back once the window is built.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder);
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        options.autoReply = reply;
        options.jetReader = reader();
        options.askPassword = [this]() -> std::optional<QString> {
            // An empty string is an entry like any other and goes to the import as a password;
            // only the cancel marker or an exhausted list becomes nullopt.
            const QString entry = dialogs < entries.size() ? entries[dialogs] : u"<cancel>"_s;
            ++dialogs;
            if (entry == u"<cancel>")
                return std::nullopt;
            return entry;
        };
        window = std::make_unique<app::Tfrm_main>(options);
        QDir::setCurrent(previous);
    }
    QStringList texts() const
    {
        // Reads the history kept by the window, oldest first, so it needs a window that run() has
        // built and nobody has reset.
        QStringList t;
        for (const auto &shown : window->mymsg().history())
            t << shown.text;
        return t;
    }
};

// The folder's files but the settings file, which the window writes when it goes.
QMap<QString, QByteArray> userFiles(const QString &folder)
{
    auto files = snapshot(folder);
    files.remove(u"quirella.ini"_s);
    return files;
}

} // namespace

// Two data-driven tests. outcomes() goes through a whole main window and then starts a second one
// on the result; plainCopiesOfAProtectedFile() calls the import directly with its own callbacks,
// because there the two questions need different answers.
class TestStartupImport : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("message"); // the last one shown

        const QString plain = u"schedario_jet4"_s, protectedFile = u"schedario_jet4_password"_s;
        QTest::newRow("plain, yes") << plain << 6 << QStringList() << QString() << true << 0
                                    << u"sono state trasferite 120 schede e 23 righe"_s;
        QTest::newRow("no") << plain << 7 << QStringList() << QString() << false << 0
                            << u"Convertirlo"_s;
        QTest::newRow("box closed")
            << plain << 2 << QStringList() << QString() << false << 0 << u"Convertirlo"_s;
        // The same reply goes to every question box, so 6 both accepts the conversion and keeps
        // the Access copies. The last text is therefore the question about the copies.
        QTest::newRow("password, wrong then right")
            << protectedFile << 6 << QStringList{u"quirella!"_s, u"Quirella!"_s} << QString()
            << true << 2 << u"Conservare schedario_access.mdb e schedario_backup_access.mdb"_s;
        // With no entries the first dialog is already cancelled. The conversion question is still
        // the last text, so cancelling shows no message of its own.
        QTest::newRow("password, cancelled")
            << protectedFile << 6 << QStringList() << QString() << false << 1 << u"Convertirlo"_s;
        // The entries at indexes 0 to 4 are all refused, the empty one included, and the sixth
        // dialog finds the list exhausted and cancels. Hence 6 dialogs, with the wrong password
        // message still the last one.
        QTest::newRow("five wrong entries delete nothing")
            << protectedFile << 6 << QStringList{u"a"_s, u""_s, u"b"_s, u"c"_s, u"d"_s} << QString()
            << false << 6 << u"Password errata"_s;
        QTest::newRow("damaged") << plain << 6 << QStringList() << u"cut"_s << false << 0
                                 << u"danneggiato"_s;
        QTest::newRow("stopped") << plain << 6 << QStringList() << u"stop"_s << false << 0
                                 << u"Conversione interrotta"_s;
    }
    void outcomes()
    {
        QFETCH(QString, name);
        QFETCH(int, reply);
        QFETCH(QStringList, entries);
        QFETCH(QString, fault);
        QFETCH(bool, converted);
        QFETCH(int, dialogs);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        const QString archivePath = folder + u"schedario.mdb"_s;
        QByteArray jet = readAll(fixture(name + u".mdb"_s));
        // The cut comes before both writes, so the archive and its backup are equally damaged and
        // jet remains the reference for the later comparisons.
        if (fault == u"cut")
            jet.truncate(63488);
        writeAll(archivePath, jet);
        // The old program's backup beside it.
        writeAll(folder + u"schedario_backup.mdb"_s, jet);
        const auto before = userFiles(folder);

        QTimer stopper;
        // run() returns only when the start is over, so the timer can fire only while the
        // conversion lets events through. It repeats because the progress dialog may not exist yet
        // at the first ticks.
        if (fault == u"stop") {
            // Presses the progress dialog's stop button as soon as it is there.
            stopper.setInterval(0);
            connect(&stopper, &QTimer::timeout, this, [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *p = qobject_cast<QProgressDialog *>(w))
                        p->cancel();
            });
            stopper.start();
        }
        Start s;
        s.reply = reply;
        s.entries = entries;
        s.run(folder);
        stopper.stop();
        // Copied now because the history goes with the window, while the texts are still needed
        // after the reset below.
        const QStringList texts = s.texts();
        QVERIFY2(!texts.isEmpty() && texts.last().contains(message), qPrintable(texts.join(u'\n')));
        // Even when the user refuses, the first question has already named the file that will hold
        // the old archive.
        QVERIFY2(texts.first().contains(u"schedario_access.mdb"_s), qPrintable(texts.first()));
        QCOMPARE(s.dialogs, dialogs);
        // A completed conversion is told with the information icon, a failure never is.
        bool informed = false;
        for (const auto &shown : s.window->mymsg().history())
            informed = informed
                       || (shown.kind == ui::MessageBox::Kind::Information
                           && shown.text.contains(u"Conversione completata"_s));
        QCOMPARE(informed, converted);
        // Whatever stops the conversion, a refusal included, ends the program instead of opening
        // the archive.
        QCOMPARE(s.window->endRequested(), !converted);
        if (!converted) {
            // The window goes first, so that anything it writes on closing is on disk when the
            // folder is compared with its state before the start.
            s.window.reset();
            QCOMPARE(userFiles(folder), before);
            // Nothing of ours is left beside the old file either.
            QVERIFY(!QFileInfo::exists(folder + u"quirella.ini"_s));
            return;
        }
        // The start-up went on as usual: backup, tables open, on the converted cards.
        const QString password = entries.isEmpty() ? QString() : entries.last();
        QCOMPARE(s.window->currentPassword(), password);
        QCOMPARE(s.window->archive().cards().recordCount(), name.endsWith(u"password") ? 40 : 120);
        s.window.reset();
        // Both Access files, the archive and its old backup, must survive byte for byte under
        // their new names.
        QCOMPARE(readAll(folder + u"schedario_access.mdb"_s), jet);
        QCOMPARE(readAll(folder + u"schedario_backup_access.mdb"_s), jet);
        QVERIFY(texts.last().contains(u"schedario_backup_access.mdb"_s));
        // The old backup has moved away, so a file with this name is the one made by the start
        // that followed the conversion.
        QVERIFY(QFileInfo::exists(folder + u"schedario_backup.mdb"_s));
        QVERIFY(!QFileInfo::exists(folder + jetimport::temporaryName()));
        compareWithJson(archivePath, password, fixture(name + u".json"_s));

        // The next start opens the new archive, asking for the same password.
        Start again;
        // For the plain file this is a list of one empty string, which is not used because no
        // dialog appears.
        again.entries = QStringList{password};
        again.run(folder);
        QVERIFY(!again.window->endRequested());
        QCOMPARE(again.dialogs, password.isEmpty() ? 0 : 1);
        QCOMPARE(again.window->currentPassword(), password);
        // No text at all means that the converted archive is not offered for conversion again.
        QVERIFY2(again.texts().isEmpty(), qPrintable(again.texts().join(u'\n')));
    }

    // The copies of a protected Access file hold its cards in the clear: the final message
    // says so, they are made readable by their owner only, and only an explicit No removes them.
    void plainCopiesOfAProtectedFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("keepReply");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("kept");
        const QString protectedFile = u"schedario_jet4_password"_s;
        QTest::newRow("kept") << protectedFile << 6 << true << true;
        QTest::newRow("box closed keeps them") << protectedFile << 2 << true << true;
        QTest::newRow("removed") << protectedFile << 7 << true << false;
        // The reply 7 would remove the copies if the question were put, so finding them kept
        // confirms that it was not.
        QTest::newRow("no password, nothing asked") << u"schedario_jet4"_s << 7 << false << true;
    }
    void plainCopiesOfAProtectedFile()
    {
        QFETCH(QString, name);
        QFETCH(int, keepReply);
        QFETCH(bool, asked);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QByteArray jet = readAll(fixture(name + u".mdb"_s));
        writeAll(dir.filePath(u"schedario.mdb"_s), jet);
        writeAll(dir.filePath(u"schedario_backup.mdb"_s), jet);
        // Group and others can read the archive at first, so the owner-only check below can pass
        // only if the import narrows the permissions.
        QFile::setPermissions(dir.filePath(u"schedario.mdb"_s), QFile::ReadOwner | QFile::WriteOwner
                                                                    | QFile::ReadGroup
                                                                    | QFile::ReadOther);
        QStringList questions, warnings;
        jetimport::StartupImportCallbacks callbacks;
        callbacks.readerPath = reader();
        callbacks.askYesNo = [&](const QString &text) {
            questions << text;
            // The text is appended before the count is read, so size 1 means the conversion
            // question, answered yes; the following one gets keepReply.
            return questions.size() == 1 ? 6 : keepReply;
        };
        callbacks.askPassword = [] { return std::optional<QString>(u"Quirella!"_s); };
        callbacks.showWarning = [&](const QString &text) { warnings << text; };
        QString password;
        QVERIFY(jetimport::runStartupImport(dir.path(), password, callbacks));
        QCOMPARE(questions.size(), asked ? 2 : 1);
        const QStringList copies{u"schedario_access.mdb"_s, u"schedario_backup_access.mdb"_s};
        if (asked) {
            QVERIFY2(warnings.last().contains(u"in chiaro"_s), qPrintable(warnings.last()));
            for (const QString &copy : copies)
                QVERIFY2(questions.last().contains(copy), qPrintable(questions.last()));
        } else {
            QVERIFY2(!warnings.last().contains(u"in chiaro"_s), qPrintable(warnings.last()));
        }
        for (const QString &copy : copies) {
            const QString path = dir.filePath(copy);
            QCOMPARE(QFileInfo::exists(path), kept);
            if (kept)
                QCOMPARE(readAll(path), jet);
            // On Unix Qt also reports the current user's rights as ReadUser and WriteUser. They
            // are masked out so that the comparison sees only owner, group and others, and a
            // single leftover group bit fails it.
            if (kept && asked)
                QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                         QFile::ReadOwner | QFile::WriteOwner);
        }
        // Removing the copies must leave the converted archive in place.
        QVERIFY(QFileInfo::exists(dir.filePath(u"schedario.mdb"_s)));
    }
};

// The main window and the progress dialog are widgets, so this test needs the QApplication that
// this macro creates.
QTEST_MAIN(TestStartupImport)
#include "tst_startupimport.moc"
