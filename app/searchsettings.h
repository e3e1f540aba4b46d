#pragma once

#include <QString>

namespace app {

// Whether the card list's search tells capitals and accents apart, in the settings file's
// section [Ricerca] (key SenzaMaiuscoleAccenti, 1 or 0). Missing or malformed: exact.
bool readFoldedSearch(const QString &settingsFile);
// Throws core::Error(Io) when the file cannot be written.
void saveFoldedSearch(const QString &settingsFile, bool folded);

} // namespace app
