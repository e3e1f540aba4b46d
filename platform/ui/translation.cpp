/*
 * Switches the default locale to Italian and installs Qt's own Italian texts. The locale stays
 * Italian even when the translation is not found and false is returned.
 */
#include "platform/ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace ui {

bool speakItalian(QCoreApplication &application, QTranslator &toolkit)
{
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    if (!toolkit.load(QLocale(QLocale::Italian), u"qtbase"_s, u"_"_s,
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    application.installTranslator(&toolkit);
    return true;
}

} // namespace ui
