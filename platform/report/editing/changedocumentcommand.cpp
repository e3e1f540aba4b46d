/*
 * Replaces the host's whole document with a stored copy in either direction. QUndoStack::push()
 * runs redo() at once, so pushing the command already hands the host the after state.
 */
#include "platform/report/editing/changedocumentcommand.h"

#include "platform/report/editing/documenthost.h"

namespace report {

ChangeDocumentCommand::ChangeDocumentCommand(DocumentHost *host, ReportDocument before,
                                             ReportDocument after, const QString &text)
    : QUndoCommand(text), m_host(host), m_before(std::move(before)), m_after(std::move(after))
{}

void ChangeDocumentCommand::redo()
{
    m_host->setDocumentState(m_after);
}

void ChangeDocumentCommand::undo()
{
    m_host->setDocumentState(m_before);
}

} // namespace report
