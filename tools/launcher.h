#pragma once

#include <QString>

#include <stdexcept>

// What the desktop start needs before the program runs: the user's working folder, remembered
// between starts, and a new folder made ready on the first start.
namespace launcher {

// A failure, with its text for the user (Italian, in the message box's form).
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// $XDG_CONFIG_HOME/quirella/cartella: one line, the working folder's absolute path.
QString configFile();
// The remembered folder, empty when there is none.
QString rememberedFolder();
// Replaces the remembered folder (a new file renamed over the old one).
void rememberFolder(const QString &folder);

// "Quirella" in the user's documents folder (xdg-user-dir DOCUMENTS).
QString proposedFolder();

// Whether folder holds an archive (schedario.mdb).
bool hasArchive(const QString &folder);
// Whether that archive is an old Access file, which the program offers to convert at start.
bool hasAccessArchive(const QString &folder);

// Whether the archive tool can bring an old Access card file over (its help lists importa).
bool archiveToolImports(const QString &archiveTool);

enum class Beginning { Empty, Import, Sample };

// Makes folder ready: creates it, makes its archive with the archive tool unless it already
// has one (an archive that is there is never touched), and copies in the shipped layouts,
// templates and manual that it lacks. importFile is the old card file for Beginning::Import,
// importPassword its password if it has one. Returns what to tell the user once the folder is
// ready: the summary of a conversion (what came over, what was left out), else nothing.
QString prepareFolder(const QString &archiveTool, const QString &dataDir, const QString &folder,
                      Beginning beginning, const QString &importFile = {},
                      const QString &importPassword = {});

// Hands the archive's password to the program this process becomes (execv): on a pipe whose
// read end it inherits, named by QUIRELLA_PASSWORD_FD; never on a command line or in the
// environment. Without a pipe the program simply asks.
void handPasswordOver(const QString &password);

} // namespace launcher
