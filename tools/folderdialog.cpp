/*
 * Builds the dialog that asks for the working folder and for what a new archive begins with. The
 * widgets hold the state: choice() reads them afresh into a Choice, and folderChanged(),
 * browseFolder() and accept() work from that. Edits to the folder or toggles of the import button
 * run folderChanged(), which looks for an archive on disk and enables the beginnings to match.
 * accept() checks the choice, runs the prepare function given to the constructor, and closes the
 * dialog once that returns without throwing. chooseFolderFirst() is an optional step after
 * construction that clears the beginning and moves Enter to the folder chooser.
 */
#include "tools/folderdialog.h"

#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace launcher {

// Signals are connected after the widgets have their first texts and checks, so setting those runs
// no slot. The closing folderChanged() then brings the window into line with the proposed folder.
FolderDialog::FolderDialog(const QString &proposed, bool canImport, const QString &note,
                           Prepare prepare, QWidget *parent)
    : QDialog(parent), m_prepare(std::move(prepare)), m_messages(new ui::MessageBox(this))
{
    setObjectName(u"frm_cartella"_s);
    setWindowTitle(u"Quirella"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    if (!note.isEmpty()) {
        auto *noteLabel = new QLabel(note, this);
        noteLabel->setObjectName(u"lb_nota"_s);
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    auto *ask = new QLabel(u"Scegliere la cartella in cui tenere lo schedario:"_s, this);
    layout->addWidget(ask);
    auto *row = new QHBoxLayout;
    // Shown with the platform's separators; choice() turns them back, so the rest of the code sees
    // forward slashes.
    m_folder = new QLineEdit(QDir::toNativeSeparators(proposed), this);
    m_folder->setObjectName(u"ed_cartella"_s);
    m_folder->setMinimumWidth(380);
    m_browse = new QPushButton(u"Sfoglia..."_s, this);
    m_browse->setObjectName(u"bt_cartella"_s);
    row->addWidget(m_folder, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    // The text is a starting value: folderChanged() decides whether the label shows and rewrites
    // it for an Access archive.
    m_existing =
        new QLabel(u"Questa cartella contiene già uno schedario: sarà aperto così com'è."_s, this);
    m_existing->setObjectName(u"lb_esistente"_s);
    m_existing->setWordWrap(true);
    layout->addWidget(m_existing);

    auto *group = new QGroupBox(u"Per cominciare"_s, this);
    group->setObjectName(u"gb_inizio"_s);
    auto *groupLayout = new QVBoxLayout(group);
    m_empty = new QRadioButton(u"Un archivio &vuoto"_s, group);
    m_empty->setObjectName(u"rb_vuoto"_s);
    m_import = new QRadioButton(u"L'archivio di un vecchio &schedario (file .mdb)"_s, group);
    m_import->setObjectName(u"rb_importa"_s);
    m_sample = new QRadioButton(u"I dati di &esempio, per provare il programma"_s, group);
    m_sample->setObjectName(u"rb_esempio"_s);
    m_empty->setChecked(true);
    groupLayout->addWidget(m_empty);
    groupLayout->addWidget(m_import);
    auto *importRow = new QHBoxLayout;
    importRow->setContentsMargins(24, 0, 0, 0);
    m_importFile = new QLineEdit(group);
    m_importFile->setObjectName(u"ed_vecchio"_s);
    m_importBrowse = new QPushButton(u"Sfoglia..."_s, group);
    m_importBrowse->setObjectName(u"bt_vecchio"_s);
    importRow->addWidget(m_importFile, 1);
    importRow->addWidget(m_importBrowse);
    groupLayout->addLayout(importRow);
    auto *passwordRow = new QHBoxLayout;
    passwordRow->setContentsMargins(24, 0, 0, 0);
    m_importPasswordLabel = new QLabel(u"Password (se il vecchio schedario ne ha una):"_s, group);
    m_importPassword = new QLineEdit(group);
    m_importPassword->setObjectName(u"ed_password"_s);
    m_importPassword->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(m_importPasswordLabel);
    passwordRow->addWidget(m_importPassword, 1);
    groupLayout->addLayout(passwordRow);
    groupLayout->addWidget(m_sample);
    layout->addWidget(group);
    // The old card file is offered only by an archive tool that can bring it over.
    for (QWidget *w :
         {static_cast<QWidget *>(m_import), static_cast<QWidget *>(m_importFile),
          static_cast<QWidget *>(m_importBrowse), static_cast<QWidget *>(m_importPassword),
          static_cast<QWidget *>(m_importPasswordLabel)})
        w->setVisible(canImport);

    auto *buttons = new QDialogButtonBox(this);
    m_start = buttons->addButton(u"&Avvia"_s, QDialogButtonBox::AcceptRole);
    m_start->setObjectName(u"bt_avvia"_s);
    m_start->setDefault(true);
    buttons->addButton(u"Annulla"_s, QDialogButtonBox::RejectRole)->setObjectName(u"bt_annulla"_s);
    layout->addWidget(buttons);

    // Goes to the override below, not straight to QDialog, so the start button can be refused and
    // the dialog stay open.
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FolderDialog::reject);
    connect(m_folder, &QLineEdit::textChanged, this, &FolderDialog::folderChanged);
    connect(m_browse, &QPushButton::clicked, this, &FolderDialog::browseFolder);
    connect(m_importBrowse, &QPushButton::clicked, this, &FolderDialog::browseImport);
    // toggled comes both when the button is checked and when another one takes over, so the import
    // fields are enabled and disabled by the same slot.
    connect(m_import, &QRadioButton::toggled, this, &FolderDialog::folderChanged);
    // textEdited reports typing but not setText(), which is why browseImport() checks the button
    // itself.
    connect(m_importFile, &QLineEdit::textEdited, this, [this] { m_import->setChecked(true); });
    folderChanged();
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::chooseFolderFirst()
{
    for (QRadioButton *b : {m_empty, m_import, m_sample}) {
        // An exclusive group keeps one button checked; this leaves none.
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    m_start->setDefault(false);
    // Clearing the default alone is not enough: in a QDialog an auto-default button becomes the
    // default again when it gets the focus.
    m_start->setAutoDefault(false);
    m_browse->setDefault(true);
    // Once a beginning is chosen, Enter starts again.
    for (QRadioButton *b : {m_empty, m_import, m_sample})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // The button losing its check also sends toggled, with false; that one must not move
            // the default.
            if (on)
                m_start->setDefault(true);
        });
    m_folder->setFocus();
    folderChanged();
}

Choice FolderDialog::choice() const
{
    Choice c;
    QString folder = m_folder->text().trimmed();
    // Expands the shell's short form for the user's own home: with home /home/u, "~/Schede" loses
    // its first character and becomes "/home/u/Schede". A form such as "~altro/x" is left alone,
    // stays relative and is refused by accept().
    if (folder == u"~" || folder.startsWith(u"~/"))
        folder = QDir::homePath() + folder.mid(1);
    c.folder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // With no button checked, as after chooseFolderFirst(), this gives Empty. Whoever must tell
    // "empty" from "not chosen yet" has to ask the buttons, as accept() does.
    c.beginning = m_import->isChecked()   ? Beginning::Import
                  : m_sample->isChecked() ? Beginning::Sample
                                          : Beginning::Empty;
    c.importFile = QDir::fromNativeSeparators(m_importFile->text().trimmed());
    if (c.importFile == u"~" || c.importFile.startsWith(u"~/"))
        c.importFile = QDir::homePath() + c.importFile.mid(1);
    // Not trimmed, unlike the paths: spaces may belong to a password.
    c.importPassword = m_importPassword->text();
    return c;
}

void FolderDialog::folderChanged()
{
    const Choice c = choice();
    // The order of the tests counts: an empty or relative path would otherwise be looked up
    // against the process's current directory. This runs at each change of the folder text, so
    // half-typed paths are normal here.
    const bool existing =
        !c.folder.isEmpty() && QDir::isAbsolutePath(c.folder) && hasArchive(c.folder);
    m_existing->setVisible(existing);
    if (existing)
        m_existing->setText(
            hasAccessArchive(c.folder)
                ? u"Questa cartella contiene l'archivio di Access di un vecchio schedario: "
                  u"all'avvio sarà proposto di convertirlo, e l'originale sarà conservato "
                  u"senza modifiche."_s
                : u"Questa cartella contiene già uno schedario: sarà aperto così com'è."_s);
    // An archive already in the folder is opened as it is, so the beginnings would have no effect
    // and are greyed out; their checks are kept for when the folder changes again.
    for (QWidget *w : {static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_import),
                       static_cast<QWidget *>(m_sample)})
        w->setEnabled(!existing);
    m_importFile->setEnabled(!existing && m_import->isChecked());
    m_importBrowse->setEnabled(!existing && m_import->isChecked());
    m_importPassword->setEnabled(!existing && m_import->isChecked());
    m_importPasswordLabel->setEnabled(!existing && m_import->isChecked());
}

void FolderDialog::browseFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, u"Cartella dello schedario"_s, choice().folder);
    // An empty string means the chooser was cancelled. Otherwise setText() sends textChanged,
    // which runs folderChanged().
    if (!chosen.isEmpty())
        m_folder->setText(QDir::toNativeSeparators(chosen));
}

void FolderDialog::browseImport()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, u"Vecchio schedario"_s, QDir::homePath(),
                                     u"Archivio Access (*.mdb *.MDB *.accdb *.ACCDB)"_s);
    if (!chosen.isEmpty()) {
        m_importFile->setText(QDir::toNativeSeparators(chosen));
        m_import->setChecked(true);
    }
}

void FolderDialog::accept()
{
    const Choice c = choice();
    if (c.folder.isEmpty() || !QDir::isAbsolutePath(c.folder)) {
        m_messages->showWarning(u"   Indicare la cartella con il suo percorso completo.   "_s);
        m_folder->setFocus();
        return;
    }
    // Asked for only when the folder has no archive, because with one the buttons are disabled and
    // could not be checked.
    if (!hasArchive(c.folder) && !m_empty->isChecked() && !m_import->isChecked()
        && !m_sample->isChecked()) {
        m_messages->showWarning(u"   Scegliere con che cosa cominciare lo schedario.   "_s);
        m_empty->setFocus();
        return;
    }
    if (!hasArchive(c.folder) && c.beginning == Beginning::Import && c.importFile.isEmpty()) {
        m_messages->showWarning(u"   Scegliere il file del vecchio schedario.   "_s);
        m_importFile->setFocus();
        return;
    }
    QString done;
    try {
        // Override cursors form a stack, so each way out of the try must restore exactly once. It
        // is done before a message is shown, so that the box does not appear under the wait
        // cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        done = m_prepare(c);
        QApplication::restoreOverrideCursor();
    } catch (const Error &e) {
        QApplication::restoreOverrideCursor();
        m_messages->showWarning(e.text());
        return;
    } catch (const std::exception &) {
        // Must stay after the handler for Error, which derives from std::runtime_error and would
        // be caught here without its own text.
        QApplication::restoreOverrideCursor();
        m_messages->showWarning(u"   Impossibile preparare la cartella %1.   "_s.arg(c.folder));
        return;
    }
    // Text returned on success, such as a conversion's summary, is shown before the dialog closes.
    if (!done.isEmpty())
        m_messages->showWarning(done);
    QDialog::accept();
}

} // namespace launcher
