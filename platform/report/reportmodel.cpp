#include "platform/report/reportmodel.h"

namespace report {

QSizeF PageSetup::size() const
{
    const QSizeF portrait = paper == Paper::A4 ? QSizeF(210, 297) : QSizeF(215.9, 279.4);
    return orientation == Orientation::Portrait ? portrait : portrait.transposed();
}

QRectF PageSetup::contentRect() const
{
    const QSizeF s = size();
    return QRectF(marginLeft, marginTop, s.width() - marginLeft - marginRight,
                  s.height() - marginTop - marginBottom);
}

QString bandTypeTitle(BandType type)
{
    switch (type) {
    case BandType::ReportTitle: return QStringLiteral("Titolo del rapporto");
    case BandType::PageHeader: return QStringLiteral("Intestazione di pagina");
    case BandType::ColumnHeader: return QStringLiteral("Intestazione delle colonne");
    case BandType::MasterData: return QStringLiteral("Dati principali");
    case BandType::GroupHeader: return QStringLiteral("Intestazione di gruppo");
    case BandType::GroupFooter: return QStringLiteral("Piede di gruppo");
    case BandType::PageFooter: return QStringLiteral("Piede di pagina");
    case BandType::ReportSummary: return QStringLiteral("Riepilogo del rapporto");
    }
    return {};
}

} // namespace report
