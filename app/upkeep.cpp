#include "app/upkeep.h"

#include "app/startuptimes.h"
#include "archive/archive.h"
#include "platform/core/error.h"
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

// Room the upkeep needs beside the archive: the backup's copy and the compacted copy.
bool roomForCopies(const QString &workFolder, const QString &archivePath)
{
    const QStorageInfo disk(workFolder);
    const qint64 size = QFileInfo(archivePath).size();
    return !disk.isValid() || disk.bytesAvailable() < 0
           || disk.bytesAvailable() >= 2 * size + (qint64(1) << 20);
}

QString diskFullMessage(const QString &archivePath)
{
    const qint64 megabytes = std::max<qint64>(1, (2 * QFileInfo(archivePath).size() >> 20) + 1);
    return u"   Il disco è pieno: la copia di sicurezza e la compattazione dell'archivio non sono "
           u"state fatte. Nessun file è stato modificato. Liberate sul disco almeno %1 MB e "
           u"riavviate il programma.   "_s.arg(megabytes);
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

} // namespace

bool upkeepUnderWay() noexcept
{
    return underWay.load();
}

UpkeepOutcome runUpkeep(const QString &workFolder, const QString &password,
                        const std::function<void(double)> &progress, const DatedCopies &dated)
{
    underWay.store(true);
    const auto over = qScopeGuard([] { underWay.store(false); });
    const QString archivePath = workFolder + archive::files::Archive.toString();
    const QString backupPath = workFolder + archive::files::Backup.toString();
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
    // Without room for its two copies it would fill the disk to fail: it is not begun.
    if (!roomForCopies(workFolder, archivePath))
        throw core::Error(core::ErrorCode::DiskFull, diskFullMessage(archivePath));
    // The backup copy overlaps the check and the compaction's copy; it takes the backup's name
    // only once the archive has proved sound, so a damaged archive never replaces a good
    // backup, and before the archive is replaced.
    auto copy = std::async(std::launch::async, [&archivePath, &workFolder] {
        return db::Upkeep::copyToTemporary(archivePath, workFolder);
    });
    // The day's copy is a copy of the new backup, made while the archive is compacted.
    std::future<QString> datedCopy;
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
    auto placeDatedCopy = [&] {
        if (datedCopy.valid())
            if (const QString temp = datedCopy.get(); !temp.isEmpty())
                archive::copies::placeCopy(workFolder, temp, dated.today, dated.retention);
        startupTimes::mark("dated");
    };
    try {
        upkeep->checkAndCompact(progress, backUp,
                                [](const char *phase) { startupTimes::mark(phase); });
    } catch (const core::Error &e) {
        if (copy.valid())
            if (const QString temp = copy.get(); !temp.isEmpty())
                QFile::remove(temp);
        // The backup is in place: so is its copy.
        placeDatedCopy();
        if (e.code() == core::ErrorCode::Damaged)
            return UpkeepOutcome::Damaged;
        // The copies are gone again; the archive and the backup are as they were.
        if (e.code() == core::ErrorCode::DiskFull || !roomForCopies(workFolder, archivePath))
            throw core::Error(core::ErrorCode::DiskFull, diskFullMessage(archivePath));
        throw;
    } catch (...) {
        if (copy.valid())
            if (const QString temp = copy.get(); !temp.isEmpty())
                QFile::remove(temp);
        placeDatedCopy();
        throw;
    }
    startupTimes::mark("compaction");
    placeDatedCopy();
    keepCardOrder(archivePath, password, progress);
    return UpkeepOutcome::Done;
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
