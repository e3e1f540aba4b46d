#pragma once

// What a run of a layout over the cards needs with or without a window: the layouts folder,
// the sort a layout asks of the card table, and the table's own sort put back afterwards.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace db {
class Table;
}
namespace report {
struct ReportDocument;
}

namespace printing {

// "   Manca la selezione del tracciato di stampa!   "
QString missingLayoutMessage();

// The sort list a layout asks of the card table for its run: the keys of its first master band
// over that table, as the table's sort entries. Empty when it asks none; throws core::Error
// naming a field the cards do not have.
QStringList layoutSort(const report::ReportDocument &document, const db::Table &cards);

// The layouts folder of a working folder (which ends with a separator), with a trailing "/".
QString layoutsFolder(const QString &workFolder);

// Puts a table's sort list back and applies it when it goes, unless restore() already did.
// restore() may throw; the destructor swallows a failure, since it runs only after an error
// that is the one to report.
class SortRestorer final
{
    Q_DISABLE_COPY_MOVE(SortRestorer)

public:
    explicit SortRestorer(db::Table &table);
    ~SortRestorer();
    void restore();
    const QStringList &saved() const { return m_saved; }

private:
    db::Table &m_table;
    QStringList m_saved;
    bool m_done = false;
};

} // namespace printing
