#pragma once

#include "platform/report/editing/undoid.h"
#include "platform/report/reportmodel.h"

#include <QUndoCommand>

#include <optional>

namespace report {

class DocumentHost;

// A change of one band's properties, its items included. With a merge id, a following change
// of the same band with the same id joins it.
class ChangeBandCommand final : public QUndoCommand
{
public:
    ChangeBandCommand(DocumentHost *host, int band, Band before, Band after, const QString &text,
                      std::optional<UndoId> merge);

    void redo() override;
    void undo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

private:
    void set(const Band &band);

    DocumentHost *m_host;
    int m_band;
    Band m_before;
    Band m_after;
    std::optional<UndoId> m_merge;
};

} // namespace report
