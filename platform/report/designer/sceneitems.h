#pragma once

#include "platform/report/designer/designer.h"
#include "platform/report/pagebuilder.h"

#include <QGraphicsRectItem>
#include <QImage>

#include <memory>

// The designer's scene items: bands and the items on them, drawn at Designer::kScale scene
// pixels per millimetre. They show the document; the designer commits what the mouse did.
namespace report {

constexpr double kBandGap = 1.5; // millimetres between bands on the design page

// A band's body on the design page; its bottom edge drags its height.
class BandGraphic final : public QGraphicsRectItem
{
public:
    BandGraphic(Designer *designer, int index, const Band &band, QSizeF sizePx);

    int index() const { return m_index; }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override;

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *e) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *e) override;

private:
    bool nearBottom(QPointF pos) const;

    Designer *m_designer;
    int m_index;
    BandType m_type;
    bool m_resizing = false;
};

// An item on its band, drawn as it prints; dragged to move, its bottom-right corner drags its
// size.
class ElementGraphic final : public QGraphicsRectItem
{
public:
    ElementGraphic(Designer *designer, ItemRef ref, const Item &item, QGraphicsItem *band);

    ItemRef ref() const { return m_ref; }

    QRectF boundingRect() const override;
    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override;

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *e) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *e) override;

private:
    bool nearCorner(QPointF pos) const;

    Designer *m_designer;
    ItemRef m_ref;
    ItemStyle m_style; // prepareItem(), as for the page
    std::unique_ptr<TextBlock> m_block;
    double m_blockWidth = 0;
    bool m_resizing = false;
    bool m_moved = false;
};

} // namespace report
