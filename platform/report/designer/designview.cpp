/*
 * Shows the page being designed and passes what the user does on it to the designer, which does
 * the editing. Keys select, move or resize, Ctrl with the wheel zooms, and a text dragged from the
 * field tree is dropped onto the page through a queued call. Most key actions run inside the
 * designer's reported, so a failure goes to its sink and does not cross the event loop. The rulers
 * compute their ticks from the view's current transform, so they need a repaint after a scroll or
 * resize, which the view signals through onMoved.
 */
#include "platform/report/designer/designview.h"

#include "platform/report/designer/designer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace report {

namespace {

constexpr double K = Designer::kScale;

// Declared ahead because the constructor installs it, while its body needs the accessible class
// defined further down.
QAccessibleInterface *designViewFactory(const QString &className, QObject *object);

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
    setFocusPolicy(Qt::StrongFocus);
    // The static runs its initializer for the first view and not again: the factory is registered
    // for the whole process, not for one view.
    static const bool installed = [] {
        QAccessible::installFactory(designViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

namespace {

// The design page for a screen reader: named by what is selected on it.
class DesignViewAccessible final : public QAccessibleWidget
{
public:
    explicit DesignViewAccessible(DesignView *view) : QAccessibleWidget(view, QAccessible::Canvas)
    {}
    QString text(QAccessible::Text t) const override
    {
        // The cast holds because the factory creates this object for a DesignView and nothing
        // else.
        const auto *view = static_cast<DesignView *>(widget());
        switch (t) {
        case QAccessible::Name:
            return u"Pagina del tracciato"_s;
        case QAccessible::Description:
        case QAccessible::Value:
            return view->designer()->describeSelection();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *designViewFactory(const QString &className, QObject *object)
{
    // Qt asks the factories by class name, going up the base classes, so this name comes up for
    // other graphics views too. The dynamic_cast picks out the designer's, and a null answer
    // leaves the others to Qt's own handling.
    if (className != u"QGraphicsView")
        return nullptr;
    if (auto *view = dynamic_cast<DesignView *>(object))
        return new DesignViewAccessible(view);
    return nullptr;
}

} // namespace

void DesignView::selectionChanged()
{
    // The focus frame follows the selection, so the page is repainted even when no screen reader
    // is active. The description is built only for one that is, and announced twice, as
    // description and as value, because text() gives it for both.
    viewport()->update();
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent description(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
    QAccessibleValueChangeEvent value(this, m_designer->describeSelection());
    QAccessible::updateAccessibility(&value);
}

bool DesignView::event(QEvent *e)
{
    // Tab and Shift+Tab go through the items of the current band; past its last (or first)
    // item they leave the page as anywhere else.
    if (e->type() == QEvent::KeyPress) {
        // Tab is caught here because QWidget::event would use it to move the focus before
        // keyPressEvent saw it. Ctrl+Tab matches neither test and goes on to keyPressEvent.
        const auto *key = static_cast<QKeyEvent *>(e);
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool tab = key->key() == Qt::Key_Tab && mods == Qt::NoModifier;
        const bool backtab = key->key() == Qt::Key_Backtab
                             || (key->key() == Qt::Key_Tab && mods == Qt::ShiftModifier);
        if (tab || backtab) {
            // Stays false if the selection throws, since reported swallows the exception after
            // passing it to the sink; the focus then moves on and the user is not stuck on the
            // page.
            bool moved = false;
            m_designer->reported([&] { moved = m_designer->selectNextItem(tab); });
            if (moved) {
                e->accept();
                return true;
            }
            // Names QWidget's version on purpose: the one of QGraphicsView would first offer the
            // focus to items inside the scene.
            QWidget::focusNextPrevChild(tab);
            e->accept();
            return true;
        }
    }
    return QGraphicsView::event(e);
}

void DesignView::drawForeground(QPainter *painter, const QRectF &rect)
{
    QGraphicsView::drawForeground(painter, rect);
    if (!hasFocus())
        return;
    // Where the keys act: around the selection, or the page when nothing is selected.
    QRectF r;
    for (const QGraphicsItem *g : scene()->selectedItems())
        r |= g->sceneBoundingRect();
    if (r.isEmpty())
        return;
    painter->save();
    QPen pen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Three screen pixels expressed in scene units: at a scale of 0.5 the frame grows by 6 units.
    // The lower bound of 0.01 prevents a division by zero. The cosmetic pen likewise keeps its 2
    // pixels at every zoom.
    const double grow = 3 / std::max(0.01, transform().m11());
    painter->drawRect(r.adjusted(-grow, -grow, grow, grow));
    painter->restore();
}

void DesignView::focusInEvent(QFocusEvent *e)
{
    QGraphicsView::focusInEvent(e);
    // The dashed frame is drawn only with the focus, so gaining or losing it needs a repaint of
    // the viewport, where the view paints.
    viewport()->update();
}

void DesignView::focusOutEvent(QFocusEvent *e)
{
    QGraphicsView::focusOutEvent(e);
    viewport()->update();
}

void DesignView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    // Called after the base class has scrolled, so that a listener mapping through
    // viewportTransform gets the new position. The hook may be unset.
    if (onMoved)
        onMoved();
}

void DesignView::resizeEvent(QResizeEvent *e)
{
    QGraphicsView::resizeEvent(e);
    // The designer goes before the hook because it may change the zoom to follow the window, and
    // the listener should see the final scale.
    m_designer->viewResized();
    if (onMoved)
        onMoved();
}

void DesignView::keyPressEvent(QKeyEvent *e)
{
    // The keypad flag is dropped because it can come with the arrows, on macOS for instance, and
    // would make the exact comparisons below fail.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    // Ctrl+Tab and F6 go through the bands, Ctrl+A selects every item.
    const bool ctrlTab =
        (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (mods & Qt::ControlModifier);
    if (ctrlTab || (e->key() == Qt::Key_F6 && (mods & ~Qt::ShiftModifier) == Qt::NoModifier)) {
        const bool back = e->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        m_designer->reported([&] { m_designer->selectNextBand(!back); });
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_A && mods == Qt::ControlModifier) {
        m_designer->reported([&] { m_designer->selectAllItems(); });
        e->accept();
        return;
    }
    // The grid's step, or the fine step with Ctrl; Shift resizes.
    const bool fine = mods & Qt::ControlModifier;
    const double step = fine ? layoutedit::kFineStep : Designer::kGrid;
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    default:
        break;
    }
    // Ctrl has already chosen the step, so it is set aside and combines with Shift:
    // Ctrl+Shift+Right widens by the fine step and Shift+Left narrows by the grid's. With Alt, or
    // with no items selected, the arrows go to the base class.
    const Qt::KeyboardModifiers rest = mods & ~Qt::ControlModifier;
    if ((dx != 0 || dy != 0) && (rest == Qt::NoModifier || rest == Qt::ShiftModifier)
        && !m_designer->selectedItems().empty()) {
        m_designer->reported([&] {
            if (rest == Qt::ShiftModifier)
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
        // The factors are reciprocal, so one notch in and one out lead back: 1 × 1.25 × 0.8 = 1. A
        // purely horizontal turn has delta 0 and does not zoom, but it is still accepted so that
        // the page does not scroll.
        if (delta != 0)
            m_designer->chooseZoom(m_designer->zoom() * (delta > 0 ? 1.25 : 0.8));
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
    // Accepted here as well as on entry: the base version would ask the scene's items, and the
    // drop would depend on what lies under the pointer.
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
    // Text and position are copied because the event ends with this handler. The queued call lets
    // the drag finish before the edit rebuilds the scene, and having the designer as context drops
    // the call if it is destroyed first.
    QMetaObject::invokeMethod(
        m_designer, [d = m_designer, text, at] { d->dropField(text, at); }, Qt::QueuedConnection);
}

Ruler::Ruler(Qt::Orientation orientation, QGraphicsView *view, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_view(view)
{
    setObjectName(orientation == Qt::Horizontal ? u"rulerHorizontal"_s : u"rulerVertical"_s);
    // Derived from the font so that a number fits across the strip; the vertical ruler turns its
    // numbers by 90 degrees and needs the same thickness.
    const int thickness = fontMetrics().height() + 8;
    if (orientation == Qt::Horizontal)
        setFixedHeight(thickness);
    else
        setFixedWidth(thickness);
    setToolTip(u"Millimetri dal margine del foglio"_s);
}

double Ruler::pixelOf(double mm) const
{
    // Ruler zero is where the content begins, one margin in from the sheet's edge. With a margin
    // of 10, mm 5 lies at (10 + 5) × 4 = 60 scene pixels; without an extent the margin counts as
    // 0.
    const double from = extent ? extent().first : 0;
    const double at = (from + mm) * K;
    const QPointF scene = m_orientation == Qt::Horizontal ? QPointF(at, 0) : QPointF(0, at);
    const QPointF inViewport = m_view->viewportTransform().map(scene);
    // Ruler and viewport are separate widgets, so the viewport's origin is taken through global
    // coordinates to find its offset within the ruler.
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
    // Screen pixels per millimetre at the current zoom. It is a divisor further down, so zero or
    // less ends the painting here.
    const double perMm = pixelOf(1) - pixelOf(0);
    if (perMm <= 0)
        return;
    // The margins, shaded: the content begins at 0.
    if (extent) {
        const auto [margin, content] = extent();
        const QColor shade = palette().color(QPalette::Mid);
        const auto band = [&](double from, double to) {
            const double a = pixelOf(from), b = pixelOf(to);
            if (horizontal)
                p.fillRect(QRectF(a, 0, b - a, thickness), shade);
            else
                p.fillRect(QRectF(0, a, thickness, b - a), shade);
        };
        // The same margin lies at both ends: with a margin of 10 and a content of 190, the shading
        // covers -10 to 0 and 190 to 200.
        band(-margin, 0);
        band(content, content + margin);
    }
    // Labels far enough apart to be read.
    const int labelWidth = fontMetrics().horizontalAdvance(u"0000"_s);
    int labelStep = 1000;
    // Takes the smallest step whose labels do not touch. With labels 28 pixels wide, 4 pixels per
    // mm give 10 (40 pixels), while 1 pixel per mm gives 50; if none is wide enough, 1000 stays.
    for (int step : {10, 20, 50, 100, 200, 500})
        if (step * perMm >= labelWidth) {
            labelStep = step;
            break;
        }
    // The millimetres visible at the ruler's two ends, plus one each side against rounding. With
    // zero at pixel 100, 4 pixels per mm and a length of 500, this runs from -26 to 101.
    const int first = int(std::floor(-pixelOf(0) / perMm)) - 1;
    const int last = int(std::ceil((length - pixelOf(0)) / perMm)) + 1;
    p.setPen(palette().color(QPalette::WindowText));
    std::vector<int> labelled;
    // The fixed limits bound the number of ticks drawn when the view is far zoomed out.
    for (int mm = std::max(first, -2000); mm <= std::min(last, 4000); ++mm) {
        const double at = pixelOf(mm);
        int tick = 0;
        // Ticks thin out with the scale: at 4 pixels per mm each millimetre has one, at 1 only the
        // multiples of 5 and the labelled ones, at 0.5 only the labelled ones.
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
        if (mm % labelStep == 0)
            labelled.push_back(mm);
    }
    // The numbers over the ticks, on a clear ground: no tick runs through a digit.
    const QFontMetrics fm = fontMetrics();
    for (int mm : labelled) {
        const double at = pixelOf(mm);
        const QString label = QString::number(mm);
        const int w = fm.horizontalAdvance(label);
        if (horizontal) {
            p.fillRect(QRectF(at + 1, 1, w + 2, fm.height()), palette().window());
            p.drawText(QPointF(at + 2, fm.ascent() + 1), label);
        } else {
            p.fillRect(QRectF(1, at + 1, fm.height(), w + 2), palette().window());
            p.save();
            // After the clockwise turn the text runs downwards and its descenders point left, so
            // the baseline stands one descent in from the cleared strip's left edge.
            p.translate(fm.descent() + 1, at + 2);
            p.rotate(90);
            p.drawText(QPointF(0, 0), label);
            p.restore();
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
    // A null result keeps the drag from starting, so an entry without text under Qt::UserRole
    // cannot be dragged. Only the first item's text is carried, and it is what dropEvent later
    // reads.
    if (items.isEmpty() || items.first()->data(0, Qt::UserRole).toString().isEmpty())
        return nullptr;
    auto *mime = new QMimeData; // the drag takes ownership
    mime->setText(items.first()->data(0, Qt::UserRole).toString());
    return mime;
}

} // namespace report
