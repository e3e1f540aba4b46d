#include "app/accessimport.h"

#include "import/startupimport.h"
#include "platform/ui/messagebox.h"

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
        }
        if (dialog->wasCanceled())
            return false;
        dialog->setMaximum(int(std::max<qint64>(total, 1)));
        dialog->setLabelText(u"Conversione dell'archivio di Access nel nuovo formato.\n"
                             u"Schede lette: %1 di %2"_s.arg(read).arg(total));
        // A modal progress dialog handles the pending events here, the stop button's too.
        dialog->setValue(int(std::min(read, total)));
        return !dialog->wasCanceled();
    };
    callbacks.progressDone = [&dialog] { dialog.reset(); };
    return jetimport::runStartupImport(workFolder, currentPassword, callbacks);
}

} // namespace app
