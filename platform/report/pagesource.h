#pragma once

#include "platform/report/renderer.h"

#include <functional>

// What the PDF export and the printing read: the number of pages and a way to get each.
// Shared by the renderer and the printing; not part of the report's interface.
namespace report {

struct PageSource
{
    QSizeF size;
    int count = 0;
    std::function<Page(int)> page;
    // The pages [from, to] in order, in one pass, with or without the texts' lines laid out;
    // empty where page() is as cheap.
    std::function<void(int from, int to, const std::function<void(int, Page &&)> &sink, bool lines)>
        inOrder;

    // Hands the pages [from, to] to sink in order, through inOrder where there is one. Without
    // `lines` the pages may come without the texts' lines: the sink lays them out.
    void forEach(int from, int to, const std::function<void(int, Page &&)> &sink,
                 bool lines = true) const
    {
        if (inOrder) {
            inOrder(from, to, sink, lines);
            return;
        }
        for (int i = from; i <= to; ++i)
            sink(i, page(i));
    }
};

PageSource pageSourceOf(const BuiltReport &report);

// How many threads write a PDF of that many pages: one for a short report, up to six beside
// the layout for a long one. setPdfWriters fixes the number (0 goes back to the machine's):
// for the tests, which join parts of a few pages.
int pdfWriters(int pages);
void setPdfWriters(int writers);
// Lays out what is left of a paged report first, asking the progress whether to stop.
PageSource pageSourceOf(PagedReport &report, const Progress &progress);

} // namespace report
