#pragma once

#include "printing/cardexport.h"

#include <QList>
#include <QString>

#include <utility>

#include <functional>

class QWidget;

namespace db {
class Table;
}

namespace printing {

// "   Nessuna scheda corrisponde alla selezione.   "
QString emptySelectionMessage();

// The stored fields of every card that passes the confirmed selection, in the list's order:
// field name and text, as a document from a template takes them. The table's cursor stays on
// its card.
QList<QList<std::pair<QString, QString>>> selectedCardTexts(db::Table &cards);

// The print selection dialog's "Esporta": the cards that pass the confirmed selection, in the
// list's order, written to a file the user chooses, as CSV or vCard. Nothing here is owned;
// everything must outlive the object.
class ExportRun final
{
    Q_DISABLE_COPY_MOVE(ExportRun)

public:
    using ShowWarning = std::function<void(const QString &text)>;
    // true for Yes.
    using AskYesNo = std::function<bool(const QString &text)>;
    // The file chosen in the save dialog and its format, or an empty path when cancelled.
    struct Choice
    {
        QString path;
        ExportFormat format = ExportFormat::Csv;
    };
    using ChooseFile = std::function<Choice(const QString &startPath)>;

    ExportRun(db::Table &cards, QWidget *parent, ShowWarning showWarning, AskYesNo askYesNo);

    // The save dialog; tests put their own chooser in its place.
    void setChooseFile(ChooseFile choose) { m_choose = std::move(choose); }
    // Where the message of a completed export goes (the information box); without one it goes
    // with the warnings.
    void setShowInformation(ShowWarning show) { m_showInformation = std::move(show); }
    // Where the save dialog starts; by default the user's documents folder.
    void setStartFolder(const QString &folder) { m_startFolder = folder; }

    // Empty selection: a message, no dialog and no file. Otherwise the save dialog; an existing
    // file is replaced only after a question, and only once the new one is complete. A progress
    // window with a stop button shows for long exports; stopping leaves no file behind.
    void run();

    // Writes the selected cards to path (through a temporary file renamed over it). Throws
    // core::Error when the file cannot be written.
    ExportOutcome exportTo(const QString &path, ExportFormat format);

    // How many cards pass the current selection; moves the table to its first card.
    int selectedCount();

private:
    db::Table &m_cards;
    QWidget *m_parent;
    ShowWarning m_showWarning;
    ShowWarning m_showInformation;
    AskYesNo m_askYesNo;
    ChooseFile m_choose;
    QString m_startFolder;
};

} // namespace printing
