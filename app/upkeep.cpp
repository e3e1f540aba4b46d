#include "app/upkeep.h"

#include "app/startuptimes.h"
#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/upkeep.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

#include <algorithm>

#include <atomic>
#include <future>

using namespace Qt::StringLiterals;

namespace app {

namespace {

std::atomic<bool> underWay{false};
// A copy made at start is waiting for its check, or being checked.
std::atomic<bool> copyPending{false};
std::function<void(const QString &)> copyCheckHook;

// Room the upkeep needs beside the archive: the backup's copy, and the compacted copy when
// there is one.
bool roomForCopies(const QString &workFolder, const QString &archivePath, int copies)
{
    const QStorageInfo disk(workFolder);
    const qint64 size = QFileInfo(archivePath).size();
    return !disk.isValid() || disk.bytesAvailable() < 0
           || disk.bytesAvailable() >= copies * size + (qint64(1) << 20);
}

QString diskFullMessage(const QString &archivePath, int copies)
{
    const qint64 megabytes =
        std::max<qint64>(1, (copies * QFileInfo(archivePath).size() >> 20) + 1);
    const QString what = copies > 1 ? u"la copia di sicurezza e la compattazione dell'archivio "
                                      u"non sono state fatte"_s
                                    : u"la copia di sicurezza dell'archivio non è stata fatta"_s;
    return u"   Il disco è pieno: %1. Nessun file è stato modificato. Liberate sul disco almeno "
           u"%2 MB e riavviate il programma.   "_s.arg(what)
               .arg(megabytes);
}

// The card list's stored order, made once and kept up to date (archive::keepCardOrder). It only
// makes the first screen quicker: where it cannot be written the start goes on without it, and
// the archive is as it was.
void keepCardOrder(const QString &archivePath, const QString &password,
                   const std::function<void(double)> &progress)
{
    try {
        archive::keepCardOrder(archivePath, password, progress);
    } catch (const core::Error &) {
    }
    startupTimes::mark("order");
}

bool cardOrderKept(const QString &archivePath, const QString &password)
{
    try {
        return archive::cardOrderKept(archivePath, password);
    } catch (const core::Error &) {
        return false;
    }
}

} // namespace

bool upkeepUnderWay() noexcept
{
    return underWay.load() || copyPending.load();
}

UpkeepOutcome runUpkeep(const QString &workFolder, const QString &password,
                        const std::function<void(double)> &progress, const DatedCopies &dated,
                        PendingCheck *pending)
{
    underWay.store(true);
    const auto over = qScopeGuard([] { underWay.store(false); });
    const QString archivePath = workFolder + archive::files::Archive.toString();
    const QString backupPath = workFolder + archive::files::Backup.toString();
    const QDate today = dated.today.isValid() ? dated.today : QDate::currentDate();
    std::optional<db::Upkeep> upkeep;
    try {
        upkeep.emplace(archivePath, password);
    } catch (const core::Error &e) {
        if (e.code() == core::ErrorCode::InUse)
            return UpkeepOutcome::Skipped;
        if (e.code() == core::ErrorCode::Damaged)
            return UpkeepOutcome::Damaged;
        throw;
    }
    upkeep->removeLeftovers();
    const db::Upkeep::Usage usage = upkeep->usage();
    const bool compact =
        usage.olderPages
        || db::compactionDue(usage.freePages, usage.pages, usage.lastCompaction, today);
    const int copies = compact ? 2 : 1;
    // Without room for its copies it would fill the disk to fail: it is not begun.
    if (!roomForCopies(workFolder, archivePath, copies))
        throw core::Error(core::ErrorCode::DiskFull, diskFullMessage(archivePath, copies));
    // The check may wait for the window when this start has nothing to write to the archive
    // (its day recorded, its card order kept): before it, only the copy that becomes the
    // backup, taken while this start holds the archive alone; its sync waits for the check too.
    // Otherwise, and for a file that plainly lacks pages, the check comes first, where the
    // salvage can be offered and before anything is written.
    if (pending && !compact && usage.wholePages && usage.lastCompaction.isValid()
        && cardOrderKept(archivePath, password)) {
        if (QString temp = db::Upkeep::copyToTemporary(archivePath, workFolder, false);
            !temp.isEmpty()) {
            startupTimes::mark("copy");
            *pending = {std::move(temp), workFolder, password, dated};
            copyPending.store(true);
            return UpkeepOutcome::Copied;
        }
        if (db::upkeepStopRequested())
            return UpkeepOutcome::Skipped;
        // Without its copy the start checks the archive now, and keeps the old backup.
    }
    // The backup copy overlaps the check (and the compaction's copy); it takes the backup's
    // name only once the archive has proved sound, so a damaged archive never replaces a good
    // backup, and before the archive is replaced.
    auto copy = std::async(std::launch::async, [&archivePath, &workFolder] {
        return db::Upkeep::copyToTemporary(archivePath, workFolder);
    });
    // However the upkeep ends, a copy that did not take the backup's name goes.
    const auto dropCopy = qScopeGuard([&copy] {
        if (copy.valid())
            if (const QString temp = copy.get(); !temp.isEmpty())
                QFile::remove(temp);
    });
    // The day's copy is a copy of the new backup, made while the archive is compacted. Once the
    // backup is in place, so is its copy, however the upkeep ends.
    std::future<QString> datedCopy;
    const auto placeDatedCopy = qScopeGuard([&] {
        if (datedCopy.valid())
            if (const QString temp = datedCopy.get(); !temp.isEmpty())
                archive::copies::placeCopy(workFolder, temp, dated.today, dated.retention);
        startupTimes::mark("dated");
    });
    auto backUp = [&] {
        // A failed copy leaves the old backup as it was, and the start goes on.
        if (const QString temp = copy.get();
            !temp.isEmpty() && db::Upkeep::replaceWith(temp, backupPath)) {
            if (dated.today.isValid() && !archive::copies::hasCopyOf(workFolder, dated.today))
                datedCopy = std::async(std::launch::async, [&backupPath, &workFolder] {
                    return db::Upkeep::copyToTemporary(backupPath, workFolder);
                });
        }
        startupTimes::mark("backup");
    };
    try {
        if (compact) {
            upkeep->checkAndCompact(
                progress, backUp, [](const char *phase) { startupTimes::mark(phase); }, today);
            startupTimes::mark("compaction");
            keepCardOrder(archivePath, password, progress);
            return UpkeepOutcome::Done;
        }
        upkeep->check(progress);
        startupTimes::mark("check");
        backUp();
        // An archive that never recorded a compaction and has no space worth reclaiming is
        // as good as compacted today: from today on its age counts.
        if (!usage.lastCompaction.isValid())
            upkeep->recordCompaction(today);
        keepCardOrder(archivePath, password, progress);
        return UpkeepOutcome::Checked;
    } catch (const core::Error &e) {
        if (e.code() == core::ErrorCode::Damaged)
            return UpkeepOutcome::Damaged;
        // The copies are gone again; the archive and the backup are as they were.
        if (e.code() == core::ErrorCode::DiskFull
            || !roomForCopies(workFolder, archivePath, copies))
            throw core::Error(core::ErrorCode::DiskFull, diskFullMessage(archivePath, copies));
        throw;
    }
}

void setCopyCheckHook(std::function<void(const QString &)> hook)
{
    copyCheckHook = std::move(hook);
}

CheckOutcome checkPendingCopy(const PendingCheck &pending)
{
    // The end of the check, whatever its outcome, for the start-up's marks.
    const auto checked = qScopeGuard([] {
        copyPending.store(false);
        startupTimes::mark("checked");
    });
    QString copy = pending.copy;
    // However the check ends, a copy that did not become the backup goes.
    const auto dropCopy = qScopeGuard([&copy] {
        if (!copy.isEmpty())
            QFile::remove(copy);
    });
    if (copyCheckHook)
        copyCheckHook(copy);
    try {
        db::Upkeep::checkCopy(copy, pending.password);
    } catch (const core::Error &e) {
        if (db::upkeepStopRequested())
            return CheckOutcome::Failed;
        // The password opened the archive at this start: a byte copy it no longer opens is
        // damaged as well.
        return e.code() == core::ErrorCode::Damaged || e.code() == core::ErrorCode::WrongPassword
                   ? CheckOutcome::Damaged
                   : CheckOutcome::Failed;
    }
    startupTimes::mark("check");
    if (db::upkeepStopRequested() || !db::Upkeep::syncFile(copy))
        return CheckOutcome::Failed;
    const QString archivePath = pending.workFolder + archive::files::Archive.toString();
    const QString backupPath = pending.workFolder + archive::files::Backup.toString();
    // On failure it removes the copy itself.
    const bool replaced = db::Upkeep::replaceWith(copy, backupPath);
    copy.clear();
    if (!replaced)
        return CheckOutcome::Failed;
    startupTimes::mark("backup");
    // The backup now has the archive's password: the next login knows it.
    db::archiveIdentity::record(archivePath, backupPath);
    const DatedCopies &dated = pending.dated;
    if (dated.today.isValid() && !archive::copies::hasCopyOf(pending.workFolder, dated.today))
        if (const QString temp = db::Upkeep::copyToTemporary(backupPath, pending.workFolder);
            !temp.isEmpty())
            archive::copies::placeCopy(pending.workFolder, temp, dated.today, dated.retention);
    startupTimes::mark("dated");
    return CheckOutcome::Sound;
}

void discardPendingCheck(PendingCheck &pending)
{
    if (!pending.copy.isEmpty())
        QFile::remove(pending.copy);
    pending = {};
    copyPending.store(false);
}

QString damagedArchiveMessage(const QString &workFolder)
{
    if (QFileInfo::exists(workFolder + archive::files::Backup.toString()))
        return u"   L'archivio schedario.mdb è danneggiato. La copia di sicurezza "
               u"schedario_backup.mdb contiene l'ultima copia integra: chiudete il programma e "
               u"sostituite schedario.mdb con schedario_backup.mdb. Nessun file è stato "
               u"modificato.   "_s;
    return u"   L'archivio schedario.mdb è danneggiato e non c'è una copia di sicurezza "
           u"(schedario_backup.mdb). Nessun file è stato modificato.   "_s;
}

} // namespace app
