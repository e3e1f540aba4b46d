/*
 * Turns a card's name and text pairs into search and replacement pairs, one for each field and in
 * the same order.
 */
#include "word/placeholders.h"

using namespace Qt::StringLiterals;

namespace word {

QString WordFieldText(const QString &fieldText)
{
    // Case matters: "true" passes through unchanged.
    if (fieldText == "True"_L1)
        return u"Vero"_s;
    if (fieldText == "False"_L1)
        return QString();
    QString text = fieldText;
    text.remove(u'\n');
    return text;
}

QString placeholderOf(const QString &fieldName)
{
    // A field Nome gives "[Anagrafica.Nome]".
    return QString(kPlaceholderStart) + fieldName + u']';
}

QList<Placeholder> placeholderList(const CardTexts &card)
{
    QList<Placeholder> list;
    list.reserve(card.size());
    for (const auto &[name, text] : card)
        list.append({placeholderOf(name), WordFieldText(text)});
    return list;
}

} // namespace word
