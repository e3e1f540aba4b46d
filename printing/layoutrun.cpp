/*
 * Serves a layout run with the path of the layouts folder, the sort list the layout asks of the
 * cards, and a guard for the table's former sort. A caller creates the SortRestorer before it sets
 * the list from layoutSort(), because the guard copies the sort in its constructor.
 */
#include "printing/layoutrun.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "platform/report/reportmodel.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace printing {

QString missingLayoutMessage()
{
    return u"   Manca la selezione del tracciato di stampa!   "_s;
}

QString layoutsFolder(const QString &workFolder)
{
    // cleanPath() drops a trailing separator, so the slash is added again and a file name can
    // follow directly.
    return QDir::cleanPath(workFolder + archive::files::Layouts.toString()) + u'/';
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
    // Set before the work, so that the destructor makes no second attempt when a step below
    // throws.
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

QStringList layoutSort(const report::ReportDocument &document, const db::Table &cards)
{
    // The table goes by its object name, or by its table name when it has none.
    const QString name = cards.objectName().isEmpty() ? cards.tableName() : cards.objectName();
    for (const report::Band &band : document.bands) {
        if (band.type != report::BandType::MasterData || band.sort.empty())
            continue;
        // "Form.Cards" gives "Cards". Without a dot lastIndexOf() returns -1 and the whole text is
        // kept.
        const QString component = band.dataSource.mid(band.dataSource.lastIndexOf(u'.') + 1);
        if (component.trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QStringList out;
        for (const report::SortKey &key : band.sort) {
            // The match ignores case but keeps the table's own spelling: a descending key "nome"
            // on a field "Nome" gives "[Nome] DESC".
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
        // The first master band that fits decides; later ones are not looked at.
        return out;
    }
    return {};
}

} // namespace printing
