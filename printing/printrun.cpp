#include "printing/printrun.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "platform/report/report.h"
#include "printing/frm_stampa.h"

#include <QDir>

#include <optional>

using namespace Qt::StringLiterals;

namespace printing {

QString missingLayoutMessage()
{
    return u"   Manca la selezione del tracciato di stampa!   "_s;
}

QString layoutsFolder(const QString &workFolder)
{
    return QDir::cleanPath(workFolder + archive::files::Layouts.toString()) + u'/';
}

void setUpReport(report::Report &frReport1)
{
    frReport1.setTitle(u"Prossimi appuntamenti"_s);
    frReport1.setShowProgress(false);
}

void openDesigner(report::Report &frReport1, const QString &workFolder)
{
    frReport1.setLayoutFolder(layoutsFolder(workFolder));
    // A new list over the cards prints the selected ones, as the sample layouts do.
    frReport1.setNewDataBandCondition(u"[Anagrafica.Stampa]"_s);
    frReport1.designReport();
}

SortRestorer::SortRestorer(db::Table &table) : m_table(table), m_saved(table.sortedBy()) {}

SortRestorer::~SortRestorer()
{
    if (m_done)
        return;
    try {
        restore();
    } catch (...) {
        // The run has already failed; its error is the one the user sees.
    }
}

void SortRestorer::restore()
{
    m_done = true;
    m_table.setSortedBy(m_saved);
    if (!m_saved.isEmpty()) {
        m_table.applySort();
        return;
    }
    // Sorting by nothing keeps the rows as they stand; only reading them again brings back
    // the archive's own order.
    m_table.refresh();
    m_table.first();
}

PrintRun::PrintRun(db::Table &cards, report::Report &frReport1, Tfrm_stampa &dialog,
                   StoreSelection storeSelection, ShowWarning showWarning)
    : m_cards(cards), m_report(frReport1), m_dialog(dialog),
      m_storeSelection(std::move(storeSelection)), m_showWarning(std::move(showWarning))
{
    setUpReport(m_report);
}

void PrintRun::LMDButtonPanel2Buttons2Click()
{
    const int result = m_dialog.exec();
    if (result != QDialog::Accepted && result != Tfrm_stampa::ExportResult
        && result != Tfrm_stampa::LettersResult)
        return;
    // "Stampa" confirmed the selection, whether or not a layout was chosen.
    if (m_storeSelection)
        m_storeSelection(m_dialog.selection());
    if (result == Tfrm_stampa::ExportResult || result == Tfrm_stampa::LettersResult) {
        const std::function<void()> &handler =
            result == Tfrm_stampa::ExportResult ? m_export : m_letters;
        if (handler)
            handler();
        return;
    }
    if (m_dialog.layoutPath().isEmpty()) {
        if (m_showWarning)
            m_showWarning(missingLayoutMessage());
        return;
    }
    std::optional<SortRestorer> sort;
    if (m_dialog.upcomingOnly()) {
        sort.emplace(m_cards);
        m_cards.setSortedBy({u"Prossimo_appuntamento"_s});
        m_cards.applySort();
    }
    m_report.loadFromFile(m_dialog.layoutPath());
    QStringList keys = layoutSort(m_report.document(), m_cards);
    if (!keys.isEmpty()) {
        // The layout's order (its group keys first) for the run; an upcoming-only run keeps
        // the appointment order inside it.
        if (m_dialog.upcomingOnly()
            && !keys.contains(u"[Prossimo_appuntamento] ASC"_s, Qt::CaseInsensitive)
            && !keys.contains(u"[Prossimo_appuntamento] DESC"_s, Qt::CaseInsensitive))
            keys << u"Prossimo_appuntamento"_s;
        if (!sort)
            sort.emplace(m_cards);
        m_cards.setSortedBy(keys);
        m_cards.applySort();
    }
    m_report.showReport();
    if (sort)
        sort->restore();
}

QStringList layoutSort(const report::ReportDocument &document, const db::Table &cards)
{
    const QString name = cards.objectName().isEmpty() ? cards.tableName() : cards.objectName();
    for (const report::Band &band : document.bands) {
        if (band.type != report::BandType::MasterData || band.sort.empty())
            continue;
        const QString component = band.dataSource.mid(band.dataSource.lastIndexOf(u'.') + 1);
        if (component.trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QStringList out;
        for (const report::SortKey &key : band.sort) {
            QString field;
            for (const db::FieldDef &f : cards.fields())
                if (f.name.compare(key.field, Qt::CaseInsensitive) == 0)
                    field = f.name;
            if (field.isEmpty())
                throw core::Error(core::ErrorCode::InvalidValue,
                                  u"   Il tracciato ordina le schede per «%1», un campo che le "
                                  "schede non hanno.   "_s.arg(key.field.left(64)));
            out << (key.descending ? u"[%1] DESC"_s : u"[%1] ASC"_s).arg(field);
        }
        return out;
    }
    return {};
}

} // namespace printing
