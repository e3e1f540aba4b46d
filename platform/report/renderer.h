#pragma once

#include "platform/report/pagebuilder.h"

#include <QImage>
#include <QPageLayout>

class QPainter;
class QPrinter;
class QWidget;

// Draws built pages with QPainter: on screen (through an image), on a printer, into a PDF.
namespace report {

// Draws a page with its top-left corner at the painter's origin; fonts keep their point size
// relative to the scale whatever the device's resolution.
void renderPage(QPainter &painter, const Page &page, QSizeF pageSize, double pixelsPerMm);

// The page as an image at the given scale, white paper included.
QImage renderPageImage(const BuiltReport &report, int page, double pixelsPerMm);

// The sheet for a page size in millimetres (A4 and Letter by name, either orientation).
QPageLayout pageLayoutFor(QSizeF pageSize);

// Writes every page into a PDF file; throws db::Error (Io) when the file cannot be written.
void exportPdf(const BuiltReport &report, const QString &path, const QString &title);

// Prints the pages in the printer's page range (all when none is set).
void printReport(const BuiltReport &report, QPrinter &printer);

// Asks for a printer with the system's print dialog and prints; false when cancelled.
bool printWithDialog(const BuiltReport &report, const QString &title, QWidget *parent);

} // namespace report
