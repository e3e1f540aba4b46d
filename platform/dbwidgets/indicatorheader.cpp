/*
 * Draws a narrow row header that marks the table's current row with a sign for its state: a text
 * cursor while editing, a star while inserting, an arrow otherwise. The table is asked at each
 * paint and nothing is remembered, so a change of row or state shows only once the sections are
 * repainted; setTable() does not ask for that itself.
 */
#include "platform/dbwidgets/indicatorheader.h"

#include "platform/db/table.h"

#include <QPainter>
#include <QPainterPath>

namespace dbw {

IndicatorHeader::IndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    // Replaces the style's own minimum, which could be higher than the rows.
    setMinimumSectionSize(1);
    setDefaultSectionSize(17);
}

void IndicatorHeader::setTable(db::Table *table)
{
    m_table = table;
}

QSize IndicatorHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setWidth(12);
    return s;
}

void IndicatorHeader::paintSection(QPainter *painter, const QRect &rect, int logical) const
{
    if (!rect.isValid())
        return;
    painter->save();
    painter->fillRect(rect, palette().color(QPalette::Button));
    // A 12 by 17 section at the origin gets lines up to x 10 and y 15; its last column and row
    // keep the button colour.
    const QRect r = rect.adjusted(0, 0, -1, -1);
    painter->setPen(palette().color(QPalette::Light));
    painter->drawLine(r.topLeft(), r.topRight());
    painter->drawLine(r.topLeft(), r.bottomLeft());
    // Drawn after the light lines, so the dark colour wins at the two shared corners.
    painter->setPen(palette().color(QPalette::Dark));
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());

    if (m_table && m_table->isOpen() && logical == m_table->recNo()) {
        const QPointF c = QRectF(rect).center();
        const QColor ink = palette().color(QPalette::ButtonText);
        painter->setRenderHint(QPainter::Antialiasing);
        switch (m_table->state()) {
        case db::TableState::Edit: {
            painter->setPen(QPen(ink, 1));
            // Keeps the cursor inside low rows: a height of 17 gives 5, a height of 10 gives 3.
            const qreal h = std::min<qreal>(5, rect.height() / 2.0 - 2);
            painter->drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
            painter->drawLine(QPointF(c.x() - 2, c.y() - h), QPointF(c.x() + 2, c.y() - h));
            painter->drawLine(QPointF(c.x() - 2, c.y() + h), QPointF(c.x() + 2, c.y() + h));
            break;
        }
        case db::TableState::Insert: {
            painter->setPen(QPen(ink, 1.2));
            const qreal k = 3;
            painter->drawLine(QPointF(c.x() - k, c.y()), QPointF(c.x() + k, c.y()));
            // The factors 0.6 and 0.8 make the slanted arms as long as the level one: 1.8 across
            // and 2.4 down is 3.
            painter->drawLine(QPointF(c.x() - k * 0.6, c.y() - k * 0.8),
                              QPointF(c.x() + k * 0.6, c.y() + k * 0.8));
            painter->drawLine(QPointF(c.x() - k * 0.6, c.y() + k * 0.8),
                              QPointF(c.x() + k * 0.6, c.y() - k * 0.8));
            break;
        }
        default: {
            QPainterPath arrow;
            arrow.moveTo(c.x() - 2, c.y() - 4);
            arrow.lineTo(c.x() + 3, c.y());
            arrow.lineTo(c.x() - 2, c.y() + 4);
            arrow.closeSubpath();
            painter->fillPath(arrow, ink);
            break;
        }
        }
    }
    painter->restore();
}

} // namespace dbw
