#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace word {

// A card's stored fields in the card table's field order: field name and the field's text
// as the table gives it. The calculated print flag is not a stored field and is not given.
using CardTexts = QList<std::pair<QString, QString>>;

// The text that goes into the document for a field's text: "True" becomes "Vero", "False"
// becomes empty, and every line feed is removed (a CR LF line break leaves its CR, which
// the word processor takes as a paragraph break). The comparisons come first: "True"
// followed by a line feed stays "True".
QString WordFieldText(const QString &fieldText);

// How every placeholder begins.
inline constexpr QLatin1StringView kPlaceholderStart{"[Anagrafica."};

// kPlaceholderStart + field name + "]". The word processor matches it as its searches compare
// letters (office::Document::kSearchCase).
QString placeholderOf(const QString &fieldName);

struct Placeholder
{
    QString text;        // what is searched in the document
    QString replacement; // the field's text through WordFieldText
    bool operator==(const Placeholder &) const = default;
};

// The placeholders of a card, in the order of its fields, which is the order in which they
// are replaced: a value holding a later placeholder is replaced again at that one's turn.
QList<Placeholder> placeholderList(const CardTexts &card);

} // namespace word
