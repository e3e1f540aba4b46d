#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>

class QTableView;

namespace layout {

class LayoutIni;

// The columns of a grid as the layout store sees them. Columns are addressed by their logical
// index, which does not change when a column moves; position is where the column shows, 0
// being the leftmost.
class GridColumns
{
public:
    virtual ~GridColumns() = default;

    virtual QString name() const = 0; // the grid's object name
    virtual int count() const = 0;
    virtual QString fieldName(int logicalColumn) const = 0;
    virtual int position(int logicalColumn) const = 0;
    virtual int width(int logicalColumn) const = 0;
    virtual void setWidth(int logicalColumn, int width) = 0;
    // Takes the column out and puts it back at the position, shifting those in between.
    virtual void moveTo(int logicalColumn, int position) = 0;
};

using FieldNameFunction = std::function<QString(int logicalColumn)>;

// The horizontal header of a table view. A view that is gone has no columns.
class HeaderColumns final : public GridColumns
{
public:
    HeaderColumns(QTableView *view, FieldNameFunction fieldName);
    ~HeaderColumns() override;

    QString name() const override;
    int count() const override;
    QString fieldName(int logicalColumn) const override;
    int position(int logicalColumn) const override;
    int width(int logicalColumn) const override;
    void setWidth(int logicalColumn, int width) override;
    void moveTo(int logicalColumn, int position) override;

private:
    QPointer<QTableView> m_view;
    FieldNameFunction m_fieldName;
};

// Widths outside 1..MaxColumnWidth in the file are ignored: the column keeps its own.
inline constexpr int MaxColumnWidth = 10000;

// The section of a grid: the window's section immediately followed by the grid's name.
QString gridSection(QStringView windowSection, const GridColumns &grid);
QString columnKey(const GridColumns &grid, int logicalColumn);

// The logical columns from left to right.
QList<int> columnsInOrder(const GridColumns &grid);

// Sets each column's stored width at once, then moves the columns to their stored positions:
// for p = 0, 1, ..., the first column (in the order before the moves) whose stored position
// is p goes to p. Columns without a key keep their own position as their target.
void restoreColumns(const LayoutIni &ini, QStringView section, GridColumns &grid);

// Replaces the section with one "position,width" key per column, from left to right.
void saveColumns(LayoutIni &ini, QStringView section, const GridColumns &grid);

} // namespace layout
