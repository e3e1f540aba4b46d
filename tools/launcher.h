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

// Whether the archive tool can bring an old Access card file over (its help lists importa).
bool archiveToolImports(const QString &archiveTool);

enum class Beginning { Empty, Import, Sample };

// Makes folder ready: creates it, makes its archive with the archive tool unless it already
// has one (an archive that is there is never touched), and copies in the shipped layouts,
// templates and manual that it lacks. importFile is the old card file for Beginning::Import,
// importPassword its password if it has one.
void prepareFolder(const QString &archiveTool, const QString &dataDir, const QString &folder,
                   Beginning beginning, const QString &importFile = {},
                   const QString &importPassword = {});

} // namespace launcher
