#pragma once

#include "platform/report/pagebuilder.h"

#include <QImage>
#include <QPageLayout>

#include <functional>

class QPainter;

// Draws built pages with QPainter: on screen (through an image), into a PDF. Printing needs
// Qt's print support, which brings the widgets: see printreport.h.
namespace report {

// Draws a page with its top-left corner at the painter's origin; fonts keep their point size
// relative to the scale whatever the device's resolution.
void renderPage(QPainter &painter, const Page &page, QSizeF pageSize, double pixelsPerMm);

// The page as an image at the given scale, white paper included.
QImage renderPageImage(const BuiltReport &report, int page, double pixelsPerMm);
QImage renderPageImage(const Page &page, QSizeF pageSize, double pixelsPerMm);

// Told how far a long job is (done of total; total 0 while the pages are still being laid
// out); true stops it with BuildStopped.
using Progress = std::function<bool(int done, int total)>;

// The sheet for a page size in millimetres (A4 and Letter by name, either orientation).
QPageLayout pageLayoutFor(QSizeF pageSize);

// Writes every page into a PDF file, laying out first what is not laid out yet; throws
// core::Error (Io) when the file cannot be written. The file is replaced only when complete.
void exportPdf(const BuiltReport &report, const QString &path, const QString &title);
void exportPdf(PagedReport &report, const QString &path, const QString &title,
               const Progress &progress = {});

} // namespace report
