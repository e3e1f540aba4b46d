#pragma once

#include "platform/db/archivefile.h"
#include "platform/db/lockfile.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace db {

// Asks the upkeep's steps under way to stop (safe to call from a signal handler): the check,
// the copies and the compaction end at their next look with an error, and what they wrote is
// removed as on any failure. Nothing clears the request: the process is meant to end.
void requestUpkeepStop() noexcept;
bool upkeepStopRequested() noexcept;

// Whether the start-up compacts an archive: when it has space worth reclaiming (free pages at
// least a twentieth of its pages) or its last compaction is more than 30 days before today. A
// recorded day after today is due as well: the clock was wrong on one of the two days, and only
// a compaction puts a day of this clock in its place. With no day recorded only the free pages
// count (the caller then records today, as if the archive had been compacted).
bool compactionDue(qint64 freePages, qint64 pages, const QDate &lastCompaction, const QDate &today);

// The upkeep of an archive that this process holds alone: removing what earlier runs left,
// checking the archive, replacing the backup by a copy of it, compacting it. Every step leaves
// the archive whole, and a kill at any moment leaves the archive and the backup as they were
// or as the finished step makes them.
class Upkeep final
{
public:
    using Progress = std::function<void(double)>;

    // Takes the archive's lock file exclusively and opens the archive, which plays back a
    // journal that a crash left (so a copy made afterwards is of the archive as it stands).
    // Throws Error(InUse) while another process has the archive open, and as a connection does
    // when it cannot be opened.
    Upkeep(const QString &path, const QString &password);
    ~Upkeep();
    Upkeep(const Upkeep &) = delete;
    Upkeep &operator=(const Upkeep &) = delete;

    struct Usage
    {
        qint64 pages = 0;
        qint64 freePages = 0;
        QDate lastCompaction; // invalid: none recorded
        // A protected archive of the smaller pages earlier builds wrote: its compaction, due at
        // once, writes it with the pages of today (a one-time conversion that makes every read
        // of it faster).
        bool olderPages = false;
        // The file holds the whole pages the engine counts: a file cut short, or grown by a
        // partial page, is damaged (seen at once, without a read).
        bool wholePages = true;
    };
    Usage usage() const;
    bool compactionDue(const QDate &today) const;
    // Records the day as the archive's last compaction (a transaction of its own).
    void recordCompaction(const QDate &day);

    // Deletes the temporary copies that killed runs left in the archive's folder: regular files
    // named "mdb" and six letters or digits, and their "-journal". Returns their names.
    QStringList removeLeftovers();
    // Checks the archive (the file holds the pages it counts, the quick integrity check passes,
    // every row of every table reads) while its compacted copy is written, verified once (sound,
    // every row read, as many rows as the check read) and synced; then, the archive proved
    // sound, calls `sound` (the moment to replace the backup) and puts the copy in the archive's
    // place. Throws Error(Damaged) when the archive is not sound: nothing is replaced and no
    // copy is left; other errors likewise leave the archive untouched. `phase` hears the name
    // of each step as it ends ("check", "export", "verify"), from the thread that ran it. The
    // compacted archive records `day` as the day of its compaction.
    void checkAndCompact(const Progress &progress, const std::function<void()> &sound,
                         const std::function<void(const char *)> &phase = {},
                         const QDate &day = QDate::currentDate());
    // The same check of the archive without a compaction; throws Error(Damaged) when it is not
    // sound.
    void check(const Progress &progress = {});

    // Checks a byte copy of an archive as check() checks the archive, on connections of its
    // own; throws Error(Damaged) when it is not sound.
    static void checkCopy(const QString &copy, const QString &password);

    // Copies a file to a new temporary file of the target folder, named like the compaction's
    // copies; returns its path, or empty when the copy failed (nothing is left then). A file
    // system that shares blocks between files makes it a clone of the file. Synced to disk
    // unless `sync` is false: then syncFile() before it takes a name that must survive a crash.
    // Reads the file only, so it may run on another thread while check() runs.
    static QString copyToTemporary(const QString &source, const QString &targetFolder,
                                   bool sync = true);
    // Writes a file's data to the disk; false when the disk refused.
    static bool syncFile(const QString &path);
    // Renames a complete temporary copy over the target and syncs the folder. On failure the
    // copy is removed and the target stays as it was.
    static bool replaceWith(const QString &temporary, const QString &target);

private:
    QString m_path;
    QString m_password;
    LockFile m_lock;
    detail::Handle m_source;
};

} // namespace db
