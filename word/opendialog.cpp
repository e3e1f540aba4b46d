/*
 * Keeps one file dialog per parent, found again by object name among its direct children, so
 * parent must not be null. The last choice lives in a property of the dialog and is forgotten with
 * it.
 */
#include "word/opendialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace word {

QString chooseTemplate(QWidget *parent, const QString &workFolder)
{
    const QString name = u"OpenDialog1"_s;
    auto *dialog = parent->findChild<QFileDialog *>(name, Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new QFileDialog(parent); // owned by parent
        dialog->setObjectName(name);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(u"Word (*.doc*)"_s);
    }
    const QString last = dialog->property("lastChosen").toString();
    dialog->setDirectory(QDir(workFolder).filePath(u"word"_s));
    // The folder is reset at each call and only the file name is filled in again.
    if (!last.isEmpty())
        dialog->selectFile(QFileInfo(last).fileName());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    const QString chosen = QFileInfo(dialog->selectedFiles().constFirst()).absoluteFilePath();
    dialog->setProperty("lastChosen", chosen);
    return chosen;
}

} // namespace word
