#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace db {
class Record;
class Table;
} // namespace db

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
// once, since the card table's calculated-fields hook runs it for every card read. The clock is
// read only when the upcoming-only switch is on.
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

// Confirms a selection for the card table whose calculated-fields hook runs rule: the flags
// computed so far are computed again, and with upcoming appointments only the table computes
// the flag at every read, since it then follows the clock.
void confirmSelection(PrintFlagRule &rule, db::Table &cards, const PrintSelection &selection);

} // namespace printing
