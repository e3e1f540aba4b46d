/*
 * Prepares a print selection for fast comparison and then tests cards against it one at a time.
 * setSelection() encodes the texts once, and the call operator only compares bytes. Neither
 * touches flags a table has already computed, so a new selection goes through confirmSelection().
 */
#include "printing/printflag.h"

#include "archive/schema.h"
#include "platform/db/table.h"

using namespace Qt::StringLiterals;

namespace printing {

void PrintFlagRule::setSelection(const PrintSelection &selection)
{
    m_selection = selection;
    const QString *texts[] = {&selection.tipologia, &selection.gruppo, &selection.zona,
                              &selection.contatto};
    for (int i = 0; i < 4; ++i) {
        // The match is exact: "tutti" in lower case would be compared as a category name.
        m_tutti[i] = *texts[i] == u"Tutti";
        m_utf8[i] = texts[i]->toUtf8();
    }
}

bool PrintFlagRule::operator()(const db::Record &card,
                               const std::function<QDateTime()> &clock) const
{
    namespace c = archive::card;
    bool pass = true;
    if (m_selection.upcomingOnly) {
        // An appointment at exactly the clock's moment still passes; one a second earlier does
        // not.
        const QDateTime appointment = card.dateTime(c::Prossimo_appuntamento);
        // An empty appointment is earlier than any moment.
        if (!appointment.isValid() || clock() > appointment)
            pass = false;
    }
    static constexpr int fields[] = {c::Tipologia, c::Gruppo, c::Zona, c::Contatto};
    for (int i = 0; i < 4; ++i) {
        if (m_tutti[i])
            continue;
        if (!pass)
            continue; // stays false; the field is not read
        // Comparing the UTF-8 bytes is comparing the texts, character for character.
        pass = card.utf8(fields[i]) == QByteArrayView(m_utf8[i]);
    }
    return pass;
}

void confirmSelection(PrintFlagRule &rule, db::Table &cards, const PrintSelection &selection)
{
    // The rule changes before the flags are dropped, so a flag recomputed from here on sees the
    // new selection.
    rule.setSelection(selection);
    cards.invalidateCalculated();
    cards.setCalculatedVolatile(selection.upcomingOnly);
}

} // namespace printing
