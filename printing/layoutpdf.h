#pragma once

#include "platform/report/renderer.h"

#include <QString>
#include <QStringList>

namespace archive {
class Archive;
}

namespace printing {

struct LayoutPdfOutcome
{
    int pages = 0;
    QStringList warnings; // about the layout: left-out sources, unreadable pictures
};

// A layout of the working folder's layouts folder, by its file name (".frf" may be left out),
// run over every card of an open archive and written as a PDF titled after the layout: every
// card passes the print flag, the layout's own order sorts the cards. For scripts and tests.
// Throws core::Error: a name that is not a plain file name, a layout that cannot be read, a
// fault of the build or of the file; report::BuildStopped when the progress says so.
LayoutPdfOutcome printLayoutToPdf(archive::Archive &archive, const QString &workFolder,
                                  const QString &layout, const QString &pdfPath,
                                  const report::Progress &progress = {});

} // namespace printing
