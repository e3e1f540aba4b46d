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
    // The pages [from, to] in order, in one pass; empty where page() is as cheap.
    std::function<void(int from, int to, const std::function<void(int, Page &&)> &sink)> inOrder;

    // Hands the pages [from, to] to sink in order, through inOrder where there is one.
    void forEach(int from, int to, const std::function<void(int, Page &&)> &sink) const
    {
        if (inOrder) {
            inOrder(from, to, sink);
            return;
        }
        for (int i = from; i <= to; ++i)
            sink(i, page(i));
    }
};

PageSource pageSourceOf(const BuiltReport &report);
// Lays out what is left of a paged report first, asking the progress whether to stop.
PageSource pageSourceOf(PagedReport &report, const Progress &progress);

} // namespace report
