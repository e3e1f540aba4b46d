/*
 * Names, lists and thins out the dated copies of the archive. The file name is the only record of
 * a copy's day and number: parseName() reads it, fileName() writes it, and the functions that
 * search the folder go through list(), which drops any name that does not parse. toRemove()
 * decides from names alone without touching the disk, and prune() deletes what it returns.
 * placeCopy() ties these together: a free name, the new copy in place, then the pruning.
 */
#include "archive/copies.h"

#include "platform/db/upkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace archive::copies {

namespace {

QDate mondayOf(QDate date)
{
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back 2 days and a
    // Monday stays where it is.
    return date.addDays(1 - date.dayOfWeek());
}

QString withNumber(const QString &stem, QDate date, int number)
{
    QString name = stem + date.toString(u"yyyy-MM-dd"_s);
    // The first copy of a day carries no number; the second ends in "_2".
    if (number > 1)
        name += u'_' + QString::number(number);
    return name + u".mdb"_s;
}

} // namespace

QString DatedName::fileName() const
{
    return withNumber(u"schedario_"_s, date, number);
}

bool DatedName::newerThan(const DatedName &other) const
{
    return date != other.date ? date > other.date : number > other.number;
}

std::optional<DatedName> parseName(QStringView fileName)
{
    // The number may be 2 to 9999 without leading zeros. "_1" is refused because fileName() never
    // writes it: accepted, it would give back a name without the suffix, which is another file.
    static const QRegularExpression pattern(
        u"^schedario_(\\d{4})-(\\d{2})-(\\d{2})(?:_([2-9]|[1-9]\\d{1,3}))?\\.mdb$"_s);
    const QRegularExpressionMatch m = pattern.match(fileName.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(),
                     m.capturedView(3).toInt());
    // The pattern checks only digits, so a month 13 or a 30 February gets this far and is refused
    // here.
    if (!date.isValid())
        return std::nullopt;
    return DatedName{date, m.hasCaptured(4) ? m.capturedView(4).toInt() : 1};
}

QList<DatedName> toRemove(const QList<DatedName> &copies, QDate today, Retention retention)
{
    if (copies.isEmpty())
        return {};
    // Today counts as one of the days: 7 days reach back to today minus 6. A value below 1 is
    // taken as 1, so today's copies are kept whatever the setting.
    const QDate firstDay = today.addDays(1 - std::max(1, retention.days));
    // With 4 weeks and today a Wednesday, this is the Monday 30 days ago: 2 days back to this
    // week's Monday, then 28 more.
    const QDate firstWeek = mondayOf(today).addDays(-7 * std::max(0, retention.weeks));
    // The newest copy of each week, the current one included: its newest copy is the latest of
    // all, which the next week keeps as the copy of this one.
    QHash<QDate, DatedName> newestOfWeek;
    for (const DatedName &c : copies) {
        const QDate week = mondayOf(c.date);
        const auto it = newestOfWeek.constFind(week);
        if (it == newestOfWeek.cend() || c.newerThan(*it))
            newestOfWeek.insert(week, c);
    }
    const DatedName newest =
        *std::max_element(copies.cbegin(), copies.cend(),
                          [](const DatedName &a, const DatedName &b) { return b.newerThan(a); });
    QList<DatedName> removed;
    for (const DatedName &c : copies) {
        const bool daily = c.date >= firstDay;
        const QDate week = mondayOf(c.date);
        const bool weekly = week >= firstWeek && newestOfWeek.value(week).number == c.number
                            && newestOfWeek.value(week).date == c.date;
        const bool isNewest = c.date == newest.date && c.number == newest.number;
        // One reason is enough to keep a copy. The last one matters after a long pause, when every
        // copy is older than both limits and the newest would otherwise go too.
        if (!daily && !weekly && !isNewest)
            removed.append(c);
    }
    return removed;
}

QString folderOf(const QString &workFolder)
{
    return workFolder + Folder.toString();
}

QList<DatedName> list(const QString &workFolder)
{
    QList<DatedName> found;
    // The wildcard also lets through the backup and the damaged archives kept aside, if they are
    // in this folder; parseName() is what leaves them out.
    const QFileInfoList entries =
        QDir(folderOf(workFolder)).entryInfoList({u"schedario_*.mdb"_s}, QDir::Files);
    for (const QFileInfo &entry : entries)
        if (const auto name = parseName(entry.fileName()))
            found.append(*name);
    std::sort(found.begin(), found.end(),
              [](const DatedName &a, const DatedName &b) { return a.newerThan(b); });
    return found;
}

DatedName freeName(const QString &workFolder, QDate date)
{
    const QString folder = folderOf(workFolder);
    DatedName name{date, 1};
    // Takes the lowest free number, so a gap is filled: with the first and third copy of the day
    // present, the result is number 2.
    while (QFileInfo::exists(folder + name.fileName()))
        ++name.number;
    return name;
}

bool hasCopyOf(const QString &workFolder, QDate date)
{
    const QList<DatedName> all = list(workFolder);
    return std::any_of(all.cbegin(), all.cend(),
                       [date](const DatedName &c) { return c.date == date; });
}

qint64 totalSize(const QString &workFolder)
{
    qint64 total = 0;
    const QString folder = folderOf(workFolder);
    for (const DatedName &c : list(workFolder))
        total += QFileInfo(folder + c.fileName()).size();
    return total;
}

bool placeCopy(const QString &workFolder, const QString &temporary, QDate today,
               Retention retention)
{
    const QString folder = folderOf(workFolder);
    if (!QDir().mkpath(folder)) {
        QFile::remove(temporary);
        return false;
    }
    // Returning here leaves the older copies alone: pruning before the new copy is in place could
    // cost an old one with nothing gained.
    if (!db::Upkeep::replaceWith(temporary, folder + freeName(workFolder, today).fileName()))
        return false;
    prune(workFolder, today, retention);
    return true;
}

void prune(const QString &workFolder, QDate today, Retention retention)
{
    const QString folder = folderOf(workFolder);
    // A file that cannot be removed stays in the folder, and the next prune finds it again.
    for (const DatedName &c : toRemove(list(workFolder), today, retention))
        QFile::remove(folder + c.fileName());
}

QString damagedName(const QString &workFolder, QDate date)
{
    for (int number = 1;; ++number) {
        const QString name = withNumber(u"schedario_danneggiato_"_s, date, number);
        if (!QFileInfo::exists(workFolder + name))
            return name;
    }
}

} // namespace archive::copies
