/*
 * Pairs each stored field's name with its text for the current card; a negative recNo() gives an
 * empty list.
 */
#include "word/cardtexts.h"

#include "platform/db/table.h"

namespace word {

CardTexts currentCardTexts(const db::Table &cards)
{
    CardTexts texts;
    if (cards.recNo() < 0)
        return texts;
    const db::FieldDefs &fields = cards.fields();
    for (int i = 0; i < fields.size(); ++i)
        if (!fields[i].calculated)
            texts.append({fields[i].name, cards.text(i)});
    return texts;
}

} // namespace word
