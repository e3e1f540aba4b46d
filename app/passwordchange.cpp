#include "app/passwordchange.h"

#include "archive/archive.h"
#include "platform/db/errors.h"

using namespace Qt::StringLiterals;

namespace app {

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
    db::Database &database = archive.database();
    try {
        database.disconnectArchive();
        database.setExclusive(true);
        database.connectArchive();
        if (!database.changePassword(currentPassword, input.newPassword))
            throw db::Error(db::ErrorCode::Generic, u"refused"_s);
        database.disconnectArchive();
        currentPassword = input.newPassword;
        database.setDatabasePassword(currentPassword);
        showWarning(u"   Impostazione nuova password OK   "_s);
    } catch (const std::exception &) {
        try {
            database.disconnectArchive();
            database.setDatabasePassword(currentPassword);
        } catch (...) {
        }
        showWarning(u"   Errore in impostazione nuova password   "_s);
    }
    database.disconnectArchive();
    database.setExclusive(false);
    database.connectArchive();
    archive.openTables();
}

} // namespace app
