#pragma once

#include "platform/report/editing/layoutedit.h"
#include "platform/report/editing/undoid.h"

#include <QUndoCommand>

#include <optional>

namespace report {

class DocumentHost;

// A change of one item's properties. With a merge id, a following change of the same item
// with the same id joins it.
class ChangeItemCommand final : public QUndoCommand
{
public:
    ChangeItemCommand(DocumentHost *host, ItemRef ref, Item before, Item after, const QString &text,
                      std::optional<UndoId> merge);

    void redo() override;
    void undo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

private:
    void set(const Item &item);

    DocumentHost *m_host;
    ItemRef m_ref;
    Item m_before;
    Item m_after;
    std::optional<UndoId> m_merge;
};

} // namespace report
