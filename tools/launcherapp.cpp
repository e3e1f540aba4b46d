/*
 * Gives the launcher's application its name, icon and Italian texts, with the resources registered
 * first because the icon is loaded from them.
 */
#include "tools/launcherapp.h"

#include "platform/ui/resources.h"
#include "platform/ui/translation.h"

#include <QApplication>
#include <QIcon>

using namespace Qt::StringLiterals;

namespace launcher {

void setUpApplication(QApplication &app, QTranslator &toolkit)
{
    ui::initResources();
    app.setApplicationName(u"Quirella"_s);
    app.setWindowIcon(QIcon(u":/icons/quirella.svg"_s));
    app.setDesktopFileName(u"it.quirella.Quirella"_s);
    ui::speakItalian(app, toolkit);
}

} // namespace launcher
