/*
 * Takes a print from the selection dialog to the preview, and prepares the report for its
 * designer. The dialog's result leads to export, letters or a layout, and the selection is stored
 * before any of them starts. A layout run may sort the cards twice, by appointment before the
 * layout is loaded and then by the layout's own keys, and puts the earlier order back after the
 * preview.
 */
#include "printing/printrun.h"

#include "platform/core/error.h"
#include "platform/db/table.h"
#include "platform/report/report.h"
#include "printing/frm_stampa.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace printing {

void setUpReport(report::Report &frReport1)
{
    frReport1.setTitle(u"Prossimi appuntamenti"_s);
    frReport1.setShowProgress(false);
}

void openDesigner(report::Report &frReport1, const QString &workFolder)
{
    // These settings have to be in place before designReport(), which keeps control until the
    // designer closes.
    frReport1.setLayoutFolder(layoutsFolder(workFolder));
    // A new list over the cards prints the selected ones, as the sample layouts do.
    frReport1.setNewDataBandCondition(u"[Anagrafica.Stampa]"_s);
    frReport1.setDesignerHints({.textField = u"Anagrafica.Cognome_Nome"_s,
                                .conditionField = u"Anagrafica.Stampa"_s,
                                .groupField = u"Anagrafica.Zona"_s,
                                .sortFields = u"Zona, Cognome_Nome"_s,
                                .optionalField = u"Anagrafica.Fax"_s,
                                .upperCaseField = u"Anagrafica.Citta"_s,
                                .presenceField = u"Anagrafica.Email"_s,
                                .presenceMeaning = u"chi ha l'e-mail"_s});
    frReport1.designReport();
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
    // Any other result is a cancel, and returning here leaves the earlier selection in force.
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
    // Filled just before the first change of order, so it holds the order the user had; it stays
    // empty when nothing is sorted.
    std::optional<SortRestorer> sort;
    if (m_dialog.upcomingOnly()) {
        sort.emplace(m_cards);
        m_cards.setSortedBy({u"Prossimo_appuntamento"_s});
        m_cards.applySort();
    }
    m_report.loadFromFile(m_dialog.layoutPath());
    // The layout's keys can be read only now that its document is loaded.
    QStringList keys = layoutSort(m_report.document(), m_cards);
    if (!keys.isEmpty()) {
        // The layout's order (its group keys first) for the run; an upcoming-only run keeps
        // the appointment order inside it.
        if (m_dialog.upcomingOnly()
            && !keys.contains(u"[Prossimo_appuntamento] ASC"_s, Qt::CaseInsensitive)
            && !keys.contains(u"[Prossimo_appuntamento] DESC"_s, Qt::CaseInsensitive))
            keys << u"Prossimo_appuntamento"_s;
        // An upcoming-only run has already saved the order. Saving again here would take the
        // appointment order for the user's and restore that one.
        if (!sort)
            sort.emplace(m_cards);
        m_cards.setSortedBy(keys);
        m_cards.applySort();
    }
    // The order is put back only after this returns, since the report reads the cards in the
    // table's current sort.
    m_report.showReport();
    if (sort)
        sort->restore();
}

} // namespace printing
