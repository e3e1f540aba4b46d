#pragma once

#include "platform/report/reportmodel.h"

namespace report {

// An item of a layout by position: indices into ReportDocument::bands and the band's items.
struct ItemRef
{
    int band = -1;
    int item = -1;
    bool operator==(const ItemRef &) const = default;
};

} // namespace report
