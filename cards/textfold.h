#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace cards {

// The search's folding, for a search that does not tell capitals and accents apart: every
// letter in lower case and without its marks ("NICOLÒ" and "Nicolo" give "nicolo"), the
// letters that have no mark to take off written as they are usually typed without them
// ("ß" gives "ss", "æ" "ae", "ø" "o") and the typographic apostrophe as the plain one. A
// mark on its own (the second half of a decomposed "è") goes.
QString foldText(QStringView text);

// The same on UTF-8, appended to out. Bytes that never occur in UTF-8 (0xF8 to 0xFF, which
// the card table uses as marks between rows) are copied as they are, so a folded copy of the
// table's text keeps its row marks. Text that is not UTF-8 is folded as QString reads it.
void appendFolded(QByteArrayView utf8, QByteArray &out);
QByteArray foldUtf8(QByteArrayView utf8);

} // namespace cards
