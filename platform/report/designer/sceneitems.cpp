/*
 * Draws a report's bands and their items in the design scene and turns mouse drags into new sizes
 * and positions. Geometry arrives in millimetres and is multiplied by the scale on construction;
 * painting divides it back, because items are laid out in millimetres. A press decides whether a
 * drag resizes, moves change only the graphic, and the release asks the designer to commit. Until
 * that commit, the document and the graphic may differ.
 */
#include "platform/report/designer/sceneitems.h"

#include "platform/report/pagebuilder.h"
#include "platform/report/renderer.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace report {

namespace {

constexpr double K = Designer::kScale;
constexpr double kHandle = 7; // scene pixels

QColor bandColor(BandType type)
{
    switch (type) {
    case BandType::ReportTitle:
    case BandType::ReportSummary:
        return QColor(0xf4, 0xee, 0xff);
    case BandType::PageHeader:
    case BandType::PageFooter:
        return QColor(0xea, 0xf2, 0xfb);
    case BandType::ColumnHeader:
        return QColor(0xee, 0xf8, 0xee);
    case BandType::GroupHeader:
    case BandType::GroupFooter:
        return QColor(0xfd, 0xf3, 0xe4);
    case BandType::MasterData:
        return QColor(0xff, 0xff, 0xf4);
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new band type has no colour.
    return Qt::white;
}

} // namespace

BandGraphic::BandGraphic(Designer *designer, int index, const Band &band, QSizeF sizePx)
    : m_designer(designer), m_index(index), m_type(band.type)
{
    setRect(QRectF(QPointF(0, 0), sizePx));
    setFlag(ItemIsSelectable);
    setAcceptHoverEvents(true);
    setBrush(bandColor(band.type));
    setPen(QPen(QColor(0x90, 0x90, 0x90), 0, Qt::DashLine));
}

void BandGraphic::paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *)
{
    p->fillRect(rect(), brush());
    // Grid points start at the band's own top-left corner, not the page's. The zero-width pen
    // stays one pixel wide at any zoom.
    if (m_designer->snapToGrid()) {
        p->setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0));
        const double step = Designer::kGrid * K;
        for (double x = 0; x <= rect().width(); x += step)
            for (double y = 0; y <= rect().height(); y += step)
                p->drawPoint(QPointF(x, y));
    }
    p->setPen(isSelected() ? QPen(QColor(0x1f, 0x4e, 0x79), 2) : pen());
    p->drawRect(rect());
}

void BandGraphic::hoverMoveEvent(QGraphicsSceneHoverEvent *e)
{
    setCursor(nearBottom(e->pos()) ? Qt::SizeVerCursor : Qt::ArrowCursor);
}

void BandGraphic::mousePressEvent(QGraphicsSceneMouseEvent *e)
{
    m_resizing = e->button() == Qt::LeftButton && nearBottom(e->pos());
    QGraphicsRectItem::mousePressEvent(e);
}

void BandGraphic::mouseMoveEvent(QGraphicsSceneMouseEvent *e)
{
    if (!m_resizing)
        return;
    QRectF r = rect();
    // The rectangle starts at y 0 in item coordinates, so the pointer's y is the new height.
    // Dragging above the top edge stops at zero.
    r.setHeight(std::max(0.0, e->pos().y()));
    prepareGeometryChange();
    setRect(r);
}

void BandGraphic::mouseReleaseEvent(QGraphicsSceneMouseEvent *e)
{
    QGraphicsRectItem::mouseReleaseEvent(e);
    // Reading and clearing the flag together means a plain click commits nothing. The queued call
    // runs from the event loop, once this handler has returned.
    if (std::exchange(m_resizing, false))
        QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
}

bool BandGraphic::nearBottom(QPointF pos) const
{
    // With a height of 100, a pointer at y 96 grabs the edge and one at 95 does not.
    return std::abs(pos.y() - rect().height()) <= 4;
}

// The band is the parent item, so the position is relative to the band's top-left corner and the
// item follows its band.
ElementGraphic::ElementGraphic(Designer *designer, ItemRef ref, const Item &item,
                               QGraphicsItem *band)
    : QGraphicsRectItem(band), m_designer(designer), m_ref(ref), m_style(prepareItem(item))
{
    setPos(item.geometry.topLeft() * K);
    setRect(QRectF(QPointF(0, 0), item.geometry.size() * K));
    setFlags(ItemIsSelectable | ItemIsMovable);
    setAcceptHoverEvents(true);
}

QRectF ElementGraphic::boundingRect() const
{
    // The margin must cover all that paint() draws outside the rectangle: the selection outline
    // reaches 1 pixel out and the handle, centred on the corner, 3.5. Without it, dragging would
    // leave traces behind.
    return rect().normalized().adjusted(-kHandle, -kHandle, kHandle, kHandle);
}

void ElementGraphic::paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QRectF r = rect();
    const Item &item = m_style.item;
    // The size comes from the graphic's rectangle rather than the item's geometry, so a resize
    // shows while the mouse is still down.
    const QRectF mm(QPointF(0, 0), r.size() / K);
    const TextBlock *block = nullptr;
    if (item.type == ItemType::Text && !item.text.isEmpty()) {
        // Laid out again only when the mouse changes the width.
        if (!m_block || m_blockWidth != mm.width()) {
            m_block = std::make_unique<TextBlock>(m_style, item.text, mm.width());
            m_blockWidth = mm.width();
        }
        block = m_block.get();
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    paintItem(*p, m_style, item.text, mm, K, block);
    p->restore();

    // What does not print is outlined, so that it can be found and grabbed.
    p->save();
    p->setBrush(Qt::NoBrush);
    if (item.type == ItemType::Picture && m_style.image.isNull()) {
        p->setPen(Qt::black);
        p->drawText(r, Qt::AlignCenter, u"Immagine"_s);
    }
    p->setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
    switch (item.type) {
    case ItemType::Text:
        if (!framePrints(item))
            p->drawRect(r);
        break;
    case ItemType::Line:
        if (!strokePrints(item))
            p->drawLine(r.topLeft(), r.bottomRight());
        break;
    case ItemType::Rect:
        if (!strokePrints(item))
            p->drawRect(r);
        break;
    case ItemType::Picture:
        p->drawRect(r);
        break;
    }
    p->restore();
    if (isSelected()) {
        p->setPen(QPen(QColor(0x1f, 0x4e, 0x79), 0, Qt::DashLine));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r.adjusted(-1, -1, 1, 1));
        p->fillRect(
            QRectF(r.bottomRight() - QPointF(kHandle / 2, kHandle / 2), QSizeF(kHandle, kHandle)),
            QColor(0x1f, 0x4e, 0x79));
    }
}

void ElementGraphic::hoverMoveEvent(QGraphicsSceneHoverEvent *e)
{
    setCursor(nearCorner(e->pos()) ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
}

void ElementGraphic::mousePressEvent(QGraphicsSceneMouseEvent *e)
{
    // Only an item already selected can be resized; the first press on a corner selects it. A
    // resize skips the base handler, which would otherwise change the selection.
    m_resizing = e->button() == Qt::LeftButton && isSelected() && nearCorner(e->pos());
    if (!m_resizing)
        QGraphicsRectItem::mousePressEvent(e);
}

void ElementGraphic::mouseMoveEvent(QGraphicsSceneMouseEvent *e)
{
    if (!m_resizing) {
        QGraphicsRectItem::mouseMoveEvent(e);
        // The base handler moves all selected movable items, but only the one under the mouse gets
        // these events, so a group drag queues a single commit.
        m_moved = true;
        return;
    }
    prepareGeometryChange();
    setRect(
        QRectF(QPointF(0, 0), QSizeF(std::max(0.0, e->pos().x()), std::max(0.0, e->pos().y()))));
}

void ElementGraphic::mouseReleaseEvent(QGraphicsSceneMouseEvent *e)
{
    QGraphicsRectItem::mouseReleaseEvent(e);
    // The single | is deliberate: || would skip the second exchange after a resize and could leave
    // m_moved set for a later click.
    if (std::exchange(m_resizing, false) | std::exchange(m_moved, false))
        QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
}

bool ElementGraphic::nearCorner(QPointF pos) const
{
    // The grab area is a circle: 5 left and 4 up of the corner is about 6.4 away and hits, 5 and 5
    // is about 7.07 and misses.
    return QLineF(pos, rect().bottomRight()).length() <= kHandle;
}

} // namespace report
