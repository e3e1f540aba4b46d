#pragma once

#include "tools/launcher.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {
class MessageBox;
}

namespace launcher {

// What the user chose: the working folder and, for a folder without an archive, what to begin
// with.
struct Choice
{
    QString folder;
    Beginning beginning = Beginning::Empty;
    QString importFile;
    QString importPassword; // only for an old card file that has one
};

// Asks where to keep the card file and what to begin with. "Avvia" hands the choice to the
// prepare function; when that fails its message is shown and the dialog stays open with what
// was typed.
class FolderDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderDialog)

public:
    // Returns what to tell the user once the folder is ready (may be empty).
    using Prepare = std::function<QString(const Choice &)>;

    // note: shown above the folder (why the dialog is asked again), may be empty.
    FolderDialog(const QString &proposed, bool canImport, const QString &note, Prepare prepare,
                 QWidget *parent = nullptr);
    ~FolderDialog() override;

    // For a remembered folder that has gone: nothing is chosen to begin with, and Enter opens
    // the folder chooser instead of starting, so a new empty card file is made only when the
    // user picks it.
    void chooseFolderFirst();

    Choice choice() const;
    ui::MessageBox &messages() { return *m_messages; }

    void accept() override;

private:
    void folderChanged();
    void browseFolder();
    void browseImport();

    Prepare m_prepare;
    ui::MessageBox *m_messages = nullptr;
    QLabel *m_existing = nullptr;
    QLineEdit *m_folder = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_start = nullptr;
    QRadioButton *m_empty = nullptr;
    QRadioButton *m_import = nullptr;
    QRadioButton *m_sample = nullptr;
    QLineEdit *m_importFile = nullptr;
    QPushButton *m_importBrowse = nullptr;
    QLineEdit *m_importPassword = nullptr;
    QLabel *m_importPasswordLabel = nullptr;
};

} // namespace launcher
