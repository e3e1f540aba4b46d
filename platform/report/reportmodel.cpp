/*
 * Works out sheet geometry, converts a reading order between text and keys, and names the band
 * types. The content rectangle and the margin check both start from the oriented sheet size.
 * Parsing accepts several spellings and writing produces a single one, which parses back to the
 * same keys.
 */
#include "platform/report/reportmodel.h"

#include "platform/core/error.h"
#include "platform/report/frfformat.h"

using namespace Qt::StringLiterals;

namespace report {

QSizeF PageSetup::size() const
{
    const QSizeF portrait = paper == Paper::A4       ? QSizeF(210, 297)
                            : paper == Paper::Letter ? QSizeF(215.9, 279.4)
                                                     : QSizeF(customWidth, customHeight);
    // Landscape swaps the sides whatever their proportions: a custom 100 x 50 sheet stays 100 wide
    // in portrait and becomes 50 wide in landscape.
    return orientation == Orientation::Portrait ? portrait : portrait.transposed();
}

QRectF PageSetup::contentRect() const
{
    const QSizeF s = size();
    // Nothing is clamped: margins larger than the sheet give a negative width or height, which
    // marginsFit() rules out.
    return QRectF(marginLeft, marginTop, s.width() - marginLeft - marginRight,
                  s.height() - marginTop - marginBottom);
}

bool PageSetup::marginsFit() const
{
    const QSizeF s = size();
    // The room required is 20 mm, or half the side below 40 mm: A4's 210 mm width allows 190 mm of
    // side margins, a 30 mm label 15.
    return marginLeft + marginRight <= s.width() - std::min(20.0, s.width() / 2)
           && marginTop + marginBottom <= s.height() - std::min(20.0, s.height() / 2);
}

std::vector<SortKey> parseSortKeys(const QString &text)
{
    // Only builds the error; each caller throws it. Long input is cut to 77 characters plus the
    // dots.
    const auto invalid = [&](const QString &cause) {
        return core::Error(core::ErrorCode::InvalidValue,
                           u"   Ordinamento non valido «%1»: %2.   "_s.arg(
                               text.size() > 80 ? text.left(77) + u"..."_s : text, cause));
    };
    std::vector<SortKey> keys;
    if (text.size() > limits::kMaxExpressionChars)
        throw invalid(u"troppo lungo"_s);
    QString normalized = text;
    normalized.replace(u';', u',');
    for (const QString &part : normalized.split(u',')) {
        QStringList words = part.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            // Wholly blank text means no keys, but an empty part among separators is an error, as
            // in "Zona,,Nome" or after a trailing comma.
            if (part.trimmed().isEmpty() && normalized.trimmed().isEmpty())
                continue;
            throw invalid(u"manca un campo"_s);
        }
        if (words.size() > 2)
            throw invalid(u"atteso un campo seguito da ASC o DESC"_s);
        SortKey key;
        QString field = words[0];
        // Brackets are optional, but the split at spaces came first, so a bracketed name
        // containing a space still fails.
        if (field.startsWith(u'[') && field.endsWith(u']'))
            field = field.mid(1, field.size() - 2);
        bool valid = !field.isEmpty() && field.size() <= limits::kMaxFieldNameChars
                     && (field[0].isLetter() || field[0] == u'_');
        for (QChar c : field)
            valid = valid && (c.isLetterOrNumber() || c == u'_');
        if (!valid)
            throw invalid(u"nome di campo non valido «%1»"_s.arg(field.left(40)));
        key.field = field;
        if (words.size() == 2) {
            const QString &dir = words[1];
            if (dir.compare(u"DESC"_s, Qt::CaseInsensitive) == 0
                || dir.compare(u"DECRESCENTE"_s, Qt::CaseInsensitive) == 0)
                key.descending = true;
            else if (dir.compare(u"ASC"_s, Qt::CaseInsensitive) != 0
                     && dir.compare(u"CRESCENTE"_s, Qt::CaseInsensitive) != 0)
                throw invalid(u"direzione sconosciuta «%1»"_s.arg(dir.left(20)));
        }
        // Tested before adding, so the list can reach the limit but not pass it.
        if (int(keys.size()) >= limits::kMaxSortKeys)
            throw invalid(u"troppi campi (al massimo %1)"_s.arg(limits::kMaxSortKeys));
        keys.push_back(std::move(key));
    }
    return keys;
}

// Ascending is left implicit and brackets are not restored: "[Zona] asc; Nome decrescente" comes
// back as "Zona, Nome DESC". No keys give an empty text.
QString sortKeysText(const std::vector<SortKey> &keys)
{
    QStringList parts;
    for (const SortKey &k : keys)
        parts << (k.descending ? k.field + u" DESC"_s : k.field);
    return parts.join(u", "_s);
}

QString bandTypeTitle(BandType type)
{
    switch (type) {
    case BandType::ReportTitle:
        return QStringLiteral("Titolo del rapporto");
    case BandType::PageHeader:
        return QStringLiteral("Intestazione di pagina");
    case BandType::ColumnHeader:
        return QStringLiteral("Intestazione delle colonne");
    case BandType::MasterData:
        return QStringLiteral("Dati principali");
    case BandType::GroupHeader:
        return QStringLiteral("Intestazione di gruppo");
    case BandType::GroupFooter:
        return QStringLiteral("Piede di gruppo");
    case BandType::PageFooter:
        return QStringLiteral("Piede di pagina");
    case BandType::ReportSummary:
        return QStringLiteral("Riepilogo del rapporto");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new band type lacks a title.
    return {};
}

} // namespace report
