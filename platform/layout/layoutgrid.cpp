/*
 * Saves and restores the column widths and order of a grid in an INI section, one "position,width"
 * entry per column key. The store and restore functions work on the GridColumns interface;
 * HeaderColumns implements it over a table view's horizontal header and answers with neutral
 * values once the view is gone. Logical column numbers identify columns throughout, while
 * positions are visual ones.
 */
#include "platform/layout/layoutgrid.h"

#include "platform/layout/layoutini.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace layout {

HeaderColumns::HeaderColumns(QTableView *view, FieldNameFunction fieldName)
    : m_view(view), m_fieldName(std::move(fieldName))
{}

HeaderColumns::~HeaderColumns() = default;

QString HeaderColumns::name() const
{
    return m_view ? m_view->objectName() : QString();
}

int HeaderColumns::count() const
{
    return m_view ? m_view->horizontalHeader()->count() : 0;
}

QString HeaderColumns::fieldName(int logicalColumn) const
{
    return m_fieldName ? m_fieldName(logicalColumn) : QString();
}

int HeaderColumns::position(int logicalColumn) const
{
    return m_view ? m_view->horizontalHeader()->visualIndex(logicalColumn) : -1;
}

int HeaderColumns::width(int logicalColumn) const
{
    return m_view ? m_view->horizontalHeader()->sectionSize(logicalColumn) : 0;
}

void HeaderColumns::setWidth(int logicalColumn, int width)
{
    if (m_view)
        m_view->horizontalHeader()->resizeSection(logicalColumn, width);
}

void HeaderColumns::moveTo(int logicalColumn, int position)
{
    if (!m_view)
        return;
    QHeaderView *header = m_view->horizontalHeader();
    const int from = header->visualIndex(logicalColumn);
    // visualIndex() gives -1 for a column the header does not have; such columns and targets
    // outside the header are ignored.
    if (from >= 0 && from != position && position >= 0 && position < header->count())
        header->moveSection(from, position);
}

QString gridSection(QStringView windowSection, const GridColumns &grid)
{
    return windowSection.toString() + grid.name();
}

QString columnKey(const GridColumns &grid, int logicalColumn)
{
    // The key holds the field name, not the column number, so columns with the same field name
    // share one entry.
    return u"%1.%2"_s.arg(grid.name(), grid.fieldName(logicalColumn));
}

QList<int> columnsInOrder(const GridColumns &grid)
{
    QList<int> order;
    for (int logical = 0; logical < grid.count(); ++logical)
        order.append(logical);
    std::stable_sort(order.begin(), order.end(),
                     [&grid](int a, int b) { return grid.position(a) < grid.position(b); });
    return order;
}

void restoreColumns(const LayoutIni &ini, QStringView section, GridColumns &grid)
{
    const QList<int> order = columnsInOrder(grid);
    QList<int> target;
    target.reserve(order.size());
    for (const int logical : order) {
        int position = grid.position(logical);
        const QString text = ini.value(section, columnKey(grid, logical));
        if (!text.isEmpty()) {
            const auto n = parseNumberList(text, 2);
            // Width and position are judged separately: a width out of range is skipped, yet the
            // position beside it still counts.
            if (n[1] && *n[1] >= 1 && *n[1] <= MaxColumnWidth)
                grid.setWidth(logical, *n[1]);
            position = n[0].value_or(position);
        }
        target.append(position);
    }
    // Filling positions from the left, with A, B, C stored at 2, 0, 1: B moves to 0 (B A C), then
    // C to 1 (B C A), and A is already at 2. If two columns want one position, the one further
    // left at the start gets it; positions outside the grid match nothing.
    for (int p = 0; p < order.size(); ++p) {
        const auto first = std::find(target.cbegin(), target.cend(), p);
        if (first != target.cend())
            grid.moveTo(order[first - target.cbegin()], p);
    }
}

void saveColumns(LayoutIni &ini, QStringView section, const GridColumns &grid)
{
    // Clearing first drops the entries of columns the grid no longer has.
    ini.clearSection(section);
    for (const int logical : columnsInOrder(grid)) {
        ini.setValue(section, columnKey(grid, logical),
                     u"%1,%2"_s.arg(grid.position(logical)).arg(grid.width(logical)));
    }
}

} // namespace layout
