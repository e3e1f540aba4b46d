#include "platform/report/designer/designview.h"

#include "platform/report/designer/designer.h"
#include "platform/report/designer/guard.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace report {

namespace {

constexpr double K = Designer::kScale;

} // namespace

DesignView::DesignView(Designer *designer, QGraphicsScene *scene, QWidget *parent)
    : QGraphicsView(scene, parent), m_designer(designer)
{
    setObjectName(u"designView"_s);
    setAcceptDrops(true);
    setDragMode(QGraphicsView::RubberBandDrag);
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::TextAntialiasing);
    setBackgroundBrush(QColor(0x80, 0x80, 0x80));
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

void DesignView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    if (onMoved)
        onMoved();
}

void DesignView::resizeEvent(QResizeEvent *e)
{
    QGraphicsView::resizeEvent(e);
    if (onMoved)
        onMoved();
}

void DesignView::keyPressEvent(QKeyEvent *e)
{
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -Designer::kGrid;
        break;
    case Qt::Key_Right:
        dx = Designer::kGrid;
        break;
    case Qt::Key_Up:
        dy = -Designer::kGrid;
        break;
    case Qt::Key_Down:
        dy = Designer::kGrid;
        break;
    default:
        break;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((dx != 0 || dy != 0) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)
        && !m_designer->selectedItems().empty()) {
        reported([&] {
            if (mods == Qt::ShiftModifier)
                m_designer->resizeSelection(dx, dy);
            else
                m_designer->moveSelection(dx, dy);
        });
        e->accept();
        return;
    }
    QGraphicsView::keyPressEvent(e);
}

void DesignView::wheelEvent(QWheelEvent *e)
{
    if (e->modifiers() & Qt::ControlModifier) {
        const int delta = e->angleDelta().y();
        if (delta != 0)
            m_designer->setZoom(m_designer->zoom() * (delta > 0 ? 1.25 : 0.8));
        e->accept();
        return;
    }
    QGraphicsView::wheelEvent(e);
}

void DesignView::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
}

void DesignView::dragMoveEvent(QDragMoveEvent *e)
{
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
}

void DesignView::dropEvent(QDropEvent *e)
{
    if (!e->mimeData()->hasText())
        return;
    e->acceptProposedAction();
    const QString text = e->mimeData()->text();
    const QPointF at = mapToScene(e->position().toPoint());
    QMetaObject::invokeMethod(
        m_designer, [d = m_designer, text, at] { d->dropField(text, at); }, Qt::QueuedConnection);
}

Ruler::Ruler(Qt::Orientation orientation, QGraphicsView *view, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_view(view)
{
    setObjectName(orientation == Qt::Horizontal ? u"rulerHorizontal"_s : u"rulerVertical"_s);
    const int thickness = fontMetrics().height() + 8;
    if (orientation == Qt::Horizontal)
        setFixedHeight(thickness);
    else
        setFixedWidth(thickness);
    setToolTip(u"Millimetri dal bordo del foglio"_s);
}

double Ruler::pixelOf(double mm) const
{
    const QPointF scene = m_orientation == Qt::Horizontal ? QPointF(mm * K, 0) : QPointF(0, mm * K);
    const QPointF inViewport = m_view->viewportTransform().map(scene);
    const QPoint global = m_view->viewport()->mapToGlobal(QPoint(0, 0));
    const QPoint local = mapFromGlobal(global);
    return m_orientation == Qt::Horizontal ? local.x() + inViewport.x()
                                           : local.y() + inViewport.y();
}

void Ruler::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().color(QPalette::Mid));
    const bool horizontal = m_orientation == Qt::Horizontal;
    const int thickness = horizontal ? height() : width();
    const int length = horizontal ? width() : height();
    const double perMm = pixelOf(1) - pixelOf(0);
    if (perMm <= 0)
        return;
    // Labels far enough apart to be read.
    const int labelWidth = fontMetrics().horizontalAdvance(u"0000"_s);
    int labelStep = 1000;
    for (int step : {10, 20, 50, 100, 200, 500})
        if (step * perMm >= labelWidth) {
            labelStep = step;
            break;
        }
    const int first = int(std::floor(-pixelOf(0) / perMm)) - 1;
    const int last = int(std::ceil((length - pixelOf(0)) / perMm)) + 1;
    p.setPen(palette().color(QPalette::WindowText));
    for (int mm = std::max(first, -2000); mm <= std::min(last, 4000); ++mm) {
        const double at = pixelOf(mm);
        int tick = 0;
        if (mm % labelStep == 0)
            tick = thickness / 2;
        else if (mm % 5 == 0 && perMm * 5 >= 4)
            tick = thickness / 4;
        else if (perMm >= 3)
            tick = thickness / 8;
        if (tick == 0)
            continue;
        if (horizontal)
            p.drawLine(QPointF(at, thickness - tick), QPointF(at, thickness));
        else
            p.drawLine(QPointF(thickness - tick, at), QPointF(thickness, at));
        if (mm % labelStep == 0) {
            const QString label = QString::number(mm);
            if (horizontal) {
                p.drawText(QPointF(at + 2, fontMetrics().ascent() + 1), label);
            } else {
                p.save();
                p.translate(fontMetrics().ascent() + 1, at + 2);
                p.rotate(90);
                p.drawText(QPointF(0, 0), label);
                p.restore();
            }
        }
    }
}

FieldTree::FieldTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(u"fieldList"_s);
    setHeaderLabel(u"Campi delle sorgenti dati"_s);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QMimeData *FieldTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    if (items.isEmpty() || items.first()->data(0, Qt::UserRole).toString().isEmpty())
        return nullptr;
    auto *mime = new QMimeData; // the drag takes ownership
    mime->setText(items.first()->data(0, Qt::UserRole).toString());
    return mime;
}

} // namespace report
