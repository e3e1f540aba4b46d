#pragma once

#include <QStyledItemDelegate>

namespace dbw {

class DBGrid;

// Draws a grid's cells: rows alternate by their position on the screen (the first row
// below the titles and every second one in the button colour, the others in the base
// colour), and the current cell is navy with white text. Editors are one-line boxes that
// take at most as many characters as a text field holds.
class GridDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GridDelegate)

public:
    explicit GridDelegate(DBGrid *grid);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    static QColor currentCellColor() { return QColor(0, 0, 128); }

private:
    DBGrid *m_grid;
};

} // namespace dbw
