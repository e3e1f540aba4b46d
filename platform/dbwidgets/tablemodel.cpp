/*
 * Feeds item views from a database table on demand, keeping no row data, only a row count. The
 * table's signals drive the private slots, which announce each change to the views and bring
 * m_rows into step with the table. While an insert or removal is being announced, the table is
 * already ahead of the views, so reads go through tableRow(), which turns a model row into the
 * table's row of that moment. Edits travel the other way through setData(), which writes only to
 * the table's current record and keeps an error thrown on the way for takeError().
 */
#include "platform/dbwidgets/tablemodel.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"

#include <QScopedValueRollback>

using namespace Qt::StringLiterals;

namespace dbw {

TableModel::TableModel(db::Table *table, QObject *parent) : QAbstractTableModel(parent)
{
    setTable(table);
}

TableModel::~TableModel() = default;

db::Table *TableModel::table() const
{
    return m_table;
}

void TableModel::setTable(db::Table *table)
{
    // The old table's signals must stop first, or they would go on changing m_rows for a table no
    // longer shown.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    beginResetModel();
    m_table = table;
    m_rows = table ? table->recordCount() : 0;
    endResetModel();
    if (!table)
        return;
    m_connections << connect(table, &db::Table::viewReset, this, &TableModel::reset)
                  << connect(table, &db::Table::rowInserted, this, &TableModel::rowInserted)
                  << connect(table, &db::Table::rowRemoved, this, &TableModel::rowRemoved)
                  << connect(table, &db::Table::rowsAppended, this, &TableModel::rowsAppended)
                  << connect(table, &db::Table::rowChanged, this, &TableModel::rowChanged)
                  << connect(table, &QObject::destroyed, this, [this] {
                         // The QPointer is already null when destroyed() is emitted, so views that
                         // react to this reset find no table and zero rows.
                         m_connections.clear();
                         beginResetModel();
                         m_rows = 0;
                         endResetModel();
                     });
}

void TableModel::setColumns(const QVector<Column> &columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

int TableModel::fieldAt(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns[column].field : -1;
}

void TableModel::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
}

// With m_shiftRow 2: during an insert, model row 1 stays 1 and model row 2 reads table row 3;
// during a removal, model row 2 gives -1 and model row 3 reads table row 2.
int TableModel::tableRow(int row) const
{
    if (m_shift == 0 || row < m_shiftRow)
        return row;
    if (m_shift < 0)
        return row == m_shiftRow ? -1 : row - 1;
    return row + 1;
}

void TableModel::reset()
{
    // The rollback restores the previous value, not plain false, so a nested announcement does not
    // end the outer one's guard.
    QScopedValueRollback changing(m_changing, true);
    beginResetModel();
    m_rows = m_table ? m_table->recordCount() : 0;
    endResetModel();
}

void TableModel::rowInserted(int viewRow)
{
    QScopedValueRollback changing(m_changing, true);
    // The table has the row already; until the views have been told, show the old rows.
    m_shiftRow = viewRow;
    // Views may read cells while beginInsertRows() runs, so the shift is set before it. It is
    // dropped before endInsertRows(), after which the views read the new row at its real place.
    m_shift = 1;
    beginInsertRows({}, viewRow, viewRow);
    m_shift = 0;
    ++m_rows;
    endInsertRows();
}

void TableModel::rowRemoved(int viewRow)
{
    QScopedValueRollback changing(m_changing, true);
    m_shiftRow = viewRow;
    // The views still know the removed row during beginRemoveRows(). Its cells come back empty,
    // since tableRow() gives -1 for it.
    m_shift = -1;
    beginRemoveRows({}, viewRow, viewRow);
    m_shift = 0;
    --m_rows;
    endRemoveRows();
}

void TableModel::rowsAppended(int firstViewRow, int count)
{
    // Only an append that joins on directly is announced as one: with m_rows 50, first row 50 and
    // count 30 insert rows 50 to 79 and make 80 rows. Anything else falls back to a full reset.
    if (count <= 0 || firstViewRow != m_rows) {
        reset();
        return;
    }
    QScopedValueRollback changing(m_changing, true);
    beginInsertRows({}, firstViewRow, firstViewRow + count - 1);
    m_rows += count;
    endInsertRows();
}

bool TableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_table && m_table->hasMoreRows();
}

void TableModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_table || !m_table->hasMoreRows())
        return;
    try {
        // m_rows is left alone here: further rows count only once a table signal has announced
        // them.
        m_table->completeRead();
    } catch (...) {
        // Left for whoever needs the whole table next, which reports it.
    }
}

void TableModel::rowChanged(int viewRow)
{
    if (viewRow < 0 || viewRow >= m_rows || m_columns.isEmpty())
        return;
    emit dataChanged(index(viewRow, 0), index(viewRow, int(m_columns.size()) - 1));
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString TableModel::displayText(int row, int field) const
{
    QString text = m_table->textAt(row, field);
    // The \r\n pair is replaced before the single characters, so that one line break gives one
    // space and not two.
    if (m_table->fields()[field].kind == db::FieldKind::LongText) {
        // A memo shows on one line.
        text.replace(u"\r\n"_s, u" "_s);
        text.replace(u'\n', u' ');
        text.replace(u'\r', u' ');
    }
    return text;
}

bool TableModel::isCell(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid()
           && index.row() < m_rows && index.column() < m_columns.size();
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!isCell(index))
        return {};
    const int row = tableRow(index.row());
    const int field = fieldAt(index.column());
    // m_rows and the table's own count can differ during a change, so the row is checked against
    // the table as well.
    if (!m_table || row < 0 || row >= m_table->recordCount() || field < 0
        || field >= m_table->fieldCount())
        return {};
    const db::FieldDef &f = m_table->fields()[field];
    switch (role) {
    case Qt::DisplayRole:
        return displayText(row, field);
    case Qt::EditRole:
        // The editor gets the date alone; setData() puts the stored time of day back.
        if (f.kind == db::FieldKind::DateTime) {
            const QVariant v = m_table->valueAt(row, field);
            return db::DateFormat::formatDate(v.toDateTime().date());
        }
        return m_table->textAt(row, field);
    case Qt::TextAlignmentRole:
        if (f.kind == db::FieldKind::Integer || f.kind == db::FieldKind::AutoNumber)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole) {
        const Column &c = m_columns[section];
        if (!c.title.isEmpty())
            return c.title;
        if (m_table && c.field >= 0 && c.field < m_table->fieldCount())
            return m_table->fields()[c.field].name;
        return QString();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    if (!isCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const int field = fieldAt(index.column());
    if (!m_readOnly && m_table && field >= 0 && field < m_table->fieldCount()) {
        const db::FieldDef &f = m_table->fields()[field];
        if (!f.calculated && f.kind != db::FieldKind::AutoNumber)
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool TableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || m_readOnly || m_changing || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const int row = tableRow(index.row());
    // setValue() takes no row, so a cell outside the current record must be refused here. This
    // refusal leaves nothing for takeError().
    if (!m_table || row < 0 || row != m_table->recNo())
        return false;
    const int field = fieldAt(index.column());
    const db::FieldDef &f = m_table->fields()[field];
    // Leaving a cell unchanged is no change of the row.
    if (value.toString() == data(index, Qt::EditRole).toString())
        return true;
    try {
        QVariant stored = value;
        // A size of 0 sets no limit here. With size 5, five UTF-16 units pass and six are refused.
        if (f.kind == db::FieldKind::Text && f.size > 0 && value.toString().size() > f.size)
            throw core::Error(
                core::ErrorCode::FieldTooLong,
                u"   Il campo %1 accetta al massimo %2 caratteri.   "_s.arg(f.name).arg(f.size));
        if (f.kind == db::FieldKind::DateTime) {
            const QString text = value.toString().trimmed();
            if (text.isEmpty()) {
                stored = QVariant();
            } else {
                const QDate date = db::DateFormat::parseDate(text);
                if (!date.isValid())
                    throw core::Error(core::ErrorCode::InvalidValue,
                                      u"   La data %1 non è valida.   "_s.arg(text));
                // Only the date was edited: a stored 14:30 stays 14:30, and midnight is used when
                // there was no valid value.
                const QDateTime old = m_table->dateTime(field);
                stored = QDateTime(date, old.isValid() ? old.time() : QTime(0, 0));
            }
        }
        m_table->setValue(field, stored);
    } catch (...) {
        // The error waits here until takeError() fetches it; a later successful write does not
        // clear it.
        m_error = std::current_exception();
        return false;
    }
    return true;
}

} // namespace dbw
