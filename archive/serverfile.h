#pragma once

#include "platform/db/pgconnection.h"

#include <QString>

#include <optional>

namespace archive {

// The connection file of a working folder on the office's server (schedario.server): where the
// server is and who logs in, as text lines "key=value" under [server]: host, port, database,
// user, sslmode, sslrootcert. Never a password: a line "password" is not read.
namespace serverfile {

inline constexpr QStringView FileName = u"schedario.server";

QString path(const QString &folder);
bool exists(const QString &folder);

// Throws core::Error(Damaged) naming the line when the file cannot be read as a connection
// file (no host, no database, no user, a port that is not one), Io when it cannot be read.
db::PgParams read(const QString &folder);
db::PgParams parse(const QByteArray &text);
QByteArray format(const db::PgParams &params);
// Through a temporary file of the folder renamed over the old one. Throws core::Error(Io).
void write(const QString &folder, const db::PgParams &params);

// postgresql://[ROLE@]HOST[:PORT]/DATABASE[?sslmode=...&sslrootcert=...]: the role is
// defaultRole when the address names none. A password in the address is refused: it would be
// seen by every user of the machine. Throws core::Error(InvalidValue) saying what is wrong.
db::PgParams parseAddress(const QString &address, const QString &defaultRole);

} // namespace serverfile

} // namespace archive
