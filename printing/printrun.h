#pragma once

#include "printing/layoutrun.h"
#include "printing/printflag.h"

#include <QString>
#include <QStringList>

#include <functional>

class Tfrm_stampa;

namespace db {
class Table;
}
namespace report {
class Report;
struct ReportDocument;
} // namespace report

namespace printing {

// Gives the report component the settings the print run relies on: the preview's caption
// "Prossimi appuntamenti" and no progress window.
void setUpReport(report::Report &frReport1);

// The configuration page's "Modifica i tracciati di stampa": the designer, modally, on the
// report's current content, its file dialogs starting in the layouts folder.
void openDesigner(report::Report &frReport1, const QString &workFolder);

// The toolbar's print button: selection dialog, then the chosen layout over the card table in
// the modal preview. Nothing here is owned; everything must outlive the run object.
class PrintRun final
{
    Q_DISABLE_COPY_MOVE(PrintRun)

public:
    // Stores the confirmed selection where the card table's print flag reads it (the owner
    // then marks the table's calculated values stale).
    using StoreSelection = std::function<void(const PrintSelection &)>;
    using ShowWarning = std::function<void(const QString &text)>;

    // Applies setUpReport() to the report.
    PrintRun(db::Table &cards, report::Report &frReport1, Tfrm_stampa &dialog,
             StoreSelection storeSelection, ShowWarning showWarning);

    // Cancelled: nothing. Confirmed with no layout: the missing-selection warning, nothing
    // else. Otherwise an upcoming-only run puts the cards in appointment order, the layout is
    // loaded and shown, and the previous order comes back afterwards, also when the load or
    // the build fails. A layout file that cannot be read throws core::Error (after the order is
    // back); a failure during the build is reported by the report itself.
    void LMDButtonPanel2Buttons2Click();

    // What "Esporta" in the dialog does once the selection is stored.
    void setExportHandler(std::function<void()> handler) { m_export = std::move(handler); }
    // What "Lettere" does once the selection is stored.
    void setLettersHandler(std::function<void()> handler) { m_letters = std::move(handler); }

private:
    db::Table &m_cards;
    report::Report &m_report;
    Tfrm_stampa &m_dialog;
    StoreSelection m_storeSelection;
    ShowWarning m_showWarning;
    std::function<void()> m_export;
    std::function<void()> m_letters;
};

} // namespace printing
