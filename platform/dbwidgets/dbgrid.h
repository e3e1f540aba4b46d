#pragma once

#include "platform/core/errorsink.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/tablemodel.h"

#include <QPointer>
#include <QTableView>

namespace dbw {

class GridDelegate;
class IndicatorHeader;
class TitleHeader;

// A grid over a data source's table that shares the table's cursor: its current row is the
// table's current row, both ways. Columns are given as (field, title, width); positions
// ("column" in this interface) are places on the screen, counted from the left, so they
// change when the user moves a column with a right-button drag on its title.
//
// Editable grids write a cell into its field when the cell is left; the Insert key, or Down
// on the last row, begins a new row; moving to another row saves a changed row and cancels
// an unchanged one (the table's rule); Ctrl+Delete deletes through the table. A value the
// table refuses goes to the data source's sink and the cell stays in editing with what was typed.
//
// When the focus leaves the grid, an open cell is written, a new row that nothing was
// typed into is cancelled (cancel-on-exit), and then exited() is emitted.
class DBGrid : public QTableView, private core::ErrorSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBGrid)

public:
    explicit DBGrid(QWidget *parent = nullptr);
    ~DBGrid() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    TableModel *tableModel() const { return m_model; }

    // Sets the columns in this order and width, undoing earlier moves and title colours.
    void setColumns(const QVector<Column> &columns);
    // The columns in their order on the screen, with their present widths.
    QVector<Column> columns() const;
    int fieldAt(int column) const;
    // Moves the column at position from to position to.
    void moveColumn(int from, int to);

    // Title colours travel with their column when it is moved.
    void setTitleColor(int column, const QColor &color);
    QColor titleColor(int column) const;
    // Title clicks emit titleClicked (on by default).
    void setTitleButtons(bool on);
    bool titleButtons() const;
    void setColumnsMovable(bool on);
    bool columnsMovable() const;

    void setDefaultRowHeight(int height);
    int defaultRowHeight() const;
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    // Rows alternating by screen position (on by default); off, every row is in the base colour.
    void setAlternatingRows(bool on);
    bool alternatingRows() const { return m_alternatingRows; }
    void setCancelOnExit(bool on) { m_cancelOnExit = on; }
    bool cancelOnExit() const { return m_cancelOnExit; }

    // The background of a row at its present place on the screen.
    QColor rowColor(int row) const;
    // The open cell editor, if any.
    QWidget *cellEditor() const;
    TitleHeader *titleHeader() const { return m_titles; }
    // Gives the grid the focus, on the column (a logical one) of the current row.
    void focusColumn(int logical);
    // Off: letters typed into a grid never jump to a row that begins with them.
    void keyboardSearch(const QString &search) override;

signals:
    // A left click on a title: its position on the screen and its field.
    void titleClicked(int column, int field);
    // A double click anywhere on the grid, or Enter on a read-only grid.
    void dblClicked();
    // The focus left the grid, after the grid closed its editing.
    void exited();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    db::Table *table() const;
    // To the data source; without one, only logged.
    void report(std::exception_ptr failure) noexcept override;
    bool run(const std::function<void()> &body) { return core::guard(*this, body); }
    void followTable();
    void focusChanged(QWidget *old, QWidget *now);
    void leave();
    bool writeEditor();
    bool contains(const QWidget *w) const;
    void refocus(QWidget *editor);
    void discardRefusedEntry();
    void fitRowHeight();

    QPointer<DataSource> m_source;
    // The window whose closing drops a refused entry.
    QPointer<QWidget> m_window;
    TableModel *m_model;
    TitleHeader *m_titles;
    IndicatorHeader *m_indicator;
    GridDelegate *m_delegate;
    QList<QMetaObject::Connection> m_connections;
    int m_designedRowHeight = 17;
    bool m_readOnly = false;
    bool m_alternatingRows = true;
    bool m_cancelOnExit = true;
    bool m_following = false;
    bool m_reporting = false;
    bool m_commitFailed = false;
    // The editor whose text the table refused, and that text: it stays open and is not
    // offered to the table again until the text changes.
    QPointer<QWidget> m_refusedEditor;
    QString m_refusedText;
};

} // namespace dbw
