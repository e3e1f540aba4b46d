#pragma once

#include "platform/report/renderer.h"

class QPrinter;

// Printing built pages; apart from the renderer because Qt's print support needs the widgets.
namespace report {

// Prints the pages in the printer's page range (all when none is set), last first when the
// printer's page order says so.
void printReport(const BuiltReport &report, QPrinter &printer);
void printReport(PagedReport &report, QPrinter &printer, const Progress &progress = {});

} // namespace report
