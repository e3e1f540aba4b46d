/*
 * Keeps the copy retention and the damage mark in one section of an INI settings file. Each
 * function loads the file afresh, so no state is shared between calls. Reading replaces bad values
 * by defaults; saveRetention lets a write error through, while setDamageFound swallows it.
 */
#include "app/copysettings.h"

#include "platform/core/error.h"
#include "platform/layout/layoutini.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr QStringView Section = u"Copie";
constexpr QStringView Days = u"Giorni";
constexpr QStringView Weeks = u"Settimane";
constexpr QStringView Damaged = u"Danneggiato";

// The limits are inclusive, and a value outside them is dropped rather than clamped: with limits 1
// and 30, "31" gives the fallback, not 30.
int valueIn(const layout::LayoutIni &ini, QStringView key, int fallback, int low, int high)
{
    const std::optional<int> value = layout::parseDecimal(ini.value(Section, key));
    return value && *value >= low && *value <= high ? *value : fallback;
}

} // namespace

archive::copies::Retention readRetention(const QString &settingsFile)
{
    using archive::copies::Retention;
    layout::LayoutIni ini;
    ini.load(settingsFile);
    Retention retention;
    retention.days = valueIn(ini, Days, retention.days, 1, Retention::MaxDays);
    retention.weeks = valueIn(ini, Weeks, retention.weeks, 0, Retention::MaxWeeks);
    return retention;
}

void saveRetention(const QString &settingsFile, const archive::copies::Retention &retention)
{
    layout::LayoutIni ini;
    // Loaded first, so that the save starts from the file's present contents and not from an empty
    // one.
    ini.load(settingsFile);
    ini.setValue(Section, Days, QString::number(retention.days));
    ini.setValue(Section, Weeks, QString::number(retention.weeks));
    ini.save(settingsFile);
}

bool damageFound(const QString &settingsFile)
{
    layout::LayoutIni ini;
    ini.load(settingsFile);
    return ini.value(Section, Damaged) == u"1";
}

void setDamageFound(const QString &settingsFile, bool found)
{
    try {
        layout::LayoutIni ini;
        ini.load(settingsFile);
        // An unchanged mark causes no write; a missing key counts as not found.
        if (found == (ini.value(Section, Damaged) == u"1"))
            return;
        ini.setValue(Section, Damaged, found ? u"1"_s : u"0"_s);
        ini.save(settingsFile);
    } catch (const core::Error &) {
    }
}

} // namespace app
