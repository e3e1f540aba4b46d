#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace db {

// Named moments of a long step, for whoever follows it ("copy", "check", "kept", "renamed").
using Phase = std::function<void(const char *)>;

// Puts a copy of another file in the archive's place. The archive's lock file is taken
// exclusively for the whole step (Error InUse while anybody has the archive open). The copy is
// copied beside the archive and checked as the upkeep checks an archive (sound, every row
// read) with the password; the current archive, if any, is copied to keepAs (with a journal
// that a crash left, as keepAs + "-journal"); only then does the checked copy take the
// archive's name. A kill at any moment leaves the old archive or the restored one, and once the
// archive has changed the old one at keepAs. Throws core::Error (Damaged: the copy is not
// sound; WrongPassword: the password does not open it) and then leaves the archive untouched.
void restoreArchive(const QString &path, const QString &copy, const QString &password,
                    const QString &keepAs, const Phase &phase = {});

// Rows of a table that could not be read: those whose rowid lies strictly between two rows
// that were read (no bound: from the table's first row, or to its last).
struct LostRows
{
    std::optional<qint64> after;
    std::optional<qint64> before;
};

struct SalvagedTable
{
    QString table;
    qint64 rows = 0;   // copied into the new archive
    qint64 total = -1; // as the damaged file counts them; -1 when it cannot count them
    QList<LostRows> lost;
};

// Salvages a damaged archive: every row of every table of the schema that can still be read
// (a read of every rowid range that steps over what cannot be read) is copied, with its rowid,
// into a new archive made with the schema under the same password, which is verified and
// synced. The lock is taken as restoreArchive() takes it; the damaged file is copied to
// keepAs, then the new archive takes its name. The damaged file itself is never written.
// Throws core::Error and leaves everything as it was when the file does not open with the
// password or nothing can be read.
QList<SalvagedTable> salvageArchive(const QString &path, const QString &password,
                                    const QStringList &schema, const QString &keepAs,
                                    const Phase &phase = {});

} // namespace db

namespace db {

// The rows of one table of a file that nobody has to have closed: opened read as an archive
// is, with the password. Throws core::Error as a connection does.
qint64 countRowsIn(const QString &path, const QString &password, const QString &table);

} // namespace db
