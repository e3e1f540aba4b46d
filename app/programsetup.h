#pragma once

class QApplication;
class QTranslator;

namespace app {

// What the program sets on its application object before any window exists: its name (the
// title of the message boxes), icon, Italian locale and the toolkit's Italian texts, which
// are loaded into toolkit; it must outlive the application's windows.
void setUpProgram(QApplication &application, QTranslator &toolkit);

} // namespace app
