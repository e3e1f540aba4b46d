#include "app/accessimport.h"

#include "app/dialogs.h"
#include "import/startupimport.h"
#include "platform/ui/messagebox.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <memory>

using namespace Qt::StringLiterals;

namespace app {

bool importAccessAtStart(QWidget *parent, ui::MessageBox &box,
                         const std::function<std::optional<QString>()> &askPassword,
                         const QString &readerPath, const QString &workFolder,
                         QString &currentPassword)
{
    std::unique_ptr<QProgressDialog> dialog;
    jetimport::StartupImportCallbacks callbacks;
    callbacks.askYesNo = [&box](const QString &text) { return box.askYesNo(text); };
    callbacks.showWarning = [&box](const QString &text) { box.showWarning(text); };
    callbacks.showInformation = [&box](const QString &text) { box.showInformation(text); };
    callbacks.askPassword = askPassword;
    callbacks.readerPath = readerPath;
    callbacks.progress = [&](qint64 read, qint64 total) {
        if (!dialog) {
            dialog = std::make_unique<QProgressDialog>(parent);
            dialog->setObjectName(u"conversione"_s);
            dialog->setWindowTitle(u"Quirella"_s);
            dialog->setCancelButtonText(u"Interrompi"_s);
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setMinimumDuration(0);
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
            dialog->setMinimumWidth(420);
            dialog->setLabelText(u"Conversione dell'archivio di Access nel nuovo formato.\n"_s);
            // Centred on the screen like the program's other boxes: the main window is not
            // shown yet.
            centreOnScreen(dialog.get());
            dialog->show();
        }
        if (dialog->wasCanceled())
            return false;
        // Until the reader has listed the tables the total is not known: a busy bar.
        dialog->setMaximum(int(total));
        dialog->setLabelText(total > 0 ? u"Conversione dell'archivio di Access nel nuovo formato.\n"
                                         u"Schede lette: %1 di %2"_s.arg(read)
                                             .arg(total)
                                       : u"Conversione dell'archivio di Access nel nuovo formato.\n"
                                         u"Lettura dell'archivio in corso..."_s);
        dialog->setValue(int(std::min(read, total)));
        // The dialog handles events only when its value changes: while the reader is slow it
        // must still paint, and its stop button must still answer.
        QCoreApplication::processEvents();
        return !dialog->wasCanceled();
    };
    callbacks.progressDone = [&dialog] { dialog.reset(); };
    return jetimport::runStartupImport(workFolder, currentPassword, callbacks);
}

} // namespace app
