#pragma once

// Stored sort keys of one field of a table, so that the first rows in the program's order of
// that field come from an index without the table being read.
//
// The keys live in a table of their own beside the data table (row id of the data row, key)
// with an index on the key. The archive stays a plain SQLite file: any other tool reads and
// writes the data table as before, and triggers written in plain SQL mark a row's key stale
// (NULL) whenever anybody inserts a row or changes the field or the row id, and drop it with
// the row. A stale key is computed again by the program: at a read for those rows, and for good
// by keep() at the start-up upkeep. The program's own saves write the new key at once.

#include "platform/db/field.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

struct sqlite3;

namespace db {

// The key whose byte order is the program's ascending order of a stored value of the field
// (the order of Table's sort): NULL first, text folded for case and the accents of Latin-1.
std::string sortKey(const FieldDef &field, QByteArrayView stored, bool null);

namespace sortIndex {

// The key table of a table's field. Its name carries the version of the key's rule: keys made
// by another rule are in a table of another name, which this program ignores.
QString keyTable(const QString &table, const QString &field);
// Whether the connection's archive holds the key table of that field.
bool exists(sqlite3 *h, const QString &table, const QString &field);

// Whether the key table is there with no stale key: keep() would write nothing.
bool kept(sqlite3 *h, const QString &table, const QString &field);
bool kept(const QString &path, const QString &password, const QString &table, const QString &field);

// The key table, its index and its triggers made, or their stale keys computed, on an open
// connection, in one transaction; progress from 0 to 1 while the keys are computed.
void keep(sqlite3 *h, const QString &table, const FieldDef &field,
          const std::function<void(double)> &progress = {});
// The same on an archive file that nobody else has open, through a connection of its own.
void keep(const QString &path, const QString &password, const QString &table, const FieldDef &field,
          const std::function<void(double)> &progress = {});

// Writes the key of one row (after the program saved it), inside the caller's transaction.
void storeKey(sqlite3 *h, const QString &table, const FieldDef &field, qint64 rowid,
              QByteArrayView stored, bool null);

} // namespace sortIndex
} // namespace db
