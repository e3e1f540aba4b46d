/*
 * Sends a report's pages to a printer. Both overloads wrap their report in a PageSource, and one
 * shared routine settles the page range, then draws the sheets in ascending or descending order. A
 * stop asked for through the progress callback aborts the job and leaves as BuildStopped.
 */
#include "platform/report/printreport.h"

#include "platform/core/error.h"
#include "platform/report/pagesource.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace report {

namespace {

void printPages(const PageSource &source, QPrinter &printer, const Progress &progress)
{
    printer.setFullPage(true);
    const int count = source.count;
    int from = 1, to = count;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(1, printer.fromPage());
        to = std::min(count, printer.toPage() > 0 ? printer.toPage() : count);
    }
    // Checked before the painter begins, so no job starts: a range of 5 to 9 in a 3-page report
    // gives from 5, to 3.
    if (count == 0 || from > to)
        return;
    QPainter p;
    if (!p.begin(&printer))
        throw core::Error(core::ErrorCode::Io, u"   La stampante non è disponibile.   "_s);
    const double k = printer.resolution() / 25.4;
    const bool reverse = printer.pageOrder() == QPrinter::LastPageFirst;
    const int n = to - from + 1;
    const auto print = [&](int j, const Page &page) {
        if (progress && progress(j, n)) {
            printer.abort();
            throw BuildStopped();
        }
        if (j > 0)
            printer.newPage();
        renderPage(p, page, source.size, k);
    };
    if (reverse) {
        // The source counts from 0: for pages 2 to 4, j = 0 fetches index 3, the fourth page.
        for (int j = 0; j < n; ++j)
            print(j, source.page(to - j - 1));
    } else {
        source.forEach(from - 1, to - 1, [&](int i, Page &&page) { print(i - (from - 1), page); });
    }
    p.end();
}

} // namespace

void printReport(const BuiltReport &report, QPrinter &printer)
{
    printPages(pageSourceOf(report), printer, {});
}

void printReport(PagedReport &report, QPrinter &printer, const Progress &progress)
{
    printPages(pageSourceOf(report, progress), printer, progress);
}

} // namespace report
