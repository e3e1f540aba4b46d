#pragma once

class QApplication;
class QTranslator;

namespace launcher {

// The launcher's application: its name, icon and desktop entry as the program's, and the
// toolkit's dialogs (the folder and file choosers) in Italian. toolkit must outlive app's use.
void setUpApplication(QApplication &app, QTranslator &toolkit);

} // namespace launcher
