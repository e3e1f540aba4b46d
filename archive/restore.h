#pragma once

#include "platform/db/restore.h"

#include <QDate>
#include <QList>
#include <QString>

namespace archive {

// A copy the archive can be restored from: the backup, or a dated copy.
struct CopyEntry
{
    QString path;
    QString fileName;
    QDate date; // of a dated copy; the backup's is the day of its last change
    bool isBackup = false;
    qint64 size = 0;
    qint64 cards = -1; // -1: it does not open with the password given, or is damaged
};

// The backup first, then the dated copies, newest first; the cards counted with the password.
QList<CopyEntry> listCopies(const QString &workFolder, const QString &password);
// A copy of the list by its file name: "schedario_backup.mdb", a dated copy's name, or a path
// to one of them. Nothing for any other file.
std::optional<CopyEntry> findCopy(const QString &workFolder, const QString &name,
                                  const QString &password);

// Makes the copy the archive of the working folder (see db::restoreArchive), the current
// archive first kept as a dated copy of `today`. Returns the name it was kept under.
QString restoreCopy(const QString &workFolder, const CopyEntry &copy, const QString &password,
                    QDate today, const db::Phase &phase = {});

struct SalvageResult
{
    QList<db::SalvagedTable> tables;
    QString keptAs; // the damaged file's new name in the working folder
};
// Salvages the damaged archive of the working folder (see db::salvageArchive), the damaged file
// kept aside as "schedario_danneggiato_AAAA-MM-GG.mdb".
SalvageResult salvage(const QString &workFolder, const QString &password, QDate today,
                      const db::Phase &phase = {});
// What the salvage brought back, in the message box's form.
QString salvageReport(const SalvageResult &result);

} // namespace archive
