#include "platform/report/editing/changeitemcommand.h"

#include "platform/report/editing/documenthost.h"

namespace report {

ChangeItemCommand::ChangeItemCommand(DocumentHost *host, ItemRef ref, Item before, Item after,
                                     const QString &text, std::optional<UndoId> merge)
    : QUndoCommand(text), m_host(host), m_ref(ref), m_before(std::move(before)),
      m_after(std::move(after)), m_merge(merge)
{}

void ChangeItemCommand::redo()
{
    set(m_after);
}

void ChangeItemCommand::undo()
{
    set(m_before);
}

int ChangeItemCommand::id() const
{
    return m_merge ? int(*m_merge) : -1;
}

bool ChangeItemCommand::mergeWith(const QUndoCommand *other)
{
    // Same id: the same class, see undoid.h.
    const auto *o = static_cast<const ChangeItemCommand *>(other);
    if (o->m_ref != m_ref)
        return false;
    m_after = o->m_after;
    return true;
}

void ChangeItemCommand::set(const Item &item)
{
    // The commands above this one on the stack are undone: the item is where it was.
    ReportDocument doc = m_host->document();
    doc.bands[m_ref.band].items[m_ref.item] = item;
    m_host->setDocumentState(doc);
}

} // namespace report
