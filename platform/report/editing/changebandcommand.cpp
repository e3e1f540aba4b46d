#include "platform/report/editing/changebandcommand.h"

#include "platform/report/editing/documenthost.h"

namespace report {

ChangeBandCommand::ChangeBandCommand(DocumentHost *host, int band, Band before, Band after,
                                     const QString &text, std::optional<UndoId> merge)
    : QUndoCommand(text), m_host(host), m_band(band), m_before(std::move(before)),
      m_after(std::move(after)), m_merge(merge)
{}

void ChangeBandCommand::redo()
{
    set(m_after);
}

void ChangeBandCommand::undo()
{
    set(m_before);
}

int ChangeBandCommand::id() const
{
    return m_merge ? int(*m_merge) : -1;
}

bool ChangeBandCommand::mergeWith(const QUndoCommand *other)
{
    // Same id: the same class, see undoid.h.
    const auto *o = static_cast<const ChangeBandCommand *>(other);
    if (o->m_band != m_band)
        return false;
    m_after = o->m_after;
    return true;
}

void ChangeBandCommand::set(const Band &band)
{
    // The commands above this one on the stack are undone: the band is where it was.
    ReportDocument doc = m_host->document();
    doc.bands[m_band] = band;
    m_host->setDocumentState(doc);
}

} // namespace report
