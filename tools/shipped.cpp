/*
 * Finds the shipped data by probing two places relative to the programs' folder, then copies it
 * file by file into a working folder. Each file ends up in one of the three lists of CopyResult,
 * and a failure does not stop the rest.
 */
#include "tools/shipped.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace shipped {

QString dataDir(const QString &programDir)
{
    const QDir dir(programDir);
    for (const QString &candidate : {dir.filePath(QStringLiteral(QUIRELLA_DATA_FROM_BIN)),
                                     dir.filePath(u"share/quirella"_s)}) {
        // The stampe folder is the mark of a data folder; a candidate without it is passed over.
        if (QFileInfo(candidate + u"/stampe"_s).isDir())
            return QDir::cleanPath(candidate);
    }
    return {};
}

QString dataDir()
{
    return dataDir(QCoreApplication::applicationDirPath());
}

CopyResult copyInto(const QString &dataDir, const QString &folder)
{
    CopyResult result;
    const QDir from(dataDir);
    const QDir to(folder);
    QStringList names;
    for (const QString &sub : {u"stampe"_s, u"word"_s}) {
        const QDir d(from.filePath(sub));
        for (const QString &name : d.entryList(QDir::Files, QDir::Name))
            names << sub + u'/' + name;
    }
    if (QFileInfo::exists(from.filePath(u"manuale.pdf"_s)))
        names << u"manuale.pdf"_s;
    for (const QString &name : names) {
        const QString target = to.filePath(name);
        // exists() follows links and is false for a dangling one, so the link itself is checked
        // too.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            result.kept << name;
            continue;
        }
        to.mkpath(QFileInfo(name).path());
        // QFile::copy writes a temporary file and renames it, and never replaces a file.
        if (!QFile::copy(from.filePath(name), target)) {
            result.failed << name;
            continue;
        }
        QFile copy(target);
        // The copy takes over the source's permissions, which may be read-only once installed.
        copy.setPermissions(copy.permissions() | QFile::WriteOwner | QFile::ReadOwner);
        result.copied << name;
    }
    return result;
}

} // namespace shipped
