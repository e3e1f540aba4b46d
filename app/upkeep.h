#pragma once

#include "archive/copies.h"

#include <QDate>
#include <QString>

#include <functional>

namespace app {

enum class UpkeepOutcome {
    Done,    // checked, backed up and compacted
    Checked, // checked and backed up; no compaction was due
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
UpkeepOutcome runUpkeep(const QString &workFolder, const QString &password,
                        const std::function<void(double)> &progress = {},
                        const DatedCopies &dated = {});

// Whether runUpkeep is under way: then a terminate or hang-up asks it to stop
// (db::requestUpkeepStop) instead of ending the process with its copies beside the archive,
// and the start-up then ends the program. Safe to read from a signal handler.
bool upkeepUnderWay() noexcept;

// The message for a damaged archive: whether a backup is there to take its place.
QString damagedArchiveMessage(const QString &workFolder);

} // namespace app
