#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace archive {

// The dated copies of the archive in the folder "copie/" of the working folder: one made at
// the first start of each day from the start's checked backup, and one kept of the archive
// before each restore. They carry the password of the archive they were made from.
namespace copies {

inline constexpr QStringView Folder = u"copie/";

// How many are kept: every copy of the last `days` days, and the newest of each of the last
// `weeks` calendar weeks (Monday to Sunday) before the current one.
struct Retention
{
    int days = 7;
    int weeks = 4;
    static constexpr int MaxDays = 60;
    static constexpr int MaxWeeks = 52;
};

// A copy's name: "schedario_AAAA-MM-GG.mdb", and "schedario_AAAA-MM-GG_N.mdb" (N from 2) for
// a further copy of the same day.
struct DatedName
{
    QDate date;
    int number = 1;
    QString fileName() const;
    // Later date first, then the later of one day.
    bool newerThan(const DatedName &other) const;
};
std::optional<DatedName> parseName(QStringView fileName);

// The copies that the retention no longer keeps on `today`. A copy dated after today (a clock
// that was set back) is kept: it ages out when its day comes. Never the newest copy.
QList<DatedName> toRemove(const QList<DatedName> &copies, QDate today, Retention retention);

QString folderOf(const QString &workFolder);
// The copies in the folder, newest first.
QList<DatedName> list(const QString &workFolder);
// The first name of that day that no file has yet.
DatedName freeName(const QString &workFolder, QDate date);
// Whether the folder has a copy of that day.
bool hasCopyOf(const QString &workFolder, QDate date);
// The size of every copy in the folder, in bytes.
qint64 totalSize(const QString &workFolder);

// Puts a complete, synced temporary copy of the archive's backup (made by the upkeep in the
// working folder) in place as the copy of `today`, then removes the copies the retention no
// longer keeps: only once the new one is in place. On failure the temporary file is removed
// and no copy is removed. Returns whether the copy was put in place.
bool placeCopy(const QString &workFolder, const QString &temporary, QDate today,
               Retention retention);
// Removes the copies the retention no longer keeps.
void prune(const QString &workFolder, QDate today, Retention retention);

// The file name under which a damaged archive is kept aside in the working folder:
// "schedario_danneggiato_AAAA-MM-GG.mdb", or with "_N" the first free one.
QString damagedName(const QString &workFolder, QDate date);

} // namespace copies
} // namespace archive
