/*
 * Tells whether the local copy of the server's archive must be renewed, and renews it by
 * downloading to a temporary file that then takes the backup's place. Both functions append file
 * names directly to workFolder, so it must end with a slash.
 */
#include "app/serverbackup.h"

#include "archive/schema.h"
#include "archive/serverfile.h"
#include "archive/servertransfer.h"
#include "platform/core/error.h"
#include "platform/db/pgconnection.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace app {

bool serverBackupDue(const QString &workFolder, const QDate &today)
{
    const QFileInfo backup(workFolder + archive::files::Backup.toString());
    // One older than the connection file is the copy of the folder's own archive of before.
    const QFileInfo connection(archive::serverfile::path(workFolder));
    // With the connection file saved today at 10:00, a backup from 09:00 is due again and one from
    // 11:00 is not.
    return !backup.exists() || backup.lastModified().date() < today
           || backup.lastModified() < connection.lastModified();
}

void writeServerBackup(const QString &workFolder, const QString &password)
{
    db::PgConnection server(archive::serverfile::read(workFolder), password);
    const QString backup = workFolder + archive::files::Backup.toString();
    const QString fresh =
        workFolder + u".schedario_backup.%1.mdb"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
    // Set before the download, so that a failure there or in the rename leaves no partial file;
    // the old backup stays until the rename.
    auto removeFresh = qScopeGuard([&] { QFile::remove(fresh); });
    archive::server::download(server, fresh, password);
    // Replaces an existing backup in one step, which QFile::rename would refuse; both names lie in
    // the same folder.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(backup).constData())
        != 0)
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile sostituire la copia di sicurezza %1.   "_s.arg(backup));
    removeFresh.dismiss();
}

} // namespace app
