/*
 * Keeps two full documents per undo step, so neither direction needs an inverse edit.
 */
#pragma once

#include "platform/report/reportmodel.h"

#include <QUndoCommand>

namespace report {

class Designer;

// One undoable change: the document before and after it.
class SnapshotCommand final : public QUndoCommand
{
public:
    SnapshotCommand(Designer *designer, ReportDocument before, ReportDocument after,
                    const QString &text, int key);

    void redo() override;
    void undo() override;
    // QUndoStack tries mergeWith() only when both ids are equal and not -1, so a key of -1 keeps a
    // step on its own.
    int id() const override { return m_key; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    Designer *m_designer;
    ReportDocument m_before;
    ReportDocument m_after;
    int m_key;
};

} // namespace report
