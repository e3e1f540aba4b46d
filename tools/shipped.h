#pragma once

#include <QString>
#include <QStringList>

// The data shipped with the programs: report layouts, document templates and the manual, which
// a working folder gets a copy of. Found relative to the program's own folder, so that the same
// build works from the build folder, installed, and unpacked from a package anywhere.
namespace shipped {

// The shipped data folder for programs in programDir: <programDir>/../share/quirella once
// installed, <programDir>/share/quirella in the build folder. Empty when neither is there.
QString dataDir(const QString &programDir);
// dataDir() of the running program (needs a QCoreApplication).
QString dataDir();

struct CopyResult
{
    QStringList copied; // relative names, in the working folder
    QStringList kept;   // already there: the user's, left as they are
    QStringList failed; // could not be copied
};

// Copies the shipped layouts (stampe/), templates (word/) and manual (manuale.pdf) into folder.
// A file already there is never replaced. The copies are the user's: writable by the user.
CopyResult copyInto(const QString &dataDir, const QString &folder);

} // namespace shipped
