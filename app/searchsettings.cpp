/*
 * Keeps one yes-or-no search option in a settings file, which each call loads afresh.
 */
#include "app/searchsettings.h"

#include "platform/layout/layoutini.h"

namespace app {

namespace {

constexpr QStringView Section = u"Ricerca";
constexpr QStringView Folded = u"SenzaMaiuscoleAccenti";

} // namespace

bool readFoldedSearch(const QString &settingsFile)
{
    layout::LayoutIni ini;
    ini.load(settingsFile);
    // Only a value that parses to 1 gives true; 0 or 2 gives false.
    return layout::parseDecimal(ini.value(Section, Folded)) == 1;
}

void saveFoldedSearch(const QString &settingsFile, bool folded)
{
    layout::LayoutIni ini;
    // Loaded before the change, so that the file's other settings are there when it is saved.
    ini.load(settingsFile);
    ini.setValue(Section, Folded, folded ? QStringLiteral("1") : QStringLiteral("0"));
    ini.save(settingsFile);
}

} // namespace app
