#pragma once

class QCoreApplication;
class QTranslator;

namespace ui {

// Makes the toolkit's own texts (file dialogs, standard buttons, calendars) Italian: the
// default locale becomes Italian and Qt's Italian translation, where it is installed, is loaded
// into toolkit and installed in application. toolkit must outlive the application's use of it.
// Returns whether the translation was found.
bool speakItalian(QCoreApplication &application, QTranslator &toolkit);

} // namespace ui
