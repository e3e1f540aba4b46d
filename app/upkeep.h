#pragma once

#include "archive/copies.h"

#include <QDate>
#include <QString>

#include <functional>

namespace app {

enum class UpkeepOutcome {
    Done,    // checked, backed up and compacted
    Checked, // checked and backed up; no compaction was due
    Copied,  // nothing to write: the backup's copy made, its check left to checkPendingCopy
    Skipped, // another process has the archive open
    Damaged, // the archive is not sound: nothing was changed
};

// The start-up upkeep of WorkFolder's archive: the temporary copies of killed runs removed,
// the archive checked, the backup replaced by a copy of the sound archive (made while the
// check runs, complete and synced before it takes the backup's name), the archive compacted
// when a compaction is due (db::compactionDue). A damaged archive is not compacted and its
// backup is left as it is. With a day, the first start of that day also keeps a copy of the
// new backup in copie/, and the copies the retention no longer keeps go once it is in place.
// Uses no widgets and may run on any thread; progress goes from 0 to 1. Throws core::Error for
// failures other than damage or another holder.
struct DatedCopies
{
    QDate today; // none: no dated copy, and the system's day for the compaction
    archive::copies::Retention retention;
};
// A byte copy of the archive made at start, in the working folder, that becomes the backup
// once checked.
struct PendingCheck
{
    QString copy; // empty: nothing to check
    QString workFolder;
    QString password;
    DatedCopies dated;
};
// With `pending`, a start that has nothing to write to the archive (no compaction due, the day
// of the last one recorded, the card list's stored order kept) only copies the archive byte for
// byte (Copied); the check of that copy, the backup and the dated copy are left to
// checkPendingCopy(), which may run once the window is up. Other starts check before the window
// as without it.
UpkeepOutcome runUpkeep(const QString &workFolder, const QString &password,
                        const std::function<void(double)> &progress = {},
                        const DatedCopies &dated = {}, PendingCheck *pending = nullptr);

enum class CheckOutcome {
    Sound,   // the copy is the backup now (and the day's copy is made)
    Damaged, // the copy, and so the archive it was taken from, is not sound
    Failed,  // not checked to the end (a stop, a failure of the disk)
};
// Checks the copy on connections of its own (the pages it counts, the quick integrity check,
// every row of every table); only a sound one is renamed over the backup. Whatever the outcome
// the copy is gone afterwards and a backup that was not replaced is as it was. Never writes
// the archive. Runs on any thread; a stop of the upkeep (db::requestUpkeepStop) ends it soon as
// Failed. Marks "checked" (startupTimes) when it is over, whatever the outcome.
CheckOutcome checkPendingCopy(const PendingCheck &pending);
// A copy the program will not check (it ends first) is removed.
void discardPendingCheck(PendingCheck &pending);
// For tests: called with the copy's path before it is checked.
void setCopyCheckHook(std::function<void(const QString &copy)> hook);

// Whether runUpkeep is under way, or the copy it left waits for its check: then a terminate or
// hang-up asks it to stop (db::requestUpkeepStop) instead of ending the process with its copies
// beside the archive, and the start-up then ends the program. Safe to read from a signal
// handler.
bool upkeepUnderWay() noexcept;

// The message for a damaged archive: whether a backup is there to take its place.
QString damagedArchiveMessage(const QString &workFolder);

} // namespace app
