#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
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
    // A text shaped on one line: its glyphs, natural width and height.
    struct Shaped
    {
        QList<QGlyphRun> runs;
        qreal width = 0;
        qreal height = 0;
    };
    const Shaped &shaped(const QString &text, const QFont &font, QPaintDevice *device) const;

    DBGrid *m_grid;
    // The short texts drawn, shaped once for the font and the device's resolution: a list
    // shows the same categories, towns and dates screen after screen.
    mutable QHash<QString, Shaped> m_shaped;
    mutable QFont m_shapedFont;
    mutable int m_shapedDpi = 0;
    mutable Shaped m_scratch;
    // Texts wider than their cell, by cell width: what of them the cell shows.
    mutable QHash<std::pair<QString, int>, QString> m_elided;
};

} // namespace dbw
