#pragma once

#include "archive/copies.h"

#include <QString>

namespace app {

// The number of dated copies kept, in the settings file's section [Copie] (keys Giorni and
// Settimane). A missing, malformed or out-of-range value is the default.
archive::copies::Retention readRetention(const QString &settingsFile);
// Throws core::Error(Io) when the file cannot be written.
void saveRetention(const QString &settingsFile, const archive::copies::Retention &retention);

// The check after the window found the archive damaged (key Danneggiato of [Copie]): the next
// start checks the archive before its window, where it offers the salvage. A mark that cannot
// be written only leaves the next start checking after the window again.
bool damageFound(const QString &settingsFile);
void setDamageFound(const QString &settingsFile, bool found);

} // namespace app
