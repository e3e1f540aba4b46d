#pragma once

#include "archive/copies.h"

#include <QString>

namespace app {

// The number of dated copies kept, in the settings file's section [Copie] (keys Giorni and
// Settimane). A missing, malformed or out-of-range value is the default.
archive::copies::Retention readRetention(const QString &settingsFile);
// Throws core::Error(Io) when the file cannot be written.
void saveRetention(const QString &settingsFile, const archive::copies::Retention &retention);

} // namespace app
