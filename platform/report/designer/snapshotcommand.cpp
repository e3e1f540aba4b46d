/*
 * Puts the designer's whole document back to a stored state, the later one on redo and the earlier
 * one on undo. Merging keeps this command's before state and takes the newer after state, so one
 * undo reverts both edits.
 */
#include "platform/report/designer/snapshotcommand.h"

#include "platform/report/designer/designer.h"

namespace report {

SnapshotCommand::SnapshotCommand(Designer *designer, ReportDocument before, ReportDocument after,
                                 const QString &text, int key)
    : QUndoCommand(text), m_designer(designer), m_before(std::move(before)),
      m_after(std::move(after)), m_key(key)
{}

void SnapshotCommand::redo()
{
    m_designer->setDocumentState(m_after);
}

void SnapshotCommand::undo()
{
    m_designer->setDocumentState(m_before);
}

bool SnapshotCommand::mergeWith(const QUndoCommand *other)
{
    const auto *o = static_cast<const SnapshotCommand *>(other);
    if (o->m_key != m_key)
        return false;
    m_after = o->m_after;
    return true;
}

} // namespace report
