#pragma once

// The archive-file steps that the connection and the start-up upkeep share. Internal to
// platform/db.

#include "platform/db/sqlite.h"

#include <QDate>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

namespace db::detail {

// Rows of each table, by table name in name order.
using Counts = QVector<QPair<QString, qint64>>;
// The part of a step done so far, from 0 to 1; called from the thread that runs the step.
using Progress = std::function<void(double)>;

struct Handle
{
    sqlite3 *h = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { close(); }
    void close()
    {
        if (h)
            sqlite3_close_v2(h);
        h = nullptr;
    }
    sqlite3 *release()
    {
        sqlite3 *r = h;
        h = nullptr;
        return r;
    }
};

// Opens an existing archive with a password and checks that it reads; throws core::Error.
sqlite3 *openChecked(const QString &path, const QString &password);
// The file holds exactly the pages the engine counts and passes the quick integrity check;
// throws core::Error(Damaged) naming the file otherwise.
void checkSound(sqlite3 *h, const QString &path);
// Reads every column of every row of every table, as a table open reads them; throws
// core::Error(Damaged) when a row cannot be read. Returns the rows of each table.
Counts readEveryRow(sqlite3 *h, const Progress &progress = {});
// Writes a compacted copy of the open archive beside it with the given password: the new
// file's path. The copy records `day` as the day of its compaction. It is not yet the archive:
// it is written without a journal and not synced. On failure no file of it is left.
QString writeCompactedCopy(sqlite3 *source, const QString &path, const QString &newPassword,
                           const Progress &progress = {}, const QDate &day = QDate::currentDate());
// The day of the last compaction of the database `schema` of a connection, kept in its file's
// header (the user version, as a Julian day) so that it travels with the file when the folder
// is copied; invalid when none is recorded. The recording is a transaction of its own.
QDate compactionDay(sqlite3 *h, const char *schema = "main");
void recordCompactionDay(sqlite3 *h, const QDate &day, const char *schema = "main");
// Opens the copy as the program opens an archive, checks it as sound and reads every row of
// every table: the rows of each table. Throws core::Error (Damaged when it is not sound).
Counts verifyCopy(const QString &copy, const QString &password, const Progress &progress = {});
// checkSound() and readEveryRow() on a file, each through a connection of its own, side by side.
Counts checkAndRead(const QString &path, const QString &password, const Progress &progress = {});
// A small page cache for a connection that only walks the file from end to end.
void scanCache(sqlite3 *h);
// Closes a descriptor of a file that was just replaced, on a thread of its own.
void releaseLater(int fd);
// Throws core::Error when the copy lacks rows of the source.
void requireCounts(const Counts &copy, const Counts &expected);
// Renames a verified and synced copy over the archive, closing the source first, and syncs the
// folder. On failure the copy is removed and the archive stays as it was.
void putInPlace(Handle &source, const QString &copy, const QString &path);
// Removes a copy and its journal, if any.
void removeCopy(const QString &copy);
// The three steps above in a row, the copy synced before it takes the archive's place.
void rewriteArchive(Handle &source, const QString &path, const QString &newPassword,
                    const Counts &expected, const Progress &progress = {});
// The row counts of every table, by count(*).
Counts tableCounts(sqlite3 *h);
// A new empty file "mdbXXXXXX" in the folder; throws core::Error(Io).
QString makeTempFile(const QString &folder);
void syncPath(const QByteArray &native, int flags);

} // namespace db::detail
