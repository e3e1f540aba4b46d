#pragma once

#include <QString>

class QKeySequence;
class QWidget;

// What a screen reader is told where Qt's own accessibility leaves a gap on this desktop:
// a combo box is named by its label (Qt names it by its value), a label that carries a
// caption as its name still reads its text, and the program's message box is an alert.
namespace ui {

// Installs the interfaces above for every widget asked about from now on. Safe to call more
// than once; each window that needs them calls it, so tests and tools get them too.
void installAccessibility();

// Marks a dialog as an alert for screen readers: its window title is its name, the text of
// `message` its description.
void markAsAlert(QWidget *dialog, QWidget *message);

// A key as the Italian keyboard names it, for tooltips and descriptions: "Ctrl+Inizio",
// "Ctrl+PagGiù", "Canc" (Qt's own translation writes arrows such as "Ctrl+↖" a reader
// cannot say).
QString keyName(const QKeySequence &key);

} // namespace ui
