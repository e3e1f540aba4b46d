#pragma once

#include <QString>

class QWidget;

namespace word {

// The open-file dialog `OpenDialog1` of the Word button: starts in workFolder + "word/",
// one filter "Word" on "*.doc*", the file chosen last time filled in again. The dialog is a
// child of parent, made at the first call and kept. Returns the chosen file's full path, or
// an empty text when the user cancels.
QString chooseTemplate(QWidget *parent, const QString &workFolder);

} // namespace word
