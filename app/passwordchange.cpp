#include "app/passwordchange.h"

#include "app/startup.h"
#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/database.h"

#include <QFileInfo>
#include <QStorageInfo>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The backup takes the new password with the archive, so that no copy in the clear or under
// the old password outlives the change. It is re-keyed as it is; one that does not open with
// the old password gives way to a copy of the archive under the new one. Both replace it
// through a complete temporary file. Returns false when the backup stayed as it was.
bool updateBackup(const QString &archivePath, const QString &oldPassword,
                  const QString &newPassword)
{
    const QString folder = QFileInfo(archivePath).absolutePath() + u'/';
    const QString backup = folder + archive::files::Backup.toString();
    if (oldPassword == newPassword || !QFileInfo::exists(backup))
        return true;
    try {
        db::Database::rekeyFile(backup, oldPassword, newPassword);
        return true;
    } catch (const core::Error &) {
    }
    return trasferisci(folder, QFileInfo(archivePath).fileName(), folder,
                       archive::files::Backup.toString());
}

// On the server the password is the role's: the server changes it, if it lets the role. The
// day's local copy takes it too.
void changeServerPassword(archive::Archive &archive, QString &currentPassword,
                          const PasswordChangeInput &input,
                          const std::function<void(const QString &)> &showWarning)
{
    if (input.newPassword.isEmpty()) {
        showWarning(u"   La password dell'archivio sul server non può essere vuota.   "_s);
        return;
    }
    db::Database &database = archive.database();
    try {
        database.changeServerPassword(input.newPassword);
    } catch (const core::Error &e) {
        showWarning(e.text());
        return;
    }
    // The working folder: the server's card file names no file of its own.
    const QString folder = QFileInfo(database.databasePath()).absolutePath() + u'/';
    const QString backup = folder + archive::files::Backup.toString();
    bool backupKept = true;
    if (QFileInfo::exists(backup)) {
        try {
            db::Database::rekeyFile(backup, currentPassword, input.newPassword);
        } catch (const core::Error &) {
            backupKept = false;
        }
    }
    currentPassword = input.newPassword;
    showWarning(u"   Impostazione nuova password OK   "_s);
    if (!backupKept)
        showWarning(u"   La copia di sicurezza schedario_backup.mdb non ha potuto prendere la "
                    u"nuova password ed è rimasta com'era: sarà rifatta al prossimo avvio di "
                    u"domani, oppure cancellatela.   "_s);
}

} // namespace

void changeArchivePassword(archive::Archive &archive, QString &currentPassword,
                           const PasswordChangeInput &input,
                           const std::function<void(const QString &)> &showWarning)
{
    if (input.oldPassword != currentPassword) {
        showWarning(u"   Per cambiare password è necessario conoscere la precedente   "_s);
        return;
    }
    if (input.newPassword != input.repeated) {
        showWarning(u"   Le due password nuove devono essere uguali   "_s);
        return;
    }
    if (archive.database().isServer()) {
        changeServerPassword(archive, currentPassword, input, showWarning);
        return;
    }
    db::Database &database = archive.database();
    bool backupKept = true;
    try {
        database.disconnectArchive();
        database.setExclusive(true);
        database.connectArchive();
        if (!database.changePassword(currentPassword, input.newPassword))
            throw core::Error(core::ErrorCode::Generic, u"refused"_s);
        // Still exclusive: nobody writes the archive while the backup may be copied from it.
        backupKept = updateBackup(database.databasePath(), currentPassword, input.newPassword);
        // The archive has a new salt: the next login must know it as this archive.
        db::archiveIdentity::record(database.databasePath(),
                                    QFileInfo(database.databasePath()).absolutePath() + u'/'
                                        + archive::files::Backup.toString(),
                                    !backupKept);
        database.disconnectArchive();
        currentPassword = input.newPassword;
        database.setDatabasePassword(currentPassword);
        showWarning(u"   Impostazione nuova password OK   "_s);
        if (!backupKept)
            showWarning(u"   La copia di sicurezza schedario_backup.mdb non ha potuto prendere la "
                        u"nuova password ed è rimasta com'era: cancellatela o copiatevi sopra "
                        u"l'archivio.   "_s);
    } catch (const std::exception &e) {
        const auto *error = dynamic_cast<const core::Error *>(&e);
        core::ErrorCode code = error ? error->code() : core::ErrorCode::Generic;
        // The change writes a whole copy of the archive beside it: without that much room, the
        // disk is why, whatever the engine said.
        const QStorageInfo disk(QFileInfo(database.databasePath()).absolutePath());
        if (code != core::ErrorCode::InUse && disk.isValid() && disk.bytesAvailable() >= 0
            && disk.bytesAvailable() < QFileInfo(database.databasePath()).size())
            code = core::ErrorCode::DiskFull;
        try {
            database.disconnectArchive();
            database.setDatabasePassword(currentPassword);
        } catch (...) {
            // The change has failed and is told below; the reopening after it tries again and
            // reports what still fails.
        }
        if (code == core::ErrorCode::InUse)
            showWarning(
                u"   Errore in impostazione nuova password: l'archivio è aperto in un "
                u"altro programma. Chiudetelo e riprovate; la password non è cambiata.   "_s);
        else if (code == core::ErrorCode::DiskFull)
            showWarning(u"   Errore in impostazione nuova password: il disco è pieno. Liberate "
                        u"spazio sul disco e riprovate; la password non è cambiata.   "_s);
        else
            showWarning(u"   Errore in impostazione nuova password   "_s);
    }
    database.disconnectArchive();
    database.setExclusive(false);
    database.connectArchive();
    archive.openTables();
}

} // namespace app
