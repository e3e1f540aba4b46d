/*
 * Lists the copies an archive can be restored from, puts one in the archive's place, or salvages a
 * damaged archive and words the result for the user. Each copy is described by entryOf(), whether
 * it comes from the whole list or from a single name. Restoring and salvaging follow the same
 * order: choose a free name for the present file, let the database layer do the exchange, then
 * record the identity of the new archive. A core::Error from the exchange passes to the caller
 * before anything is recorded.
 */
#include "archive/restore.h"

#include "archive/copies.h"
#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace archive {

namespace {

CopyEntry entryOf(const QString &path, const QString &password)
{
    const QFileInfo info(path);
    CopyEntry entry;
    entry.path = path;
    entry.fileName = info.fileName();
    entry.size = info.size();
    entry.isBackup = entry.fileName == files::Backup;
    if (const auto dated = copies::parseName(entry.fileName))
        entry.date = dated->date;
    else
        entry.date = info.lastModified().date();
    try {
        // Counting the cards opens the copy, so it also tells whether the password fits. A failure
        // is kept as -1 and the entry is still returned: one unreadable copy must not hide the
        // others from the list.
        entry.cards = db::countRowsIn(path, password, cardTableName());
    } catch (const core::Error &) {
        entry.cards = -1;
    }
    return entry;
}

} // namespace

QList<CopyEntry> listCopies(const QString &workFolder, const QString &password)
{
    QList<CopyEntry> entries;
    const QString backup = workFolder + files::Backup.toString();
    if (QFileInfo(backup).isFile())
        entries.append(entryOf(backup, password));
    const QString folder = copies::folderOf(workFolder);
    for (const copies::DatedName &c : copies::list(workFolder))
        entries.append(entryOf(folder + c.fileName(), password));
    return entries;
}

std::optional<CopyEntry> findCopy(const QString &workFolder, const QString &name,
                                  const QString &password)
{
    // Only the last part of the name is used and the folder is chosen again below, so a path given
    // from elsewhere still leads to the working folder or its copies.
    const QString fileName = QFileInfo(name).fileName();
    QString path;
    if (fileName == files::Backup)
        path = workFolder + fileName;
    else if (copies::parseName(fileName))
        path = copies::folderOf(workFolder) + fileName;
    // The path is empty when the name is neither the backup's nor a dated copy's.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    return entryOf(path, password);
}

QString restoreCopy(const QString &workFolder, const CopyEntry &copy, const QString &password,
                    QDate today, const db::Phase &phase)
{
    // The name is fixed before the exchange: asked for afterwards, freeName() would find it taken
    // and return the next one. If today already has its first copy, the present archive is kept as
    // number 2.
    const QString kept = copies::freeName(workFolder, today).fileName();
    const QString archivePath = workFolder + files::Archive.toString();
    db::restoreArchive(archivePath, copy.path, password, copies::folderOf(workFolder) + kept,
                       phase);
    // The restored file may carry another salt: the next login must know it as the archive.
    db::archiveIdentity::record(archivePath, workFolder + files::Backup.toString());
    return kept;
}

SalvageResult salvage(const QString &workFolder, const QString &password, QDate today,
                      const db::Phase &phase)
{
    SalvageResult result;
    result.keptAs = copies::damagedName(workFolder, today);
    const QString archivePath = workFolder + files::Archive.toString();
    // The new archive gets its tables from the same statements createArchive() uses.
    result.tables = db::salvageArchive(archivePath, password, createStatements(),
                                       workFolder + result.keptAs, phase);
    // A new archive, with a salt of its own.
    db::archiveIdentity::record(archivePath, workFolder + files::Backup.toString());
    return result;
}

QString salvageReport(const SalvageResult &result)
{
    QString text = u"   L'archivio danneggiato è stato recuperato in un nuovo schedario.mdb. "_s;
    QStringList categories;
    for (const db::SalvagedTable &t : result.tables) {
        // The other tables are only named, and only if they lost rows; the counts and ranges below
        // are for the cards.
        if (t.table != cardTableName()) {
            if (!t.lost.isEmpty())
                categories << t.table;
            continue;
        }
        if (t.lost.isEmpty())
            text += u"Sono state recuperate tutte le %1 schede. "_s.arg(t.rows);
        else if (t.total >= 0)
            text += u"Sono state recuperate %1 schede su %2. "_s.arg(t.rows).arg(t.total);
        else
            text += u"Sono state recuperate %1 schede; quante fossero in tutto non si può "
                    u"sapere. "_s.arg(t.rows);
        QStringList ranges;
        for (const db::LostRows &lost : t.lost) {
            // A gap is described by the card numbers on either side: after 12 and before 15 gives
            // "tra la numero 12 e la 15". With one side missing it is open at that end, and with
            // neither it stands for all the cards.
            if (lost.after && lost.before)
                ranges << u"tra la numero %1 e la %2"_s.arg(*lost.after).arg(*lost.before);
            else if (lost.after)
                ranges << u"dopo la numero %1"_s.arg(*lost.after);
            else if (lost.before)
                ranges << u"prima della numero %1"_s.arg(*lost.before);
            else
                ranges << u"tutte"_s;
        }
        if (!ranges.isEmpty())
            text += u"Schede che non si sono potute leggere: %1. "_s.arg(ranges.join(u", "_s));
    }
    if (!categories.isEmpty())
        text += u"Alcune voci delle tabelle %1 non si sono potute leggere. "_s.arg(
            categories.join(u", "_s));
    text += u"Il file danneggiato è conservato come %1.   "_s.arg(result.keptAs);
    return text;
}

} // namespace archive
