#pragma once

#include "platform/report/reportmodel.h"

namespace report {

// What the designer's undo commands change: the document a designer edits. A new state
// replaces the whole document, and the host shows it afresh.
class DocumentHost
{
public:
    virtual const ReportDocument &document() const = 0;
    virtual void setDocumentState(const ReportDocument &doc) = 0;

protected:
    ~DocumentHost() = default;
};

} // namespace report
