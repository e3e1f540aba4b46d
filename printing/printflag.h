#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace db {
class Record;
}

namespace printing {

// The confirmed print selection. Each text is what its combo showed: a category name, or
// "Tutti" for no restriction. At start the texts are empty, not "Tutti".
struct PrintSelection
{
    QString tipologia;
    QString gruppo;
    QString zona;
    QString contatto;
    bool upcomingOnly = false;
};

// The card's print flag: whether it passes the selection. The selection's texts are encoded
// once, since the card table's calculated-fields hook runs it for every card read. The clock is read only when the
// upcoming-only switch is on.
class PrintFlagRule
{
public:
    void setSelection(const PrintSelection &selection);
    const PrintSelection &selection() const { return m_selection; }
    bool operator()(const db::Record &card, const std::function<QDateTime()> &clock) const;

private:
    PrintSelection m_selection;
    QByteArray m_utf8[4];
    bool m_tutti[4] = {false, false, false, false};
};

} // namespace printing
