// The desktop start: picks the user's working folder, remembered between starts (asked for on
// the first one), makes it ready, changes into it and runs quirella there.
#include "platform/ui/messagebox.h"
#include "tools/folderdialog.h"
#include "tools/launcher.h"
#include "tools/launcherapp.h"
#include "tools/shipped.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the arguments were
// wrong, so misuse leaves standard output empty.
void printUsage(FILE *to)
{
    std::fprintf(to,
                 "Uso: quirella-avvio [--scegli-cartella] [CARTELLA]\n"
                 "     quirella-avvio --help | --version\n"
                 "Avvia Quirella nella cartella dello schedario.\n"
                 "  CARTELLA           apre lo schedario di questa cartella, così com'è\n"
                 "  --scegli-cartella  chiede di nuovo dove tenere lo schedario\n"
                 "Senza CARTELLA usa la cartella ricordata in %s;\n"
                 "al primo avvio chiede dove tenere lo schedario e con che cosa cominciare.\n",
                 "$XDG_CONFIG_HOME/quirella/cartella");
}

// Asked before a QApplication is made just to show an error, because Qt ends the process when it
// can start no platform plugin. A variable that is set but empty counts as well.
bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
           || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// On the terminal, and in a box when there is a desktop to show it on.
int fail(int &argc, char **argv, const QString &text)
{
    // The messages carry padding spaces for the box; the terminal gets them trimmed.
    std::fprintf(stderr, "quirella-avvio: %s\n", text.trimmed().toLocal8Bit().constData());
    // Only one application object may exist at a time. The one in askFolder() is already destroyed
    // when main() calls this, even after an exception, so a short-lived one is made here for the
    // box.
    if (hasDisplay() && !QCoreApplication::instance()) {
        QApplication app(argc, argv);
        QTranslator toolkit;
        launcher::setUpApplication(app, toolkit);
        ui::MessageBox box;
        box.showWarning(text);
    } else if (QCoreApplication::instance()) {
        ui::MessageBox box;
        box.showWarning(text);
    }
    return 1;
}

// Shows the folder dialog; what was chosen, the folder made ready, or nothing when cancelled.
std::optional<launcher::Choice> askFolder(int &argc, char **argv, const QString &programDir,
                                          const QString &proposal, const QString &note)
{
    // Local to this function, so it is gone before main() goes on to execv() or fail().
    // QApplication keeps a reference to argc, hence the int & handed down from main().
    QApplication app(argc, argv);
    QTranslator toolkit;
    launcher::setUpApplication(app, toolkit);
    const QString tool = QDir(programDir).filePath(u"quirella-archivio"_s);
    const QString data = shipped::dataDir(programDir);
    // The callback uses tool and data by reference; they are declared before the dialog and so
    // outlive it.
    launcher::FolderDialog dialog(
        proposal, launcher::archiveToolImports(tool), note, [&](const launcher::Choice &c) {
            const QString done = launcher::prepareFolder(tool, data, c.folder, c.beginning,
                                                         c.importFile, c.importPassword);
            // Comes after prepareFolder(): if that throws, the folder remembered before stays as
            // it was.
            launcher::rememberFolder(c.folder);
            return done;
        });
    // A note means that the remembered folder is gone or has lost its archive.
    if (!note.isEmpty())
        dialog.chooseFolderFirst();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

} // namespace

// Exit status: 0 for help, version or a cancelled dialog, 2 for wrong arguments, 1 for a failure.
// On success execv() replaces the process and nothing is returned.
int main(int argc, char **argv)
{
    bool choose = false;
    QString given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::printf("quirella-avvio %s\n", QUIRELLA_VERSION);
            return 0;
        }
        if (arg == "--scegli-cartella") {
            choose = true;
        } else if (!arg.empty() && arg[0] != '-' && given.isEmpty()) {
            given = QString::fromLocal8Bit(argv[i]);
        } else {
            // An unknown option, an empty argument or a second folder ends here.
            printUsage(stderr);
            return 2;
        }
    }
    // The programs and their data beside this one, wherever it was installed or unpacked.
    const QString programDir = QFileInfo(u"/proc/self/exe"_s).canonicalPath();
    const QString quirella = QDir(programDir).filePath(u"quirella"_s);

    QString folder;
    // A folder given alone must exist, but is neither checked for an archive nor remembered.
    // Together with --scegli-cartella it is only the dialog's first proposal.
    if (!given.isEmpty() && !choose) {
        folder = QDir(given).absolutePath();
        if (!QFileInfo(folder).isDir())
            return fail(argc, argv, u"   La cartella %1 non esiste.   "_s.arg(folder));
    } else {
        const QString remembered = launcher::rememberedFolder();
        // The dialog is skipped only while the remembered folder still holds an archive; otherwise
        // the note tells the user why they are asked again.
        if (!choose && !remembered.isEmpty() && launcher::hasArchive(remembered)) {
            folder = remembered;
        } else {
            QString note;
            if (!choose && !remembered.isEmpty())
                note =
                    QFileInfo(remembered).isDir()
                        ? u"Nella cartella %1 non c'è più lo schedario."_s.arg(remembered)
                        : u"La cartella %1 non si trova più (cancellata, spostata o su un disco non collegato)."_s
                              .arg(remembered);
            // First match wins: the folder given, then the remembered one, then the default.
            // "--scegli-cartella /a" proposes /a even when /b is remembered.
            const QString proposal = !given.isEmpty()        ? QDir(given).absolutePath()
                                     : !remembered.isEmpty() ? remembered
                                                             : launcher::proposedFolder();
            try {
                const std::optional<launcher::Choice> chosen =
                    askFolder(argc, argv, programDir, proposal, note);
                // Cancelling is not an error: quirella is not started and no message appears.
                if (!chosen)
                    return 0;
                folder = chosen->folder;
                // The old card file's password now opens the new archive: not asked again.
                if (chosen->beginning == launcher::Beginning::Import)
                    launcher::handPasswordOver(chosen->importPassword);
            } catch (const launcher::Error &e) {
                return fail(argc, argv, e.text());
            }
        }
    }
    // The folder reaches quirella only as its current directory, which execv() keeps.
    if (!QDir::setCurrent(folder))
        return fail(argc, argv, u"   Impossibile aprire la cartella %1.   "_s.arg(folder));
    const QByteArray program = quirella.toLocal8Bit();
    char name[] = "quirella";
    // execv() takes non-const char pointers, so the name is a local array, and the list must end
    // with a null pointer.
    char *const args[] = {name, nullptr};
    ::execv(program.constData(), args);
    return fail(argc, argv,
                u"   Impossibile avviare %1: %2.   "_s.arg(
                    quirella, QString::fromLocal8Bit(std::strerror(errno))));
}
