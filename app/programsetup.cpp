#include "app/programsetup.h"

#include "platform/db/dateformat.h"
#include "platform/ui/resources.h"
#include "platform/ui/translation.h"

#include <QApplication>
#include <QIcon>

#include <clocale>

using namespace Qt::StringLiterals;

namespace app {

void setUpProgram(QApplication &application, QTranslator &toolkit)
{
    std::setlocale(LC_TIME, "");
    ui::initResources();
    // The name only: a display name would be appended to every window's caption by the
    // X11 platform ("Quirella 01.01 — Quirella"), while the captions stand as they are.
    application.setApplicationName(u"Quirella"_s);
    application.setWindowIcon(QIcon(u":/icons/quirella.svg"_s));
    // The desktop entry's name: the desktop matches the window to its menu entry and icon.
    application.setDesktopFileName(u"it.quirella.Quirella"_s);
    db::DateFormat::initFromSystem();
    // The program speaks Italian, and so do the toolkit's own dialogs and calendars.
    ui::speakItalian(application, toolkit);
}

} // namespace app
