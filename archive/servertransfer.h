#pragma once

#include "platform/db/pgconnection.h"

#include <QList>
#include <QString>

#include <utility>

namespace archive::server {

// Rows copied, per table, in the order they were copied.
using RowCounts = QList<std::pair<QString, qint64>>;

// Copies every row of the file archive at archivePath into the server's card file, which must
// be prepared (the five tables, empty, and no marker): in one transaction, with the archive's
// numbers, each value verified as the server stores it, the marker written last. The archive is
// opened alone (nobody may have it open) and only read. Throws core::Error naming the cause (a
// card that cannot go over is named); the server then holds nothing of it.
RowCounts upload(const QString &archivePath, const QString &archivePassword,
                 db::PgConnection &server);

// Writes a new file archive at path (there must be none) with every row of the server's card
// file, from one consistent picture of it, verified, encrypted when the password is not empty.
// The file is made beside path and renamed there only when complete. Throws core::Error; then
// no file is left.
RowCounts download(db::PgConnection &server, const QString &path, const QString &password);

} // namespace archive::server
