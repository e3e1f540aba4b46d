/*
 * Finds, remembers and makes ready the working folder, and passes the archive's password on to the
 * program that follows. The chosen folder lives in a one-line file that rememberFolder() writes
 * and rememberedFolder() reads back. prepareFolder() creates the folder, has the external archive
 * tool make schedario.mdb when hasArchive() finds none, then copies in the shipped files. It and
 * archiveToolImports() start the tool through runTool(), which gives back success and the merged
 * output.
 */
#include "tools/launcher.h"

#include "tools/shipped.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace launcher {

QString configFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + u"/quirella/cartella"_s;
}

QString rememberedFolder()
{
    QFile file(configFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty line or a relative path counts as nothing remembered, just like a missing file. The
    // length limit keeps a damaged file without line ends from being read whole.
    const QString folder = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QString();
}

void rememberFolder(const QString &folder)
{
    const QString path = configFile();
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    // QSaveFile writes beside the target and renames on commit, so a failure in any of the three
    // steps leaves the earlier choice as it was.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QDir::cleanPath(QDir(folder).absolutePath()).toUtf8() + '\n') < 0
        || !file.commit())
        throw Error(u"   Impossibile salvare la cartella scelta in %1.   "_s.arg(path));
}

QString proposedFolder()
{
    QProcess p;
    p.start(u"xdg-user-dir"_s, {u"DOCUMENTS"_s});
    QString documents;
    if (p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        documents = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // An empty text is not absolute either, so a tool that is missing, slow or failing ends here
    // too, with Qt's own documents folder.
    if (!QDir::isAbsolutePath(documents))
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).filePath(u"Quirella"_s);
}

bool hasArchive(const QString &folder)
{
    return QFileInfo::exists(QDir(folder).filePath(u"schedario.mdb"_s));
}

bool hasAccessArchive(const QString &folder)
{
    QFile file(QDir(folder).filePath(u"schedario.mdb"_s));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Skips the first 4 of 19 bytes and compares the remaining 15, the length of both names. A
    // shorter file gives a shorter text that matches neither.
    const QByteArray head = file.read(19).mid(4);
    return head == "Standard Jet DB" || head == "Standard ACE DB";
}

void handPasswordOver(const QString &password)
{
    const QByteArray bytes = password.toUtf8();
    int fds[2];
    // A password is far below what a pipe holds, so the write never waits for a reader.
    if (bytes.isEmpty() || bytes.size() > 4096 || ::pipe(fds) != 0)
        return;
    const bool written = ::write(fds[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return;
    }
    // Announced only after a complete write. The read end is left open for the next program, while
    // the write end is closed above so that the reader meets the end of the data.
    qputenv("QUIRELLA_PASSWORD_FD", QByteArray::number(fds[0]));
}

namespace {

struct Run
{
    bool ok = false;
    QString output;
};

// input: what the tool reads from its standard input (a password, never on its command line).
Run runTool(const QString &tool, const QStringList &args, int timeoutMs,
            const std::optional<QString> &input = std::nullopt)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A tool that asks for something unexpected then reads end of file at once instead of waiting
    // on the launcher's terminal.
    if (!input)
        p.setStandardInputFile(QProcess::nullDevice());
    p.start(tool, args);
    if (input) {
        p.write(input->toUtf8() + '\n');
        p.closeWriteChannel();
    }
    // Also false when the tool could not be started; both cases give the default Run, with ok
    // false and no output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            QString::fromUtf8(p.readAll()).trimmed()};
}

} // namespace

bool archiveToolImports(const QString &archiveTool)
{
    const Run help = runTool(archiveTool, {u"--help"_s}, 10000);
    // The space after the word matters: it matches a usage line "importa FILE.mdb" but not
    // "importa-schede".
    return help.ok && help.output.contains(u"importa "_s);
}

QString prepareFolder(const QString &archiveTool, const QString &dataDir, const QString &folder,
                      Beginning beginning, const QString &importFile, const QString &importPassword)
{
    QString summary;
    if (!QDir::isAbsolutePath(folder))
        throw Error(u"   Indicare la cartella con il suo percorso completo.   "_s);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw Error(u"   Impossibile creare la cartella %1.   "_s.arg(folder));
    if (!QFileInfo(folder).isWritable())
        throw Error(u"   La cartella %1 non è scrivibile.   "_s.arg(folder));
    if (!hasArchive(folder)) {
        QStringList args;
        switch (beginning) {
        case Beginning::Empty:
            args = {u"nuovo"_s, folder};
            break;
        case Beginning::Sample:
            args = {u"nuovo"_s, folder, u"--esempio"_s};
            break;
        case Beginning::Import:
            if (!QFileInfo(importFile).isFile())
                throw Error(u"   Il vecchio schedario %1 non si trova.   "_s.arg(importFile));
            args = {u"importa"_s, importFile, folder};
            break;
        }
        // An import of a large card file may take a while.
        const Run made =
            runTool(archiveTool, args, 30 * 60 * 1000,
                    beginning == Beginning::Import ? std::optional(importPassword) : std::nullopt);
        // Both are required: a zero exit code without an archive in the folder is a failure too.
        if (!made.ok || !hasArchive(folder))
            throw Error(u"   Impossibile preparare l'archivio nella cartella %1: %2   "_s.arg(
                folder,
                made.output.isEmpty() ? u"quirella-archivio non risponde."_s : made.output));
        // The tool ends its report of a conversion with the program's own summary.
        if (beginning == Beginning::Import) {
            // Takes the text after the last line break; a last line with another beginning leaves
            // the summary empty.
            const QString last = made.output.section(u'\n', -1).trimmed();
            if (last.startsWith(u"Conversione completata"_s))
                summary = u"   "_s + last + u"   "_s;
        }
    }
    // Also done for a folder that already had its archive; an empty dataDir skips the copying.
    if (!dataDir.isEmpty()) {
        const shipped::CopyResult copied = shipped::copyInto(dataDir, folder);
        if (!copied.failed.isEmpty())
            throw Error(u"   Impossibile copiare nella cartella %1: %2.   "_s.arg(
                folder, copied.failed.join(u", "_s)));
    }
    return summary;
}

} // namespace launcher
