/*
 * Runs one layout over all the cards of an archive and writes the pages as a PDF, with no dialog.
 * It loads the layout, puts its own print flag rule into the card table, sorts the table as the
 * layout asks, then builds and exports the pages. The table belongs to the caller, so local
 * objects put its hook and its sort list back, also when a step throws.
 */
#include "printing/layoutpdf.h"

#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "platform/report/layoutreport.h"
#include "printing/layoutrun.h"
#include "printing/printflag.h"
#include "printing/tabledatasource.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

using namespace Qt::StringLiterals;

namespace printing {

LayoutPdfOutcome printLayoutToPdf(archive::Archive &archive, const QString &workFolder,
                                  const QString &layout, const QString &pdfPath,
                                  const report::Progress &progress)
{
    // Only a name inside the layouts folder: never a path that leads elsewhere.
    QString name = layout;
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   «%1» non è il nome di un tracciato della cartella stampe.   "_s.arg(
                              layout.left(80)));
    // "elenco" becomes "elenco.frf", while "Elenco.FRF" stays as it is.
    if (!name.endsWith(u".frf"_s, Qt::CaseInsensitive))
        name += u".frf"_s;
    const QString path = layoutsFolder(workFolder) + name;

    LayoutPdfOutcome outcome;
    report::DataSourceRegistry registry;
    ArchiveDataSources sources(archive, registry);
    report::LayoutReport frReport1(&registry);
    frReport1.setMessageHandler([&](const QString &text) { outcome.warnings << text.trimmed(); });
    frReport1.loadFromFile(path);
    // An empty document with a warning means the load failed: the last warning becomes the error's
    // text. Warnings beside a document with content are only returned.
    if (frReport1.document().isEmpty() && !outcome.warnings.isEmpty())
        throw core::Error(core::ErrorCode::Damaged,
                          u"   "_s + outcome.warnings.takeLast() + u"   "_s);

    // Every card is selected: the four categories on "Tutti", no upcoming-only.
    db::Table &cards = archive.cards();
    PrintFlagRule flag;
    const QString all = u"Tutti"_s;
    flag.setSelection({all, all, all, all, false});
    const auto previousHook = cards.calcFields;
    // The lambda refers to the local flag, so it must not stay in the table after this function.
    // The restore object below is declared later than flag and is therefore destroyed first.
    cards.calcFields = [&flag](db::Record &r) {
        r.setCalculated(archive::card::Stampa,
                        flag(r, [] { return QDateTime::currentDateTime(); }));
    };
    struct Restore
    {
        db::Table &t;
        decltype(previousHook) hook;
        ~Restore() { t.calcFields = hook; }
    } restore{cards, previousHook};
    // Flags already computed under the former hook would otherwise still decide which cards print.
    cards.invalidateCalculated();

    std::optional<SortRestorer> sort;
    const QStringList keys = layoutSort(frReport1.document(), cards);
    if (!keys.isEmpty()) {
        sort.emplace(cards);
        cards.setSortedBy(keys);
        cards.applySort();
    }
    std::unique_ptr<report::PagedReport> paged = frReport1.prepare();
    report::exportPdf(*paged, pdfPath, frReport1.documentName(), progress);
    outcome.pages = paged->pageCount();
    outcome.warnings << paged->warnings();
    for (QString &w : outcome.warnings)
        w = w.trimmed();
    // Called openly so that a failure reaches the caller; the destructor would swallow it.
    if (sort)
        sort->restore();
    return outcome;
}

} // namespace printing
