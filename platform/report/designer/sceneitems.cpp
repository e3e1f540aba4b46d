#include "platform/report/designer/sceneitems.h"

#include "platform/report/pagebuilder.h"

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
    case BandType::ReportSummary: return QColor(0xf4, 0xee, 0xff);
    case BandType::PageHeader:
    case BandType::PageFooter: return QColor(0xea, 0xf2, 0xfb);
    case BandType::ColumnHeader: return QColor(0xee, 0xf8, 0xee);
    case BandType::GroupHeader:
    case BandType::GroupFooter: return QColor(0xfd, 0xf3, 0xe4);
    case BandType::MasterData: return QColor(0xff, 0xff, 0xf4);
    }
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
    r.setHeight(std::max(0.0, e->pos().y()));
    prepareGeometryChange();
    setRect(r);
}

void BandGraphic::mouseReleaseEvent(QGraphicsSceneMouseEvent *e)
{
    QGraphicsRectItem::mouseReleaseEvent(e);
    if (std::exchange(m_resizing, false))
        QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
}

bool BandGraphic::nearBottom(QPointF pos) const
{
    return std::abs(pos.y() - rect().height()) <= 4;
}

ElementGraphic::ElementGraphic(Designer *designer, ItemRef ref, const Item &item, QGraphicsItem *band)
    : QGraphicsRectItem(band), m_designer(designer), m_ref(ref), m_item(item)
{
    setPos(item.geometry.topLeft() * K);
    setRect(QRectF(QPointF(0, 0), item.geometry.size() * K));
    setFlags(ItemIsSelectable | ItemIsMovable);
    setAcceptHoverEvents(true);
    if (item.type == ItemType::Picture && !item.imageData.isEmpty())
        m_image = QImage::fromData(item.imageData);
}

QRectF ElementGraphic::boundingRect() const
{
    return rect().normalized().adjusted(-kHandle, -kHandle, kHandle, kHandle);
}

void ElementGraphic::paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QRectF r = rect();
    switch (m_item.type) {
    case ItemType::Text: {
        if (m_item.background.isValid())
            p->fillRect(r, m_item.background);
        QFont font = itemFont(m_item);
        font.setPixelSize(std::max(1, int(std::lround(m_item.fontSize * 25.4 / 72 * K))));
        p->setFont(font);
        p->setPen(m_item.textColor);
        p->save();
        p->setClipRect(r);
        p->drawText(r, int(m_item.alignment) | (m_item.wordWrap ? Qt::TextWordWrap : 0),
                    m_item.text);
        p->restore();
        if (!m_item.frame) {
            p->setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
            p->drawRect(r);
        }
        break;
    }
    case ItemType::Line:
        p->setPen(QPen(m_item.lineColor, std::max(1.0, m_item.lineWidth * K)));
        p->drawLine(r.topLeft(), r.bottomRight());
        break;
    case ItemType::Rect:
        if (m_item.background.isValid())
            p->fillRect(r, m_item.background);
        p->setPen(m_item.lineWidth > 0 ? QPen(m_item.lineColor, m_item.lineWidth * K)
                                       : QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
        p->drawRect(r);
        break;
    case ItemType::Picture:
        if (!m_image.isNull())
            p->drawImage(r, m_image);
        else
            p->drawText(r, Qt::AlignCenter, u"Immagine"_s);
        p->setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
        p->drawRect(r);
        break;
    }
    if (m_item.frame && m_item.frameWidth > 0) {
        p->setPen(QPen(m_item.frameColor, std::max(1.0, m_item.frameWidth * K)));
        if (m_item.frame & FrameLeft)
            p->drawLine(r.topLeft(), r.bottomLeft());
        if (m_item.frame & FrameTop)
            p->drawLine(r.topLeft(), r.topRight());
        if (m_item.frame & FrameRight)
            p->drawLine(r.topRight(), r.bottomRight());
        if (m_item.frame & FrameBottom)
            p->drawLine(r.bottomLeft(), r.bottomRight());
    }
    if (isSelected()) {
        p->setPen(QPen(QColor(0x1f, 0x4e, 0x79), 0, Qt::DashLine));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r.adjusted(-1, -1, 1, 1));
        p->fillRect(QRectF(r.bottomRight() - QPointF(kHandle / 2, kHandle / 2),
                           QSizeF(kHandle, kHandle)),
                    QColor(0x1f, 0x4e, 0x79));
    }
}

void ElementGraphic::hoverMoveEvent(QGraphicsSceneHoverEvent *e)
{
    setCursor(nearCorner(e->pos()) ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
}

void ElementGraphic::mousePressEvent(QGraphicsSceneMouseEvent *e)
{
    m_resizing = e->button() == Qt::LeftButton && isSelected() && nearCorner(e->pos());
    if (!m_resizing)
        QGraphicsRectItem::mousePressEvent(e);
}

void ElementGraphic::mouseMoveEvent(QGraphicsSceneMouseEvent *e)
{
    if (!m_resizing) {
        QGraphicsRectItem::mouseMoveEvent(e);
        m_moved = true;
        return;
    }
    prepareGeometryChange();
    setRect(QRectF(QPointF(0, 0), QSizeF(std::max(0.0, e->pos().x()),
                                          std::max(0.0, e->pos().y()))));
}

void ElementGraphic::mouseReleaseEvent(QGraphicsSceneMouseEvent *e)
{
    QGraphicsRectItem::mouseReleaseEvent(e);
    if (std::exchange(m_resizing, false) | std::exchange(m_moved, false))
        QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
}

bool ElementGraphic::nearCorner(QPointF pos) const
{
    return QLineF(pos, rect().bottomRight()).length() <= kHandle;
}

} // namespace report
