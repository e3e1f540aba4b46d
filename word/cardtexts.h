#pragma once

#include "word/placeholders.h"

namespace db {
class Table;
}

namespace word {

// The current card as a document from a template takes it: every stored field of the card
// table in the table's order, with the text the table gives it (an edit not yet saved
// included). Calculated fields are not stored and are left out. Empty when the table has no
// current card.
CardTexts currentCardTexts(const db::Table &cards);

} // namespace word
