/*
 * Paints the cells of a grid and creates their editors. paint() fills the background, cuts the
 * text to what could fit, has it shaped by shaped() and places the glyphs itself; a text too wide
 * for the cell is elided and shaped again. Shaped short texts and elided texts are kept between
 * calls in mutable members, since paint() is const.
 */
#include "platform/dbwidgets/griddelegate.h"

#include "platform/db/table.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/tablemodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>

#include <limits>

namespace dbw {

GridDelegate::GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    const QModelIndex current = m_grid->currentIndex();
    const bool isCurrent =
        current.isValid() && current.row() == index.row() && current.column() == index.column();
    painter->fillRect(option.rect, isCurrent ? currentCellColor() : m_grid->rowColor(index.row()));
    // Drawn here rather than by the style: the style lays out the whole text of a cell
    // before eliding it, which for long memos costs far more than the cell can show.
    QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return;
    const QFontMetrics &fm = option.fontMetrics;
    const QRect textRect = option.rect.adjusted(3, 0, -3, 0);
    // An upper bound that takes the letter i as a narrow character: 100 pixels at 3 per i keep 35
    // characters. The max() avoids dividing by zero.
    const int fits = textRect.width() / std::max(1, fm.horizontalAdvance(u'i')) + 2;
    if (text.size() > fits)
        text.truncate(fits);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment alignment = align.isValid()
                                        ? align.value<Qt::Alignment>()
                                        : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(isCurrent ? QColor(Qt::white) : option.palette.color(QPalette::Text));
    // Most cells fit: their text is shaped once, measured and drawn from the same glyphs, and
    // a short one is kept shaped. Only a text wider than its cell is shaped again, elided.
    // (A text far longer than its cell goes straight to the eliding.)
    const Shaped *line = nullptr;
    // Tries the whole text only if its estimated width is at most twice the cell's: with 100
    // pixels and an average of 6, 33 characters are tried and 34 are not.
    if (qsizetype(textRect.width()) * 2 >= text.size() * fm.averageCharWidth())
        line = &shaped(text, option.font, painter->device());
    if (!line || line->width > textRect.width()) {
        // The width is part of the key because one text is cut differently in columns of different
        // widths.
        const auto key = std::make_pair(text, textRect.width());
        auto found = m_elided.constFind(key);
        if (found == m_elided.cend()) {
            if (m_elided.size() >= 8192)
                m_elided.clear();
            found = m_elided.insert(key, fm.elidedText(text, Qt::ElideRight, textRect.width()));
        }
        line = &shaped(*found, option.font, painter->device());
    }
    const qreal width = line->width;
    qreal x = textRect.left();
    // QRect::right() is the last pixel inside, hence the 1 to reach the edge.
    if (alignment & Qt::AlignRight)
        x = textRect.right() + 1 - width;
    else if (alignment & Qt::AlignHCenter)
        x = textRect.left() + (textRect.width() - width) / 2;
    const qreal y = textRect.top() + (textRect.height() - line->height) / 2;
    for (const QGlyphRun &run : line->runs)
        painter->drawGlyphRun(QPointF(x, y), run);
    painter->restore();
}

// The returned reference holds only until the next call, which may overwrite m_scratch or clear or
// grow the hash. Texts of up to 48 characters are kept; one of 49 is shaped anew each time.
const GridDelegate::Shaped &GridDelegate::shaped(const QString &text, const QFont &font,
                                                 QPaintDevice *device) const
{
    constexpr qsizetype KeptLength = 48;
    constexpr qsizetype KeptTexts = 8192;
    const int dpi = device ? device->logicalDpiY() : 0;
    // Glyphs suit one font and resolution only, so a change of either drops them all. The same
    // happens at 8192 texts, which bounds the memory used.
    if (font != m_shapedFont || dpi != m_shapedDpi || m_shaped.size() >= KeptTexts) {
        if (font != m_shapedFont)
            m_elided.clear();
        m_shaped.clear();
        m_shapedFont = font;
        m_shapedDpi = dpi;
    }
    const bool keep = text.size() <= KeptLength;
    if (keep) {
        const auto found = m_shaped.constFind(text);
        if (found != m_shaped.cend())
            return *found;
    }
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    Shaped result;
    if (line.isValid()) {
        // Wide enough that the text is never wrapped onto a second line, which would not be drawn.
        line.setLineWidth(std::numeric_limits<int>::max() / 4);
        layout.endLayout();
        result.runs = line.glyphRuns();
        result.width = line.naturalTextWidth();
        result.height = line.height();
    } else {
        layout.endLayout();
        // Wider than any cell, so paint() turns to the elided text; with no runs, nothing is drawn
        // for this result.
        result.width = std::numeric_limits<int>::max();
    }
    if (!keep) {
        m_scratch = std::move(result);
        return m_scratch;
    }
    return *m_shaped.insert(text, std::move(result));
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    const TableModel *model = m_grid->tableModel();
    const db::Table *table = model->table();
    const int field = model->fieldAt(index.column());
    if (table && field >= 0) {
        const db::FieldDef &f = table->fields()[field];
        // Other kinds, and text fields with no size, keep QLineEdit's own limit.
        if (f.kind == db::FieldKind::Text && f.size > 0)
            editor->setMaxLength(f.size);
    }
    return editor;
}

} // namespace dbw
