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

// Draws one item in its rectangle (millimetres, drawn at pixelsPerMm) as it prints: the text's
// lines, a line or a rectangle's outline only with a width and a colour, the picture at its
// own proportions when the item keeps them, the frame. `block` is the text's lines when they
// are laid out already. The designer draws its items through this too: it shows what prints.
void paintItem(QPainter &painter, const ItemStyle &style, const QString &text, const QRectF &rectMm,
               double pixelsPerMm, const TextBlock *block = nullptr);

// Where a picture of a size lands in its item's rectangle: all of it, or centred at the
// picture's proportions when the item keeps them.
QRectF pictureTarget(const Item &item, QSizeF imageSize, const QRectF &rect);

// Whether a line or a rectangle's outline prints, and whether a frame does: each needs a
// width and a colour, a frame a side too.
bool strokePrints(const Item &item);
bool framePrints(const Item &item);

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
