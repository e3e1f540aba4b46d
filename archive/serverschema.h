#pragma once

#include "platform/db/pgconnection.h"

#include <QString>
#include <QStringList>

namespace archive {

// The card file on an office's PostgreSQL server: the five tables of the file archive with the
// same fields, names as the archive spells them (always quoted), and
// - a key of their own: "ID_Anagrafica" for the cards, "ID" for a category table (the file
//   archive's hidden row number);
// - a column "versione" that the server bumps at every update, against lost updates;
// - a notification on the channel quirella_modifiche for every row inserted, updated or
//   deleted: "<table> <I|U|D> <key>";
// - the one-row table quirella_schedario, written last by a transfer in the same transaction:
//   a database without that row is not a card file.
namespace server {

inline constexpr int Format = 1;
inline constexpr QStringView Channel = u"quirella_modifiche";
inline constexpr QStringView MarkerTable = u"quirella_schedario";
inline constexpr QStringView VersionColumn = u"versione";
// The role and the database when the address names none.
inline constexpr QStringView DefaultRole = u"quirella";

// The five tables in the order a transfer fills them (categories first).
QStringList tableNames();
// The key column of one of them.
QString keyColumn(const QString &table);

// Tables, triggers and the marker table, in a database that has none of them. No role, no
// database, no rights: those are the administrator's (serverPrepareScript()).
QStringList schemaStatements();
// What the role may do: read and write the five tables and set their numbering (a transfer
// carries the archive's numbers over), read the marker and add it once. Nothing else.
QStringList grantStatements(const QString &role);

// A role or database name the script may use: lower-case letters, digits and _, not starting
// with a digit, at most 63 characters. Throws core::Error(InvalidValue) with the reason.
void checkName(const QString &name, const QString &what);

// The psql script that makes the role, the database, the tables and the rights. The role's
// password is left for the administrator to write in; the script stops while it is not.
QString prepareScript(const db::PgParams &address);

// The marker row: its format, or 0 when the database is not a card file (no table or no row).
int cardFileFormat(db::PgConnection &connection);

} // namespace server

} // namespace archive
