#pragma once

#include "platform/report/reportmodel.h"

#include <QUndoCommand>

namespace report {

class DocumentHost;

// A change of the layout's structure (bands added or removed, items inserted, pasted,
// deleted, moved or aligned, the page set up): the document before and after it. Never
// merges.
class ChangeDocumentCommand final : public QUndoCommand
{
public:
    ChangeDocumentCommand(DocumentHost *host, ReportDocument before, ReportDocument after,
                          const QString &text);

    void redo() override;
    void undo() override;

private:
    DocumentHost *m_host;
    ReportDocument m_before;
    ReportDocument m_after;
};

} // namespace report
