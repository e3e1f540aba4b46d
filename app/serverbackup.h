#pragma once

#include <QDate>
#include <QString>

namespace app {

// This desk's copy of the office server's card file: schedario_backup.mdb in the working folder,
// a file archive protected with the role's password that the program itself opens (the way back
// when the server is gone). Made at the first start of each day.

// Whether today's copy is still to be made: there is none, or it is of an earlier day, or older
// than the connection file (a copy of the archive the folder had before its transfer).
bool serverBackupDue(const QString &workFolder, const QDate &today);

// Writes the copy from one consistent picture of the server's card file, verified, through a new
// file of the folder that takes the old copy's place only when complete. Uses a connection of its
// own and no widgets: it may run on any thread. Throws core::Error; the old copy then stays.
void writeServerBackup(const QString &workFolder, const QString &password);

} // namespace app
