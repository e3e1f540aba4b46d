#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QVector>

#include <exception>

namespace db {
class Table;
}

namespace dbw {

// One column of a grid: the table field it shows, its title (empty: the field's name) and
// its width in pixels.
struct Column
{
    int field = -1;
    QString title;
    int width = 100;

    friend bool operator==(const Column &, const Column &) = default;
};

// An item model over a table's view that shares the table's cursor: row r is view row r
// of the table, the pending row of an insert included. Nothing is copied: data() reads the
// table on demand, and a reset costs the same for ten rows as for a hundred thousand.
class TableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableModel)

public:
    // The table is not owned; it may go first.
    explicit TableModel(db::Table *table = nullptr, QObject *parent = nullptr);
    ~TableModel() override;

    db::Table *table() const;
    void setTable(db::Table *table);

    void setColumns(const QVector<Column> &columns);
    const QVector<Column> &columns() const { return m_columns; }
    // The field shown by a column, -1 when there is no such column.
    int fieldAt(int column) const;

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // What the table threw at the last setData() that it refused, once; null when none.
    std::exception_ptr takeError() { return std::exchange(m_error, nullptr); }
    // True while the model announces a change it learnt from the table (rows inserted,
    // removed, reset): views must not act on the table meanwhile.
    bool isChanging() const { return m_changing; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes into the field of the table's current row (only that row can be written). A
    // value the table refuses makes it return false; takeError() then gives the reason.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // A view scrolled to the end of a table's first screen has the rest read.
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    // The table's view row for a model row; -1 for a row that is gone from the table but
    // not yet from the model.
    int tableRow(int row) const;
    bool isCell(const QModelIndex &index) const;
    void reset();
    void rowInserted(int viewRow);
    void rowRemoved(int viewRow);
    void rowsAppended(int firstViewRow, int count);
    void rowChanged(int viewRow);
    QString displayText(int tableRow, int field) const;

    QPointer<db::Table> m_table;
    QList<QMetaObject::Connection> m_connections;
    QVector<Column> m_columns;
    int m_rows = 0;
    bool m_readOnly = false;
    bool m_changing = false;
    // While a table change is announced: model rows from m_shiftRow on are table rows
    // shifted by m_shift (+1: a row was inserted there, -1: the row there was removed).
    int m_shiftRow = -1;
    int m_shift = 0;
    std::exception_ptr m_error;
};

} // namespace dbw
