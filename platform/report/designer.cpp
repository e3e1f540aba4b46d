/*
 * Lets the user edit a report layout on a drawn page, with undo. An edit copies the document,
 * changes the copy and passes it to apply(), which pushes a SnapshotCommand; the push runs redo(),
 * which stores the copy through setDocumentState() and rebuilds the scene. Graphics therefore live
 * only until the next change, and mouse gestures reach commitSceneGeometry() by a queued call. New
 * and opened reports bypass this path and clear the undo stack. The document is in millimetres,
 * the scene in millimetres times K.
 */
#include "platform/report/designer.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expression.h"
#include "platform/report/frfformat.h"
#include "platform/report/pagebuilder.h"
#include "platform/report/previewwindow.h"

#include <QAction>
#include <QBoxLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTextCursor>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

#include <cmath>
#include <optional>
#include <functional>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// Scene units per millimetre: lengths are multiplied by it on the way into the scene and divided
// by it on the way back into the document.
constexpr double K = Designer::kScale;
constexpr double kBandGap = 1.5; // millimetres between bands on the design page
// One number serves as the side of the drawn handle, the reach of the corner test and the margin
// around an element's bounding rectangle, so the handle stays inside the area that is repainted.
constexpr double kHandle = 7;    // scene pixels

QColor bandColor(BandType type)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a
    // band type is added; the return below serves only values outside the enum.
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

// Runs a slot body, showing what it threw instead of letting it cross the event loop.
template<typename F>
void guarded(QWidget *parent, F &&body)
{
    // An Abort ends the action without a message, an Error shows its own text, and another
    // standard exception shows a generic one. An exception of some other type still passes
    // through. After a failure the caller simply goes on, so a body that must report success sets
    // a variable, as askToSave() does.
    try {
        body();
    } catch (const core::Error &e) {
        QMessageBox::warning(parent, u"Progettazione del tracciato"_s, e.text());
    } catch (const core::Abort &) {
    } catch (const std::exception &e) {
        QMessageBox::warning(parent, u"Progettazione del tracciato"_s,
                             u"   Errore imprevisto: %1   "_s.arg(QString::fromLocal8Bit(e.what())));
    }
}

} // namespace

// One undoable change: the document before and after it.
class SnapshotCommand final : public QUndoCommand
{
public:
    // The key doubles as the command's id. QUndoStack offers two commands for merging only when
    // their ids are equal and not -1, so the key decides which edits may become one undo step.
    SnapshotCommand(Designer *designer, ReportDocument before, ReportDocument after,
                    const QString &text, int key)
        : QUndoCommand(text), m_designer(designer), m_before(std::move(before)),
          m_after(std::move(after)), m_key(key)
    {}

    // QUndoStack::push() calls this at once, so it is also how an edit takes effect the first
    // time, not only how it is repeated after an undo.
    void redo() override { m_designer->setDocumentState(m_after); }
    void undo() override { m_designer->setDocumentState(m_before); }
    int id() const override { return m_key; }
    bool mergeWith(const QUndoCommand *other) override
    {
        // The stack compares the ids before it calls this, so the other command is a
        // SnapshotCommand too. The first "before" is kept and only "after" moves on: typing "a",
        // "ab", "abc" into an empty text leaves one step that goes back from "abc" to the empty
        // text.
        const auto *o = static_cast<const SnapshotCommand *>(other);
        if (o->m_key != m_key)
            return false;
        m_after = o->m_after;
        return true;
    }

private:
    Designer *m_designer;
    ReportDocument m_before;
    ReportDocument m_after;
    int m_key;
};

// A band's body on the design page; its bottom edge drags its height.
class BandGraphic final : public QGraphicsRectItem
{
public:
    BandGraphic(Designer *designer, int index, const Band &band, QSizeF sizePx)
        : m_designer(designer), m_index(index), m_type(band.type)
    {
        // The rectangle starts at the item's own origin and rebuildScene() places it with
        // setPos(), so the height of rect() divided by K is the band's height in millimetres. The
        // band can be selected but not moved: its place follows from its index.
        setRect(QRectF(QPointF(0, 0), sizePx));
        setFlag(ItemIsSelectable);
        setAcceptHoverEvents(true);
        setBrush(bandColor(band.type));
        // A pen of width 0 is cosmetic in Qt: it draws one pixel at any zoom and adds nothing to
        // the bounding rectangle.
        setPen(QPen(QColor(0x90, 0x90, 0x90), 0, Qt::DashLine));
    }

    int index() const { return m_index; }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        p->fillRect(rect(), brush());
        // The dots start at the band's corner, and element positions are snapped relative to that
        // same corner, so a dot is a place where a dragged element's top left can land.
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

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *e) override
    {
        setCursor(nearBottom(e->pos()) ? Qt::SizeVerCursor : Qt::ArrowCursor);
    }

    void mousePressEvent(QGraphicsSceneMouseEvent *e) override
    {
        // The base class still gets the press, so grabbing the bottom edge also selects the band.
        m_resizing = e->button() == Qt::LeftButton && nearBottom(e->pos());
        QGraphicsRectItem::mousePressEvent(e);
    }

    void mouseMoveEvent(QGraphicsSceneMouseEvent *e) override
    {
        if (!m_resizing)
            return;
        QRectF r = rect();
        // Only the drawing changes while the mouse moves; the document gets the new height after
        // the release. Dragging above the top edge stops at a height of 0.
        r.setHeight(std::max(0.0, e->pos().y()));
        prepareGeometryChange();
        setRect(r);
    }

    void mouseReleaseEvent(QGraphicsSceneMouseEvent *e) override
    {
        QGraphicsRectItem::mouseReleaseEvent(e);
        // Queued, because committing can clear the scene and delete this graphic, which must not
        // happen while its own event handler is still running. The exchange resets the flag in the
        // same step, so a plain click commits nothing.
        if (std::exchange(m_resizing, false))
            QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
    }

private:
    // Measured in item coordinates, so the reach of 4 units covers more screen pixels as the zoom
    // grows.
    bool nearBottom(QPointF pos) const { return std::abs(pos.y() - rect().height()) <= 4; }

    Designer *m_designer;
    int m_index;
    BandType m_type;
    bool m_resizing = false;
};

// An item on its band; dragged to move, its bottom-right corner drags its size.
class ElementGraphic final : public QGraphicsRectItem
{
public:
    ElementGraphic(Designer *designer, Designer::ItemRef ref, const Item &item, QGraphicsItem *band)
        : QGraphicsRectItem(band), m_designer(designer), m_ref(ref), m_item(item)
    {
        // The band's graphic is the parent, so the position is relative to the band's corner, just
        // as the item's geometry is, and deleting the band's graphic deletes this one with it.
        setPos(item.geometry.topLeft() * K);
        setRect(QRectF(QPointF(0, 0), item.geometry.size() * K));
        setFlags(ItemIsSelectable | ItemIsMovable);
        setAcceptHoverEvents(true);
        // The picture is decoded once here and not at each repaint. Unreadable data leaves a null
        // image, for which paint() draws a caption instead.
        if (item.type == ItemType::Picture && !item.imageData.isEmpty())
            m_image = QImage::fromData(item.imageData);
    }

    Designer::ItemRef ref() const { return m_ref; }

    QRectF boundingRect() const override
    {
        // The selection outline lies 1 unit outside the rectangle and the handle half its side, so
        // the bounds are widened; drawing beyond them would leave traces when the element moves.
        // Normalizing keeps the margins on the outside even for a negative width or height.
        return rect().normalized().adjusted(-kHandle, -kHandle, kHandle, kHandle);
    }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const QRectF r = rect();
        switch (m_item.type) {
        case ItemType::Text: {
            if (m_item.background.isValid())
                p->fillRect(r, m_item.background);
            QFont font = itemFont(m_item);
            // Points become millimetres (25.4 / 72 each) and then scene units: 72 pt is 25.4 mm,
            // hence 25.4 times K. The text thus scales with the page. The floor of 1 is needed
            // because QFont does not accept a pixel size of 0.
            font.setPixelSize(std::max(1, int(std::lround(m_item.fontSize * 25.4 / 72 * K))));
            p->setFont(font);
            p->setPen(m_item.textColor);
            p->save();
            // Text longer than its box is cut at the edge. The clip is dropped again before the
            // outline and the frame, whose lines lie on that edge and would lose their outer half.
            p->setClipRect(r);
            p->drawText(r, int(m_item.alignment) | (m_item.wordWrap ? Qt::TextWordWrap : 0),
                        m_item.text);
            p->restore();
            // Without a frame the box would have no visible limit, so a dotted guide marks it.
            if (!m_item.frame) {
                p->setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
                p->drawRect(r);
            }
            break;
        }
        case ItemType::Line:
            // A line is the diagonal of its rectangle, from top left to bottom right; a height of
            // 0 gives a horizontal one. The minimum of 1 unit keeps hairlines visible on the
            // design page.
            p->setPen(QPen(m_item.lineColor, std::max(1.0, m_item.lineWidth * K)));
            p->drawLine(r.topLeft(), r.bottomRight());
            break;
        case ItemType::Rect:
            if (m_item.background.isValid())
                p->fillRect(r, m_item.background);
            // A rectangle whose line width is 0 would show nothing but its fill, so it gets the
            // dotted guide as well.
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
        // The frame is a set of side bits, tested one by one, and is drawn for an item of any
        // type, after its content, so that a fill or a picture does not cover it.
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
            // The handle is centred on the corner, so half of it lies outside the rectangle;
            // nearCorner() measures from the same point.
            p->fillRect(QRectF(r.bottomRight() - QPointF(kHandle / 2, kHandle / 2),
                               QSizeF(kHandle, kHandle)),
                        QColor(0x1f, 0x4e, 0x79));
        }
    }

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *e) override
    {
        setCursor(nearCorner(e->pos()) ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
    }

    void mousePressEvent(QGraphicsSceneMouseEvent *e) override
    {
        // Resizing starts only on an element that was already selected, because only then is its
        // handle drawn. The base class is left out in that case, or it would begin a move of the
        // selection at the same time.
        m_resizing = e->button() == Qt::LeftButton && isSelected() && nearCorner(e->pos());
        if (!m_resizing)
            QGraphicsRectItem::mousePressEvent(e);
    }

    void mouseMoveEvent(QGraphicsSceneMouseEvent *e) override
    {
        if (!m_resizing) {
            QGraphicsRectItem::mouseMoveEvent(e);
            // This only notes that a move may have taken place. The base class moves the other
            // selected elements along with this one, so commitSceneGeometry() compares each
            // graphic with its item to find what really changed.
            m_moved = true;
            return;
        }
        prepareGeometryChange();
        // The top left stays where it is and the size follows the mouse, stopping at 0, so an
        // element cannot be turned inside out by dragging past its corner.
        setRect(QRectF(QPointF(0, 0), QSizeF(std::max(0.0, e->pos().x()),
                                              std::max(0.0, e->pos().y()))));
    }

    void mouseReleaseEvent(QGraphicsSceneMouseEvent *e) override
    {
        QGraphicsRectItem::mouseReleaseEvent(e);
        // A single | on purpose: both exchanges must run so that both flags are cleared. With || a
        // true first flag would skip the second, and a stale m_moved would trigger a commit at a
        // later click.
        if (std::exchange(m_resizing, false) | std::exchange(m_moved, false))
            QMetaObject::invokeMethod(m_designer, &Designer::commitSceneGeometry, Qt::QueuedConnection);
    }

private:
    bool nearCorner(QPointF pos) const
    {
        return QLineF(pos, rect().bottomRight()).length() <= kHandle;
    }

    Designer *m_designer;
    Designer::ItemRef m_ref;
    Item m_item;
    QImage m_image;
    bool m_resizing = false;
    bool m_moved = false;
};

// The design page; takes fields dropped from the field list.
class DesignView final : public QGraphicsView
{
public:
    DesignView(Designer *designer, QGraphicsScene *scene, QWidget *parent)
        : QGraphicsView(scene, parent), m_designer(designer)
    {
        setObjectName(u"designView"_s);
        setAcceptDrops(true);
        // A press on empty ground draws a selection rectangle; a press on a graphic goes to that
        // graphic.
        setDragMode(QGraphicsView::RubberBandDrag);
        setRenderHint(QPainter::Antialiasing);
        setRenderHint(QPainter::TextAntialiasing);
        setBackgroundBrush(QColor(0x80, 0x80, 0x80));
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Zooming with the wheel keeps the point under the mouse in place.
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    }

    // Called when what the view shows moved: scrolled, resized, zoomed.
    std::function<void()> onMoved;

protected:
    void scrollContentsBy(int dx, int dy) override
    {
        // The base class goes first, so that the viewport transform is already the new one when
        // the rulers read it from the callback.
        QGraphicsView::scrollContentsBy(dx, dy);
        // The callback is empty until the designer has built its rulers, and again while the
        // designer is being destroyed.
        if (onMoved)
            onMoved();
    }

    void resizeEvent(QResizeEvent *e) override
    {
        QGraphicsView::resizeEvent(e);
        if (onMoved)
            onMoved();
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        double dx = 0, dy = 0;
        switch (e->key()) {
        case Qt::Key_Left: dx = -Designer::kGrid; break;
        case Qt::Key_Right: dx = Designer::kGrid; break;
        case Qt::Key_Up: dy = -Designer::kGrid; break;
        case Qt::Key_Down: dy = Designer::kGrid; break;
        default: break;
        }
        // Arrow keys can carry the keypad modifier, on the keypad and on some platforms in
        // general, so it is ignored. With Ctrl or Alt held, or with no element selected, the key
        // goes to the base class, which scrolls.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if ((dx != 0 || dy != 0) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)
            && !m_designer->selectedItems().empty()) {
            guarded(this, [&] {
                // Plain arrows move by one grid step. With Shift the same signed step changes the
                // size instead: Left makes the selection narrower, Down makes it taller.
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

    void wheelEvent(QWheelEvent *e) override
    {
        if (e->modifiers() & Qt::ControlModifier) {
            const int delta = e->angleDelta().y();
            // The two factors are reciprocal (1.25 times 0.8 is 1), so one notch in and one notch
            // out return to the same zoom, as long as setZoom() has not clamped it. A purely
            // horizontal wheel movement has a delta of 0 and is ignored.
            if (delta != 0)
                m_designer->setZoom(m_designer->zoom() * (delta > 0 ? 1.25 : 0.8));
            e->accept();
            return;
        }
        QGraphicsView::wheelEvent(e);
    }

    void dragEnterEvent(QDragEnterEvent *e) override
    {
        if (e->mimeData()->hasText())
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *e) override
    {
        if (e->mimeData()->hasText())
            e->acceptProposedAction();
    }
    void dropEvent(QDropEvent *e) override
    {
        if (!e->mimeData()->hasText())
            return;
        e->acceptProposedAction();
        const QString text = e->mimeData()->text();
        // The drop position is in viewport pixels; scene coordinates stay valid if the view
        // scrolls before the queued call runs.
        const QPointF at = mapToScene(e->position().toPoint());
        // Queued, so that the drop is finished before the scene is rebuilt or a message box opens.
        // The text and the point are captured by value because the event is gone by then, and with
        // the designer as context the call is dropped if the designer no longer exists.
        QMetaObject::invokeMethod(
            m_designer, [d = m_designer, text, at] { d->dropField(text, at); }, Qt::QueuedConnection);
    }

private:
    Designer *m_designer;
};

// A ruler in millimetres along the top or the left of the design view, measured from the
// sheet's top-left corner.
class Ruler final : public QWidget
{
public:
    Ruler(Qt::Orientation orientation, QGraphicsView *view, QWidget *parent)
        : QWidget(parent), m_orientation(orientation), m_view(view)
    {
        setObjectName(orientation == Qt::Horizontal ? u"rulerHorizontal"_s : u"rulerVertical"_s);
        // The thickness follows the font: the labels take the outer part and the ticks grow from
        // the inner edge, next to the view.
        const int thickness = fontMetrics().height() + 8;
        if (orientation == Qt::Horizontal)
            setFixedHeight(thickness);
        else
            setFixedWidth(thickness);
        setToolTip(u"Millimetri dal bordo del foglio"_s);
    }

    // Where on this ruler a length along it from the sheet's corner falls, in pixels.
    double pixelOf(double mm) const
    {
        const QPointF scene = m_orientation == Qt::Horizontal ? QPointF(mm * K, 0)
                                                              : QPointF(0, mm * K);
        // The viewport's transform already contains both zoom and scrolling, so the ruler keeps no
        // state of its own and only has to be repainted when onMoved is called.
        const QPointF inViewport = m_view->viewportTransform().map(scene);
        // The ruler and the viewport have different parents, so the offset between them is taken
        // through global coordinates.
        const QPoint global = m_view->viewport()->mapToGlobal(QPoint(0, 0));
        const QPoint local = mapFromGlobal(global);
        return m_orientation == Qt::Horizontal ? local.x() + inViewport.x()
                                               : local.y() + inViewport.y();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.setPen(palette().color(QPalette::Mid));
        const bool horizontal = m_orientation == Qt::Horizontal;
        const int thickness = horizontal ? height() : width();
        const int length = horizontal ? width() : height();
        // Pixels per millimetre come from two mapped points, which takes in the zoom and the
        // screen's resolution. The check below protects the divisions that follow.
        const double perMm = pixelOf(1) - pixelOf(0);
        if (perMm <= 0)
            return;
        // Labels far enough apart to be read.
        const int labelWidth = fontMetrics().horizontalAdvance(u"0000"_s);
        int labelStep = 1000;
        // Takes the smallest step whose labels do not touch. With a label width of 28 pixels, 3.78
        // pixels per millimetre give a step of 10 (37.8 pixels); at 0.95 the steps 10 and 20 are
        // too narrow (9.5 and 19 pixels) and 50 is taken.
        for (int step : {10, 20, 50, 100, 200, 500})
            if (step * perMm >= labelWidth) {
                labelStep = step;
                break;
            }
        // The visible range in millimetres, one more at each end so that partly visible labels are
        // drawn too. With the sheet's corner at pixel 100, 4 pixels per millimetre and a length of
        // 800 pixels, it runs from -26 to 176.
        const int first = int(std::floor(-pixelOf(0) / perMm)) - 1;
        const int last = int(std::ceil((length - pixelOf(0)) / perMm)) + 1;
        p.setPen(palette().color(QPalette::WindowText));
        // The fixed limits bound the loop however far out the view is zoomed or scrolled.
        for (int mm = std::max(first, -2000); mm <= std::min(last, 4000); ++mm) {
            const double at = pixelOf(mm);
            int tick = 0;
            // Three lengths of tick: half the thickness at a label, a quarter at 5 mm and an
            // eighth at 1 mm. The last two are left out when their ticks would be less than 4 or 3
            // pixels apart.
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
                    // The origin moves to the tick and turns clockwise, so the label reads
                    // downwards along the vertical ruler.
                    p.translate(fontMetrics().ascent() + 1, at + 2);
                    p.rotate(90);
                    p.drawText(QPointF(0, 0), label);
                    p.restore();
                }
            }
        }
    }

private:
    Qt::Orientation m_orientation;
    QGraphicsView *m_view;
};

// The data sources and their fields; a field drags as its reference, "[Anagrafica.Campo]".
class FieldTree final : public QTreeWidget
{
public:
    explicit FieldTree(QWidget *parent) : QTreeWidget(parent)
    {
        setObjectName(u"fieldList"_s);
        setHeaderLabel(u"Campi delle sorgenti dati"_s);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
    }

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        // Only fields carry a reference in their user data. The rows that name a source have none,
        // and with null instead of mime data the view starts no drag.
        if (items.isEmpty() || items.first()->data(0, Qt::UserRole).toString().isEmpty())
            return nullptr;
        auto *mime = new QMimeData; // the drag takes ownership
        mime->setText(items.first()->data(0, Qt::UserRole).toString());
        return mime;
    }
};

// Builds an expression from the data sources' fields, the functions and the variables, and
// says whether it reads; what it gives back is the expression as typed.
class ExpressionHelper final : public QDialog
{
public:
    ExpressionHelper(const DataSourceRegistry *registry, const QString &start, QWidget *parent)
        : QDialog(parent), m_registry(registry)
    {
        setObjectName(u"expressionHelper"_s);
        setWindowTitle(u"Componi un'espressione"_s);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(u"&Espressione:"_s));
        m_edit = new QPlainTextEdit(start);
        m_edit->setObjectName(u"expressionText"_s);
        m_edit->setMaximumHeight(70);
        layout->addWidget(m_edit);
        m_status = new QLabel;
        m_status->setObjectName(u"expressionStatus"_s);
        m_status->setWordWrap(true);
        layout->addWidget(m_status);

        auto *lists = new QHBoxLayout;
        m_fields = new QTreeWidget;
        m_fields->setObjectName(u"helperFields"_s);
        m_fields->setHeaderLabel(u"Campi"_s);
        // The registry may be null; the helper then offers just the functions and the variables.
        if (registry) {
            const QStringList names = registry->names();
            const std::vector<DataSource *> sources = registry->sources();
            // names() and sources() walk the same list in the same order, so one index serves
            // both. The first source is opened so that its fields can be seen at once.
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto *top = new QTreeWidgetItem(m_fields, {names.at(qsizetype(i))});
                for (const QString &f : sources[i]->fieldNames()) {
                    auto *leaf = new QTreeWidgetItem(top, {f});
                    leaf->setData(0, Qt::UserRole, u"[%1.%2]"_s.arg(sources[i]->name(), f));
                }
                top->setExpanded(i == 0);
            }
        }
        m_functions = new QTreeWidget;
        m_functions->setObjectName(u"helperFunctions"_s);
        m_functions->setHeaderLabel(u"Funzioni e variabili"_s);
        m_functions->setRootIsDecorated(true);
        auto *functions = new QTreeWidgetItem(m_functions, {u"Funzioni"_s});
        auto *totals = new QTreeWidgetItem(m_functions, {u"Totali"_s});
        auto *variables = new QTreeWidgetItem(m_functions, {u"Variabili"_s});
        for (const HelperEntry &e : helperEntries()) {
            auto *item = new QTreeWidgetItem(e.group == 0 ? functions : e.group == 1 ? totals
                                                                                   : variables,
                                             {e.shown});
            // The first user role holds the text to insert, the second the help line. The three
            // headings have neither, so a double click on them inserts nothing.
            item->setData(0, Qt::UserRole, e.insert);
            item->setData(0, Qt::UserRole + 1, e.help);
            item->setToolTip(0, e.help);
        }
        m_functions->expandAll();
        lists->addWidget(m_fields);
        lists->addWidget(m_functions);
        layout->addLayout(lists, 1);
        m_help = new QLabel(u"Doppio clic su un campo o una funzione per inserirlo."_s);
        m_help->setObjectName(u"helperHelp"_s);
        m_help->setWordWrap(true);
        // Room for two lines from the start, so that the lists do not jump as help texts of
        // different length come and go.
        m_help->setMinimumHeight(fontMetrics().lineSpacing() * 2 + 4);
        layout->addWidget(m_help);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_s);
        buttons->button(QDialogButtonBox::Cancel)->setText(u"Annulla"_s);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        for (QTreeWidget *tree : {m_fields, m_functions}) {
            connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
                insert(item->data(0, Qt::UserRole).toString());
            });
            connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
                // Fields have no help of their own; selecting one leaves the previous line
                // standing.
                if (item && !item->data(0, Qt::UserRole + 1).toString().isEmpty())
                    m_help->setText(item->data(0, Qt::UserRole + 1).toString());
            });
        }
        // Connected only after the start text is in place, so the first verdict comes from the
        // direct call to check() below.
        connect(m_edit, &QPlainTextEdit::textChanged, this, &ExpressionHelper::check);
        resize(640, 480);
        check();
    }

    QString expression() const { return m_edit->toPlainText(); }

    // Inserts at the cursor; a function's parentheses take the cursor.
    void insert(const QString &text)
    {
        if (text.isEmpty())
            return;
        QTextCursor cursor = m_edit->textCursor();
        cursor.insertText(text);
        // Selects what stands between the parentheses, ready to be typed over. For "SOMMA(valore)"
        // the size is 13 and the parenthesis at 5: from the end the cursor goes 7 left, then
        // selects 6 to the right, which is "valore". "CONTEGGIO()" has nothing inside (11 - 9 is
        // 2), so the cursor stays after it.
        const qsizetype open = text.indexOf(u'(');
        if (open >= 0 && text.endsWith(u')') && text.size() - open > 2) {
            cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor,
                                int(text.size() - open - 1));
            cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor,
                                int(text.size() - open - 2));
        }
        m_edit->setTextCursor(cursor);
        m_edit->setFocus();
    }

    struct HelperEntry
    {
        int group; // 0 functions, 1 totals, 2 variables
        QString shown;
        QString insert;
        QString help;
    };

    // What the language offers, with a line of help each; every entry's insert text reads.
    static const std::vector<HelperEntry> &helperEntries()
    {
        // The list is built once, at the first call. The group number picks the heading, and
        // within a heading the entries appear in the order given here.
        static const std::vector<HelperEntry> entries = {
            {0, u"SE(condizione; sì; no)"_s, u"SE(condizione; 'sì'; 'no')"_s,
             u"Il secondo valore se la condizione è vera, altrimenti il terzo: "
             "SE(VUOTO(Anagrafica.Fax); '-'; Anagrafica.Fax)"_s},
            {0, u"FORMATODATA(data; formato)"_s, u"FORMATODATA(OGGI; 'd MMMM yyyy')"_s,
             u"Una data scritta in italiano: 'dd/MM/yyyy' dà 05/03/2026, 'dddd d MMMM yyyy' "
             "giovedì 5 marzo 2026"_s},
            {0, u"MAIUSCOLO(testo)"_s, u"MAIUSCOLO(testo)"_s,
             u"Il testo in lettere maiuscole: MAIUSCOLO(Anagrafica.Citta)"_s},
            {0, u"MINUSCOLO(testo)"_s, u"MINUSCOLO(testo)"_s, u"Il testo in lettere minuscole"_s},
            {0, u"VUOTO(valore)"_s, u"VUOTO(valore)"_s,
             u"Vero se il valore è vuoto: not VUOTO(Anagrafica.Email) stampa solo chi ha l'e-mail"_s},
            {1, u"CONTEGGIO()"_s, u"CONTEGGIO()"_s,
             u"Quante schede sono state stampate: nel piede di gruppo quelle del gruppo, nel "
             "riepilogo tutte; CONTEGGIO(campo) conta quelle con il campo non vuoto"_s},
            {1, u"SOMMA(valore)"_s, u"SOMMA(valore)"_s,
             u"La somma dei valori delle schede stampate (del gruppo, nel piede di gruppo)"_s},
            {1, u"MINIMO(valore)"_s, u"MINIMO(valore)"_s,
             u"Il valore più piccolo tra le schede stampate: numeri, date o testi"_s},
            {1, u"MASSIMO(valore)"_s, u"MASSIMO(valore)"_s,
             u"Il valore più grande tra le schede stampate"_s},
            {1, u"MEDIA(valore)"_s, u"MEDIA(valore)"_s,
             u"La media dei valori numerici delle schede stampate"_s},
            {2, u"PAGINA"_s, u"PAGINA"_s, u"Il numero della pagina"_s},
            {2, u"PAGINE"_s, u"PAGINE"_s, u"Quante pagine ha la stampa: Pagina [PAGINA] di [PAGINE]"_s},
            {2, u"OGGI"_s, u"OGGI"_s, u"La data di oggi"_s},
            {2, u"ORA"_s, u"ORA"_s, u"L'ora attuale, ore e minuti"_s},
            {2, u"RIGA"_s, u"RIGA"_s, u"Il numero progressivo della scheda nella stampa"_s},
        };
        return entries;
    }

private:
    void check()
    {
        Resolver resolver;
        resolver.registry = m_registry;
        QString source = expression().trimmed();
        // An empty text is no error: it gets no verdict, and the dialog can be accepted with it.
        if (source.isEmpty()) {
            m_status->setText(QString());
            return;
        }
        try {
            // The compiled expression is thrown away; all that counts is whether compiling throws,
            // and the error's own text becomes the verdict. This runs at each change of the text,
            // and the OK button does not depend on it.
            Expression::compile(source, resolver);
            m_status->setText(u"L'espressione è corretta."_s);
            m_status->setStyleSheet(u"color: #2e6b30"_s);
        } catch (const core::Error &e) {
            m_status->setText(e.text().trimmed());
            m_status->setStyleSheet(u"color: #a01010"_s);
        }
    }

    const DataSourceRegistry *m_registry;
    QPlainTextEdit *m_edit = nullptr;
    QLabel *m_status = nullptr;
    QTreeWidget *m_fields = nullptr;
    QTreeWidget *m_functions = nullptr;
    QLabel *m_help = nullptr;
};

// Millimetres to a thousandth, shown without trailing zeros: 37,125 mm stays 37,125 mm and
// 10 mm reads as "10 mm".
class MmSpinBox final : public QDoubleSpinBox
{
public:
    MmSpinBox()
    {
        setDecimals(3);
        setSingleStep(0.5);
        setSuffix(u" mm"_s);
        // Without keyboard tracking the value is reported when the entry is finished and not at
        // each key, so typing "12,5" does not first resize an item to 1 and then to 12 mm.
        setKeyboardTracking(false);
        setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    }

    QString textFromValue(double value) const override
    {
        QString text = locale().toString(value, 'f', decimals());
        text.remove(locale().groupSeparator());
        const QChar point = locale().decimalPoint().front();
        if (text.contains(point)) {
            // The zeros are cut only behind a decimal point, and the loop ends at the point
            // itself, so "100,000" becomes "100" and does not lose the zeros of the whole number.
            while (text.endsWith(u'0'))
                text.chop(1);
            if (text.endsWith(point))
                text.chop(1);
        }
        return text;
    }
};

// Edits the selected item, the selected band, or the page when nothing is selected.
class PropertyPanel final : public QStackedWidget
{
public:
    PropertyPanel(Designer *designer, const DataSourceRegistry *registry, QWidget *parent)
        : QStackedWidget(parent), m_d(designer), m_registry(registry)
    {
        setObjectName(u"propertyPanel"_s);
        // The order of these three calls fixes the page numbers that refresh() passes to
        // setCurrentIndex(): 0 for the page, 1 for the item, 2 for the band.
        buildPage();
        buildItem();
        buildBand(registry);
    }

    void refresh()
    {
        const QSignalBlocker block(this);
        // The blocker above silences only the panel's own signals. The editors inside it still
        // report each value set here, and this flag is what keeps onItem() and onBand() from
        // taking those reports for edits and pushing new undo steps.
        m_refreshing = true;
        const auto items = m_d->selectedItems();
        const ReportDocument &doc = m_d->document();
        // Items are asked for first because selectedBand() also answers with the band of a
        // selected item. With several items selected the panel shows, and changes, only the first
        // in layout order.
        if (!items.empty()) {
            m_ref = items.front();
            fillItem(doc.bands[m_ref.band].items[m_ref.item]);
            setCurrentIndex(1);
        } else if (m_d->selectedBand() >= 0) {
            m_band = m_d->selectedBand();
            fillBand(doc.bands[m_band]);
            setCurrentIndex(2);
        } else {
            const PageSetup &p = doc.page;
            const QLocale italian(QLocale::Italian, QLocale::Italy);
            m_pageInfo->setText(u"%1 %2\nMargini: %3, %4, %5, %6 mm"_s.arg(
                p.paper == Paper::A4       ? u"A4"_s
                : p.paper == Paper::Letter ? u"Letter"_s
                                           : u"%1 × %2 mm"_s.arg(italian.toString(p.customWidth),
                                                                 italian.toString(p.customHeight)),
                p.orientation == Orientation::Portrait ? u"verticale"_s : u"orizzontale"_s,
                QString::number(p.marginLeft), QString::number(p.marginTop),
                QString::number(p.marginRight), QString::number(p.marginBottom)));
            setCurrentIndex(0);
        }
        m_refreshing = false;
    }

    QPlainTextEdit *textEdit() const { return m_text; }

private:
    // The numbers go into the merge keys. Starting at 1 keeps each property in its own million,
    // and the band properties follow the item properties, so the keys of the two kinds cannot
    // meet.
    enum Prop { PGeometry = 1, PText, PFont, PStyle, PColor, PAlign, PFlags, PFrame, PFill,
                PLine, PPicture, PBandHeight, PBandSource, PBandCondition, PBandColumns,
                PBandGroup, PBandSort, PBandKeep, PBandFirstLabel };

    // Edits of the same property of the same item get the same key and merge into one undo step.
    // PText (2) on item 5 of band 3 gives 2006005. The keys are distinct as long as a band has
    // fewer than 2000 items and there are fewer than 500 bands.
    int key(Prop prop) const { return prop * 1000000 + m_ref.band * 2000 + m_ref.item; }
    int bandKey(Prop prop) const { return prop * 1000000 + m_band; }

    static QDoubleSpinBox *mmBox(double max = 2000)
    {
        auto *b = new MmSpinBox;
        b->setRange(0, max);
        return b;
    }

    // An editor with the expression helper's button beside it.
    QWidget *withHelper(QWidget *editor, const QString &name, std::function<void()> open)
    {
        // The caller adds the returned row to the form, not the editor, and must also hide this
        // row, since the form knows nothing of the editor inside it.
        auto *row = new QWidget;
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(editor, 1);
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setText(u"fx"_s);
        button->setToolTip(u"Componi un'espressione con i campi, le funzioni e le variabili"_s);
        l->addWidget(button, 0, Qt::AlignTop);
        QObject::connect(button, &QToolButton::clicked, this, [this, open = std::move(open)] {
            guarded(this, open);
        });
        return row;
    }

    // The helper's expression, or nothing when it was cancelled.
    std::optional<QString> askExpression(const QString &start)
    {
        ExpressionHelper helper(m_registry, start, this);
        if (helper.exec() != QDialog::Accepted)
            return std::nullopt;
        // An accepted empty text is not the same as a cancelled dialog: for a condition or a group
        // it clears the field.
        return helper.expression().trimmed();
    }

    QPushButton *colorButton(const QString &name)
    {
        auto *b = new QPushButton;
        b->setObjectName(name);
        b->setMinimumWidth(60);
        return b;
    }

    static void showColor(QPushButton *b, const QColor &c)
    {
        // An invalid QColor stands for no colour. On a valid one the label turns white or black,
        // whichever contrasts with the colour's lightness.
        b->setText(c.isValid() ? c.name() : u"nessuno"_s);
        b->setStyleSheet(c.isValid() ? u"background:%1; color:%2"_s.arg(
                                           c.name(), c.lightness() < 128 ? u"white"_s : u"black"_s)
                                     : QString());
    }

    void buildPage()
    {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->addWidget(new QLabel(u"<b>Pagina</b>"_s));
        m_pageInfo = new QLabel;
        l->addWidget(m_pageInfo);
        auto *setup = new QPushButton(u"Imposta pagina..."_s);
        l->addWidget(setup);
        l->addWidget(new QLabel(u"Selezionare una banda o un elemento\nper modificarne le proprietà."_s));
        l->addStretch();
        QObject::connect(setup, &QPushButton::clicked, this, [this] {
            guarded(this, [&] { m_d->pageSetupWithDialog(); });
        });
        m_setupButton = setup;
        addWidget(w);
    }

    // Applies a change to a copy of the shown item and sends the whole copy to changeItem().
    // Before this returns the scene has been rebuilt and refresh() has filled the editors again,
    // which is why m_refreshing must be checked first. A reference past the end of the document,
    // as can remain after a deletion, is ignored.
    template<typename F>
    void onItem(F &&change, Prop prop, const QString &what)
    {
        if (m_refreshing)
            return;
        const ReportDocument &doc = m_d->document();
        if (m_ref.band < 0 || m_ref.band >= int(doc.bands.size())
            || m_ref.item >= int(doc.bands[m_ref.band].items.size()))
            return;
        Item item = doc.bands[m_ref.band].items[m_ref.item];
        change(item);
        guarded(this, [&] { m_d->changeItem(m_ref, item, what, key(prop)); });
    }

    // The counterpart of onItem() for the band last shown, with the same steps and the same
    // protection against signals raised by refresh().
    template<typename F>
    void onBand(F &&change, Prop prop, const QString &what)
    {
        if (m_refreshing)
            return;
        const ReportDocument &doc = m_d->document();
        if (m_band < 0 || m_band >= int(doc.bands.size()))
            return;
        Band band = doc.bands[m_band];
        change(band);
        guarded(this, [&] { m_d->changeBand(m_band, band, what, bandKey(prop)); });
    }

    void buildItem()
    {
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *w = new QWidget;
        m_itemForm = new QFormLayout(w);
        m_itemTitle = new QLabel;
        m_itemForm->addRow(m_itemTitle);
        m_x = mmBox();
        // An item may start left of its band or above it, while mmBox() begins at 0; widths and
        // heights keep that lower limit.
        m_x->setMinimum(-2000);
        m_y = mmBox();
        m_y->setMinimum(-2000);
        m_w = mmBox();
        m_h = mmBox();
        m_x->setObjectName(u"propX"_s);
        m_y->setObjectName(u"propY"_s);
        m_w->setObjectName(u"propWidth"_s);
        m_h->setObjectName(u"propHeight"_s);
        m_itemForm->addRow(u"Sinistra"_s, m_x);
        m_itemForm->addRow(u"Alto"_s, m_y);
        m_itemForm->addRow(u"Larghezza"_s, m_w);
        m_itemForm->addRow(u"Altezza"_s, m_h);
        // Each box sets its own value only: the others keep the item's full precision.
        const std::pair<QDoubleSpinBox *, void (QRectF::*)(qreal)> geometry[] = {
            {m_x, &QRectF::moveLeft}, {m_y, &QRectF::moveTop},
            {m_w, &QRectF::setWidth}, {m_h, &QRectF::setHeight}};
        // The position uses moveLeft and moveTop, which keep the size; setLeft and setTop would
        // shift one edge and change the width or the height.
        for (const auto &[box, set] : geometry)
            QObject::connect(box, &QDoubleSpinBox::valueChanged, this, [this, set](double v) {
                onItem([&](Item &it) { (it.geometry.*set)(v); }, PGeometry,
                       u"Posizione e dimensioni"_s);
            });

        m_text = new QPlainTextEdit;
        m_text->setObjectName(u"propText"_s);
        m_text->setMaximumHeight(90);
        m_text->setToolTip(u"Testo; le espressioni tra parentesi quadre, per esempio "
                           "[Anagrafica.Cognome_Nome] o Pagina [PAGINA] di [PAGINE]"_s);
        m_textRow = withHelper(m_text, u"helperText"_s, [this] {
            // Into the text at the cursor, in brackets: the rest stays literal.
            if (const auto expression = askExpression(QString()); expression && !expression->isEmpty())
                m_text->textCursor().insertText(u"["_s + *expression + u"]"_s);
        });
        m_itemForm->addRow(u"Testo"_s, m_textRow);
        // This fires at each key, but the shared PText key lets the stack merge a run of typing in
        // one item into a single undo step.
        QObject::connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
            onItem([this](Item &it) { it.text = m_text->toPlainText(); }, PText, u"Testo"_s);
        });

        m_font = new QFontComboBox;
        m_fontSize = new QDoubleSpinBox;
        m_fontSize->setRange(1, 400);
        m_fontSize->setSuffix(u" pt"_s);
        m_fontSize->setKeyboardTracking(false);
        m_fontSize->setLocale(QLocale(QLocale::Italian, QLocale::Italy));
        m_itemForm->addRow(u"Carattere"_s, m_font);
        m_itemForm->addRow(u"Dimensione"_s, m_fontSize);
        QObject::connect(m_font, &QFontComboBox::currentFontChanged, this, [this] {
            onItem([this](Item &it) { it.fontFamily = m_font->currentFont().family(); }, PFont,
                   u"Carattere"_s);
        });
        // Family and size share the PFont key, so changing one right after the other is undone in
        // one step.
        QObject::connect(m_fontSize, &QDoubleSpinBox::valueChanged, this, [this] {
            onItem([this](Item &it) { it.fontSize = m_fontSize->value(); }, PFont,
                   u"Dimensione del carattere"_s);
        });

        auto *style = new QWidget;
        auto *sl = new QHBoxLayout(style);
        sl->setContentsMargins(0, 0, 0, 0);
        m_bold = new QCheckBox(u"Grassetto"_s);
        m_italic = new QCheckBox(u"Corsivo"_s);
        m_underline = new QCheckBox(u"Sottolineato"_s);
        sl->addWidget(m_bold);
        sl->addWidget(m_italic);
        sl->addWidget(m_underline);
        m_itemForm->addRow(u"Stile"_s, style);
        m_styleRow = style;
        // Whichever box is toggled, all three values are written. That changes only one of them,
        // because the boxes were filled from the same item.
        for (QCheckBox *c : {m_bold, m_italic, m_underline})
            QObject::connect(c, &QCheckBox::toggled, this, [this] {
                onItem([this](Item &it) {
                    it.bold = m_bold->isChecked();
                    it.italic = m_italic->isChecked();
                    it.underline = m_underline->isChecked();
                }, PStyle, u"Stile del carattere"_s);
            });

        m_textColor = colorButton(u"propTextColor"_s);
        m_itemForm->addRow(u"Colore del testo"_s, m_textColor);
        QObject::connect(m_textColor, &QPushButton::clicked, this, [this] {
            pickColor(m_textColor, false, [](Item &it) -> QColor & { return it.textColor; });
        });

        m_align = new QComboBox;
        m_align->addItems({u"Sinistra"_s, u"Centro"_s, u"Destra"_s, u"Giustificato"_s});
        m_valign = new QComboBox;
        m_valign->addItems({u"In alto"_s, u"Al centro"_s, u"In basso"_s});
        m_itemForm->addRow(u"Allineamento"_s, m_align);
        m_itemForm->addRow(u"Verticale"_s, m_valign);
        // activated is emitted only for a choice made by the user, not when fillItem() sets the
        // index.
        for (QComboBox *c : {m_align, m_valign})
            QObject::connect(c, &QComboBox::activated, this, [this] {
                // These arrays follow the order of the entries added to the two boxes above, and
                // fillItem() maps back to the same indices; the three places must change together.
                static const Qt::Alignment h[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                                  Qt::AlignJustify};
                static const Qt::Alignment v[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
                onItem([this](Item &it) {
                    it.alignment = h[m_align->currentIndex()] | v[m_valign->currentIndex()];
                }, PAlign, u"Allineamento"_s);
            });

        auto *flags = new QWidget;
        auto *fl = new QVBoxLayout(flags);
        fl->setContentsMargins(0, 0, 0, 0);
        m_wrap = new QCheckBox(u"A capo automatico"_s);
        m_grow = new QCheckBox(u"Si allunga con il testo"_s);
        m_grow->setObjectName(u"propGrow"_s);
        m_hide = new QCheckBox(u"Nascosto se vuoto"_s);
        fl->addWidget(m_wrap);
        fl->addWidget(m_grow);
        fl->addWidget(m_hide);
        m_itemForm->addRow(u"Testo"_s, flags);
        m_flagsRow = flags;
        for (QCheckBox *c : {m_wrap, m_grow, m_hide})
            QObject::connect(c, &QCheckBox::toggled, this, [this] {
                onItem([this](Item &it) {
                    it.wordWrap = m_wrap->isChecked();
                    it.grow = m_grow->isChecked();
                    it.hideWhenEmpty = m_hide->isChecked();
                }, PFlags, u"Comportamento del testo"_s);
            });

        auto *frame = new QWidget;
        auto *frl = new QHBoxLayout(frame);
        frl->setContentsMargins(0, 0, 0, 0);
        const QString sides[] = {u"Sx"_s, u"Su"_s, u"Dx"_s, u"Giù"_s};
        const QString tips[] = {u"Sinistra"_s, u"Sopra"_s, u"Destra"_s, u"Sotto"_s};
        // The order left, top, right, bottom is shared by the labels, the tooltips, the bits set
        // in the slot below and the array in fillItem().
        for (int i = 0; i < 4; ++i) {
            m_frame[i] = new QCheckBox(sides[i]);
            m_frame[i]->setToolTip(tips[i]);
            frl->addWidget(m_frame[i]);
            QObject::connect(m_frame[i], &QCheckBox::toggled, this, [this] {
                onItem([this](Item &it) {
                    it.frame = (m_frame[0]->isChecked() ? FrameLeft : 0)
                               | (m_frame[1]->isChecked() ? FrameTop : 0)
                               | (m_frame[2]->isChecked() ? FrameRight : 0)
                               | (m_frame[3]->isChecked() ? FrameBottom : 0);
                }, PFrame, u"Cornice"_s);
            });
        }
        m_itemForm->addRow(u"Cornice"_s, frame);
        m_frameWidth = mmBox(20);
        m_frameWidth->setSingleStep(0.1);
        m_itemForm->addRow(u"Spessore cornice"_s, m_frameWidth);
        QObject::connect(m_frameWidth, &QDoubleSpinBox::valueChanged, this, [this] {
            onItem([this](Item &it) { it.frameWidth = m_frameWidth->value(); }, PFrame,
                   u"Cornice"_s);
        });
        m_frameColor = colorButton(u"propFrameColor"_s);
        m_itemForm->addRow(u"Colore cornice"_s, m_frameColor);
        QObject::connect(m_frameColor, &QPushButton::clicked, this, [this] {
            pickColor(m_frameColor, false, [](Item &it) -> QColor & { return it.frameColor; });
        });
        m_fill = colorButton(u"propBackground"_s);
        m_itemForm->addRow(u"Sfondo"_s, m_fill);
        QObject::connect(m_fill, &QPushButton::clicked, this, [this] {
            // The background is the one colour that may be absent, hence the true: the user is
            // first asked whether to have one at all.
            pickColor(m_fill, true, [](Item &it) -> QColor & { return it.background; });
        });
        m_lineWidth = mmBox(20);
        m_lineWidth->setSingleStep(0.1);
        m_itemForm->addRow(u"Spessore linea"_s, m_lineWidth);
        QObject::connect(m_lineWidth, &QDoubleSpinBox::valueChanged, this, [this] {
            onItem([this](Item &it) { it.lineWidth = m_lineWidth->value(); }, PLine,
                   u"Spessore della linea"_s);
        });
        m_lineColor = colorButton(u"propLineColor"_s);
        m_itemForm->addRow(u"Colore linea"_s, m_lineColor);
        QObject::connect(m_lineColor, &QPushButton::clicked, this, [this] {
            pickColor(m_lineColor, false, [](Item &it) -> QColor & { return it.lineColor; });
        });
        m_picture = new QPushButton(u"Carica immagine..."_s);
        m_itemForm->addRow(u"Immagine"_s, m_picture);
        QObject::connect(m_picture, &QPushButton::clicked, this, [this] {
            guarded(this, [&] { m_d->loadPictureWithDialog(); });
        });
        m_keepAspect = new QCheckBox(u"Mantieni le proporzioni"_s);
        m_itemForm->addRow(QString(), m_keepAspect);
        QObject::connect(m_keepAspect, &QCheckBox::toggled, this, [this] {
            onItem([this](Item &it) { it.keepAspect = m_keepAspect->isChecked(); }, PPicture,
                   u"Proporzioni dell'immagine"_s);
        });
        scroll->setWidget(w);
        addWidget(scroll);
    }

    // The accessor names the colour to edit by returning a reference into an item. It is used
    // twice, on a copy to read the present colour and inside onItem() to write the chosen one.
    template<typename Member>
    void pickColor(QPushButton *button, bool allowNone, Member member)
    {
        const ReportDocument &doc = m_d->document();
        // A copy, because the accessor wants an item it could modify and the document is const
        // here.
        Item probe = doc.bands[m_ref.band].items[m_ref.item];
        const QColor start = member(probe).isValid() ? member(probe) : QColor(Qt::white);
        QColorDialog dialog(start, this);
        dialog.setWindowTitle(u"Scegli il colore"_s);
        // Stays invalid when the user answers No below, and is stored like that: an invalid
        // background is what paint() treats as transparent. Cancelling at either dialog returns
        // before anything is written.
        QColor chosen;
        if (allowNone) {
            const auto answer = QMessageBox::question(
                this, u"Sfondo"_s, u"   Usare un colore di sfondo? (No: trasparente)   "_s,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            if (answer == QMessageBox::Cancel)
                return;
            if (answer == QMessageBox::Yes) {
                if (dialog.exec() != QDialog::Accepted)
                    return;
                chosen = dialog.selectedColor();
            }
        } else {
            if (dialog.exec() != QDialog::Accepted)
                return;
            chosen = dialog.selectedColor();
        }
        showColor(button, chosen);
        onItem([&](Item &it) { member(it) = chosen; }, PColor, u"Colore"_s);
    }

    void fillItem(const Item &it)
    {
        static const QString names[] = {u"Testo"_s, u"Linea"_s, u"Rettangolo"_s, u"Immagine"_s};
        // The title is looked up by the numeric value of the type, so the list above follows the
        // order of ItemType.
        m_itemTitle->setText(u"<b>%1</b>"_s.arg(names[int(it.type)]));
        m_x->setValue(it.geometry.x());
        m_y->setValue(it.geometry.y());
        m_w->setValue(it.geometry.width());
        m_h->setValue(it.geometry.height());
        // Setting the same text again would throw the cursor back to the start, and this runs
        // after each key typed into the field. It is set only when it differs, for example after
        // an undo or on another item.
        if (m_text->toPlainText() != it.text)
            m_text->setPlainText(it.text);
        m_font->setCurrentFont(QFont(it.fontFamily));
        m_fontSize->setValue(it.fontSize);
        m_bold->setChecked(it.bold);
        m_italic->setChecked(it.italic);
        m_underline->setChecked(it.underline);
        showColor(m_textColor, it.textColor);
        const Qt::Alignment h = it.alignment & Qt::AlignHorizontal_Mask;
        // The indices match the entries added in buildItem(). An alignment with none of these bits
        // shows as left, and below as top.
        m_align->setCurrentIndex(h & Qt::AlignHCenter ? 1 : h & Qt::AlignRight ? 2
                                 : h & Qt::AlignJustify ? 3 : 0);
        const Qt::Alignment v = it.alignment & Qt::AlignVertical_Mask;
        m_valign->setCurrentIndex(v & Qt::AlignVCenter ? 1 : v & Qt::AlignBottom ? 2 : 0);
        m_wrap->setChecked(it.wordWrap);
        m_grow->setChecked(it.grow);
        m_hide->setChecked(it.hideWhenEmpty);
        const int sides[] = {FrameLeft, FrameTop, FrameRight, FrameBottom};
        for (int i = 0; i < 4; ++i)
            m_frame[i]->setChecked(it.frame & sides[i]);
        m_frameWidth->setValue(it.frameWidth);
        showColor(m_frameColor, it.frameColor);
        showColor(m_fill, it.background);
        m_lineWidth->setValue(it.lineWidth);
        showColor(m_lineColor, it.lineColor);
        m_keepAspect->setChecked(it.keepAspect);

        const bool text = it.type == ItemType::Text;
        const bool shape = it.type == ItemType::Line || it.type == ItemType::Rect;
        const bool picture = it.type == ItemType::Picture;
        // setRowVisible() hides a field together with its label and needs the widget that was
        // added to the form. Position, size and frame are not touched here, so they stay visible
        // for an item of any type.
        for (QWidget *wdg : std::initializer_list<QWidget *>{m_textRow, m_font, m_fontSize, m_styleRow,
                                                            m_textColor, m_align, m_valign, m_flagsRow})
            m_itemForm->setRowVisible(wdg, text);
        for (QWidget *wdg : {static_cast<QWidget *>(m_lineWidth), static_cast<QWidget *>(m_lineColor)})
            m_itemForm->setRowVisible(wdg, shape);
        m_itemForm->setRowVisible(m_fill, it.type != ItemType::Line);
        m_itemForm->setRowVisible(m_picture, picture);
        m_itemForm->setRowVisible(m_keepAspect, picture);
    }

    void buildBand(const DataSourceRegistry *registry)
    {
        auto *w = new QWidget;
        m_bandForm = new QFormLayout(w);
        m_bandTitle = new QLabel;
        m_bandForm->addRow(m_bandTitle);
        m_bandHeight = mmBox();
        m_bandHeight->setObjectName(u"propBandHeight"_s);
        m_bandForm->addRow(u"Altezza"_s, m_bandHeight);
        QObject::connect(m_bandHeight, &QDoubleSpinBox::valueChanged, this, [this] {
            onBand([this](Band &b) { b.height = m_bandHeight->value(); }, PBandHeight,
                   u"Altezza della banda"_s);
        });
        m_source = new QComboBox;
        m_source->setObjectName(u"propDataSource"_s);
        // Editable, so that a layout can name a source that is not registered at the moment. The
        // empty first entry lets the user take the source away again.
        m_source->setEditable(true);
        m_source->addItem(QString());
        if (registry)
            m_source->addItems(registry->names());
        m_bandForm->addRow(u"Sorgente dati"_s, m_source);
        // Reports each key typed as well as a choice from the list; the shared key merges them
        // into one undo step.
        QObject::connect(m_source, &QComboBox::currentTextChanged, this, [this] {
            onBand([this](Band &b) { b.dataSource = m_source->currentText().trimmed(); },
                   PBandSource, u"Sorgente dati"_s);
        });
        m_condition = new QLineEdit;
        m_condition->setObjectName(u"propCondition"_s);
        m_condition->setPlaceholderText(u"per esempio [Anagrafica.Stampa]"_s);
        m_conditionRow = withHelper(m_condition, u"helperCondition"_s, [this] {
            if (const auto expression = askExpression(m_condition->text())) {
                m_condition->setText(*expression);
                // setText() does not emit editingFinished, so the signal is raised by hand and the
                // new text takes the same way into the document as a typed one.
                Q_EMIT m_condition->editingFinished();
            }
        });
        m_bandForm->addRow(u"Condizione di stampa"_s, m_conditionRow);
        QObject::connect(m_condition, &QLineEdit::editingFinished, this, [this] {
            onBand([this](Band &b) { b.condition = m_condition->text(); }, PBandCondition,
                   u"Condizione di stampa"_s);
        });
        m_columns = new QSpinBox;
        m_columns->setRange(1, limits::kMaxColumns);
        m_columns->setKeyboardTracking(false);
        m_bandForm->addRow(u"Colonne"_s, m_columns);
        m_gap = mmBox(500);
        m_bandForm->addRow(u"Spazio tra colonne"_s, m_gap);
        // The number of columns and the gap between them share a key, so setting both in a row is
        // one undo step.
        QObject::connect(m_columns, &QSpinBox::valueChanged, this, [this] {
            onBand([this](Band &b) { b.columns = m_columns->value(); }, PBandColumns,
                   u"Colonne"_s);
        });
        m_firstLabel = new QSpinBox;
        m_firstLabel->setObjectName(u"propFirstLabel"_s);
        m_firstLabel->setRange(1, limits::kMaxFirstLabel);
        m_firstLabel->setKeyboardTracking(false);
        m_firstLabel->setToolTip(u"Su un foglio di etichette già usato in parte: le etichette prima "
                                 "di questa restano bianche (contando per righe da sinistra)"_s);
        m_bandForm->addRow(u"Inizia dall'etichetta"_s, m_firstLabel);
        QObject::connect(m_firstLabel, &QSpinBox::valueChanged, this, [this] {
            onBand([this](Band &b) { b.firstLabel = m_firstLabel->value(); }, PBandFirstLabel,
                   u"Prima etichetta"_s);
        });
        QObject::connect(m_gap, &QDoubleSpinBox::valueChanged, this, [this] {
            onBand([this](Band &b) { b.columnGap = m_gap->value(); }, PBandColumns,
                   u"Spazio tra colonne"_s);
        });
        m_sort = new QLineEdit;
        m_sort->setObjectName(u"propSort"_s);
        m_sort->setPlaceholderText(u"per esempio Zona, Cognome_Nome"_s);
        m_sort->setToolTip(u"Ordine in cui la stampa legge le schede: campi separati da virgole, "
                           "ciascuno seguito se serve da DESC (decrescente). Vuoto: l'ordine "
                           "dell'elenco. Per i gruppi, prima i campi dei gruppi."_s);
        m_bandForm->addRow(u"Ordine di stampa"_s, m_sort);
        QObject::connect(m_sort, &QLineEdit::editingFinished, this, [this] {
            // The same checks as in onBand(), made earlier so that the text is not parsed for
            // nothing.
            if (m_refreshing || m_band < 0 || m_band >= int(m_d->document().bands.size()))
                return;
            guarded(this, [&] {
                // Parsing comes before the change and inside guarded(): an exception from it is
                // shown as a message and the band keeps the keys it had.
                const std::vector<SortKey> keys = parseSortKeys(m_sort->text());
                onBand([&](Band &b) { b.sort = keys; }, PBandSort, u"Ordine di stampa"_s);
            });
        });
        m_group = new QLineEdit;
        m_group->setObjectName(u"propGroup"_s);
        m_group->setPlaceholderText(u"per esempio [Anagrafica.Zona]"_s);
        m_group->setToolTip(u"Un gruppo nuovo comincia quando cambia il valore; un campo dei dati "
                            "principali va anche in testa al loro ordine di stampa"_s);
        m_groupRow = withHelper(m_group, u"helperGroup"_s, [this] {
            if (const auto expression = askExpression(m_group->text())) {
                m_group->setText(*expression);
                Q_EMIT m_group->editingFinished();
            }
        });
        m_bandForm->addRow(u"Espressione del gruppo"_s, m_groupRow);
        QObject::connect(m_group, &QLineEdit::editingFinished, this, [this] {
            if (m_refreshing || m_band < 0 || m_band >= int(m_d->document().bands.size()))
                return;
            // Does not go through onBand(), because setting a group may also have to change the
            // print order of the data band below it.
            guarded(this, [&] { m_d->setGroupExpression(m_band, m_group->text()); });
        });
        m_newPage = new QCheckBox(u"Ogni gruppo su una pagina nuova"_s);
        m_bandForm->addRow(QString(), m_newPage);
        QObject::connect(m_newPage, &QCheckBox::toggled, this, [this] {
            onBand([this](Band &b) { b.startNewPage = m_newPage->isChecked(); }, PBandGroup,
                   u"Pagina nuova per gruppo"_s);
        });
        m_keep = new QCheckBox(u"Non dividere tra due pagine"_s);
        m_keep->setObjectName(u"propKeepTogether"_s);
        m_keep->setToolTip(u"Se non c'è più posto sulla pagina la banda passa intera alla "
                           "successiva, quando vi sta"_s);
        m_bandForm->addRow(QString(), m_keep);
        QObject::connect(m_keep, &QCheckBox::toggled, this, [this] {
            onBand([this](Band &b) { b.keepTogether = m_keep->isChecked(); }, PBandKeep,
                   u"Non dividere la banda"_s);
        });
        addWidget(w);
    }

    void fillBand(const Band &b)
    {
        m_bandTitle->setText(u"<b>%1</b>"_s.arg(bandTypeTitle(b.type)));
        m_bandHeight->setValue(b.height);
        // As with the item's text, an equal value is left alone so that the cursor stays where the
        // user is typing.
        if (m_source->currentText() != b.dataSource)
            m_source->setCurrentText(b.dataSource);
        m_condition->setText(b.condition);
        m_columns->setValue(b.columns);
        m_gap->setValue(b.columnGap);
        m_group->setText(b.groupExpression);
        m_newPage->setChecked(b.startNewPage);
        m_sort->setText(sortKeysText(b.sort));
        m_firstLabel->setValue(b.firstLabel);
        m_keep->setChecked(b.keepTogether);
        const bool master = b.type == BandType::MasterData;
        const bool group = b.type == BandType::GroupHeader;
        for (QWidget *wdg : std::initializer_list<QWidget *>{m_source, m_conditionRow, m_sort,
                                                            m_columns, m_gap})
            m_bandForm->setRowVisible(wdg, master);
        m_bandForm->setRowVisible(m_groupRow, group);
        // The first label matters only on a sheet of several columns, so the row appears once a
        // data band has more than one. Height and keeping together are shown for a band of any
        // type.
        m_bandForm->setRowVisible(m_firstLabel, master && b.columns > 1);
        m_bandForm->setRowVisible(m_newPage, group);
    }

    Designer *m_d;
    const DataSourceRegistry *m_registry;
    // This and m_band hold what refresh() last showed. The editors write to that item or band and
    // do not ask for the selection again.
    Designer::ItemRef m_ref;
    int m_band = -1;
    bool m_refreshing = false;
    QLabel *m_pageInfo = nullptr;
    QPushButton *m_setupButton = nullptr;
    QFormLayout *m_itemForm = nullptr;
    QLabel *m_itemTitle = nullptr;
    QDoubleSpinBox *m_x = nullptr, *m_y = nullptr, *m_w = nullptr, *m_h = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QWidget *m_textRow = nullptr;
    QWidget *m_conditionRow = nullptr;
    QWidget *m_groupRow = nullptr;
    QFontComboBox *m_font = nullptr;
    QDoubleSpinBox *m_fontSize = nullptr;
    QWidget *m_styleRow = nullptr;
    QCheckBox *m_bold = nullptr, *m_italic = nullptr, *m_underline = nullptr;
    QPushButton *m_textColor = nullptr;
    QComboBox *m_align = nullptr, *m_valign = nullptr;
    QWidget *m_flagsRow = nullptr;
    QCheckBox *m_wrap = nullptr, *m_grow = nullptr, *m_hide = nullptr;
    QCheckBox *m_frame[4] = {};
    QDoubleSpinBox *m_frameWidth = nullptr;
    QPushButton *m_frameColor = nullptr, *m_fill = nullptr, *m_lineColor = nullptr;
    QDoubleSpinBox *m_lineWidth = nullptr;
    QPushButton *m_picture = nullptr;
    QCheckBox *m_keepAspect = nullptr;
    QFormLayout *m_bandForm = nullptr;
    QLabel *m_bandTitle = nullptr;
    QDoubleSpinBox *m_bandHeight = nullptr;
    QComboBox *m_source = nullptr;
    QLineEdit *m_condition = nullptr;
    QSpinBox *m_columns = nullptr;
    QDoubleSpinBox *m_gap = nullptr;
    QLineEdit *m_group = nullptr;
    QCheckBox *m_newPage = nullptr;
    QLineEdit *m_sort = nullptr;
    QCheckBox *m_keep = nullptr;
    QSpinBox *m_firstLabel = nullptr;
};

// The registry may be null; the field list then stays empty. It is kept as a plain pointer and
// must outlive the dialog. The field list and the choice of data sources are filled once here, so
// a source registered later does not appear in them.
Designer::Designer(ReportDocument document, const DataSourceRegistry *registry, QString folder,
                   QString title, QWidget *parent)
    : QDialog(parent), m_doc(std::move(document)), m_registry(registry),
      m_folder(std::move(folder)), m_title(std::move(title))
{
    setObjectName(u"reportDesigner"_s);
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    m_undo = new QUndoStack(this);
    m_scene = new QGraphicsScene(this);
    // selectionChanged() uses the property panel and the actions, which do not exist yet, so
    // nothing may be selected in the scene until the constructor has created them.
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &Designer::selectionChanged);

    auto *menus = new QMenuBar(this);
    auto *toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto action = [this](const QString &text, const QString &name, const QKeySequence &key = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        // Adding the action to the dialog makes its shortcut work wherever in the window the focus
        // is, whether or not the action also sits in a menu.
        addAction(a);
        return a;
    };

    QMenu *file = menus->addMenu(u"&File"_s);
    QAction *newAct = action(u"&Nuovo"_s, u"actionNew"_s, QKeySequence::New);
    QAction *openAct = action(u"&Apri..."_s, u"actionOpen"_s, QKeySequence::Open);
    QAction *saveAct = action(u"&Salva"_s, u"actionSave"_s, QKeySequence::Save);
    QAction *saveAsAct = action(u"Salva &con nome..."_s, u"actionSaveAs"_s, QKeySequence::SaveAs);
    QAction *setupAct = action(u"&Imposta pagina..."_s, u"actionPageSetup"_s);
    QAction *previewAct = action(u"&Anteprima"_s, u"actionPreview"_s, QKeySequence(Qt::Key_F9));
    QAction *closeAct = action(u"C&hiudi"_s, u"actionClose"_s);
    file->addActions({newAct, openAct, saveAct, saveAsAct});
    file->addSeparator();
    file->addActions({setupAct, previewAct});
    file->addSeparator();
    file->addAction(closeAct);

    QMenu *edit = menus->addMenu(u"&Modifica"_s);
    // Fixed labels, so that the toolbar does not move; the step's name is in the tooltip.
    QAction *undoAct = action(u"Annulla"_s, u"actionUndo"_s);
    undoAct->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    QAction *redoAct = action(u"Ripeti"_s, u"actionRedo"_s);
    redoAct->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    connect(undoAct, &QAction::triggered, m_undo, &QUndoStack::undo);
    connect(redoAct, &QAction::triggered, m_undo, &QUndoStack::redo);
    // Runs whenever the stack moves or its clean state changes, and once directly for the empty
    // stack. The steps' names go into the tooltips.
    const auto describe = [undoAct, redoAct, this] {
        undoAct->setEnabled(m_undo->canUndo());
        redoAct->setEnabled(m_undo->canRedo());
        undoAct->setToolTip(m_undo->canUndo() ? u"Annulla: %1"_s.arg(m_undo->undoText())
                                              : u"Niente da annullare"_s);
        redoAct->setToolTip(m_undo->canRedo() ? u"Ripeti: %1"_s.arg(m_undo->redoText())
                                              : u"Niente da ripetere"_s);
    };
    connect(m_undo, &QUndoStack::indexChanged, this, describe);
    connect(m_undo, &QUndoStack::cleanChanged, this, describe);
    describe();
    m_copy = action(u"&Copia"_s, u"actionCopy"_s, QKeySequence::Copy);
    m_paste = action(u"I&ncolla"_s, u"actionPaste"_s, QKeySequence::Paste);
    m_delete = action(u"&Elimina"_s, u"actionDelete"_s, QKeySequence::Delete);
    edit->addActions({undoAct, redoAct});
    edit->addSeparator();
    edit->addActions({m_copy, m_paste, m_delete});

    QMenu *insert = menus->addMenu(u"&Inserisci"_s);
    QMenu *bands = insert->addMenu(u"&Banda"_s);
    // This is only the order of the menu. Where a new band goes in the layout is decided in
    // addBand() by a table of its own.
    for (BandType type : {BandType::ReportTitle, BandType::PageHeader, BandType::ColumnHeader,
                          BandType::GroupHeader, BandType::MasterData, BandType::GroupFooter,
                          BandType::PageFooter, BandType::ReportSummary}) {
        QAction *a = action(bandTypeTitle(type), u"actionAddBand%1"_s.arg(int(type)));
        bands->addAction(a);
        // The type is captured by value, since the slot outlives the loop. The inner lambda may
        // capture by reference because guarded() runs it before returning.
        connect(a, &QAction::triggered, this, [this, type] { guarded(this, [&] { addBand(type); }); });
    }
    m_removeBand = action(u"Elimina la banda"_s, u"actionRemoveBand"_s);
    insert->addAction(m_removeBand);
    insert->addSeparator();
    const std::pair<QString, ItemType> kinds[] = {{u"&Testo"_s, ItemType::Text},
                                                  {u"&Linea"_s, ItemType::Line},
                                                  {u"&Rettangolo"_s, ItemType::Rect},
                                                  {u"&Immagine"_s, ItemType::Picture}};
    // Kept so that the toolbar shows the same actions as the menu, with the same state.
    std::vector<QAction *> insertActions;
    for (const auto &[text, type] : kinds) {
        QAction *a = action(text, u"actionInsert%1"_s.arg(int(type)));
        insert->addAction(a);
        insertActions.push_back(a);
        connect(a, &QAction::triggered, this, [this, type] {
            guarded(this, [&] { insertItem(type); });
        });
    }

    QMenu *format = menus->addMenu(u"F&ormato"_s);
    const std::pair<QString, Align> aligns[] = {{u"Allinea a sinistra"_s, Align::Left},
                                                {u"Allinea a destra"_s, Align::Right},
                                                {u"Allinea in alto"_s, Align::Top},
                                                {u"Allinea in basso"_s, Align::Bottom},
                                                {u"Centra in orizzontale"_s, Align::CenterH}};
    for (const auto &[text, how] : aligns) {
        QAction *a = action(text, u"actionAlign%1"_s.arg(int(how)));
        format->addAction(a);
        m_alignActions.push_back(a);
        connect(a, &QAction::triggered, this, [this, how] { guarded(this, [&] { alignSelection(how); }); });
    }
    format->addSeparator();
    QAction *snapAct = action(u"Griglia magnetica"_s, u"actionSnap"_s);
    snapAct->setCheckable(true);
    snapAct->setChecked(m_snap);
    format->addAction(snapAct);

    toolbar->addActions({newAct, openAct, saveAct, previewAct});
    toolbar->addSeparator();
    toolbar->addActions({undoAct, redoAct});
    toolbar->addSeparator();
    for (QAction *a : insertActions)
        toolbar->addAction(a);
    toolbar->addSeparator();
    toolbar->addAction(snapAct);
    toolbar->addSeparator();
    auto *zoomLabel = new QLabel(u" Zoom "_s);
    toolbar->addWidget(zoomLabel);
    m_zoomBox = new QComboBox;
    m_zoomBox->setObjectName(u"zoomBox"_s);
    m_zoomBox->setEditable(true);
    // A typed zoom is applied but not added to the list of fixed steps.
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->setToolTip(u"Ingrandimento (anche Ctrl + rotellina del mouse)"_s);
    // The entry's data is the factor that setZoom() takes: 150% carries 1.5.
    for (int percent : {50, 75, 100, 125, 150, 200, 300, 400})
        m_zoomBox->addItem(u"%1%"_s.arg(percent), percent / 100.0);
    m_zoomBox->setMinimumContentsLength(5);
    zoomLabel->setBuddy(m_zoomBox);
    toolbar->addWidget(m_zoomBox);
    connect(m_zoomBox, &QComboBox::activated, this, [this](int index) {
        setZoom(m_zoomBox->itemData(index).toDouble());
    });
    // Takes a typed zoom with or without the percent sign and with an Italian decimal comma: "110"
    // and "110%" both give 1.1. A text that is not a number applies the present zoom again, which
    // puts the right text back into the box.
    connect(m_zoomBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        QString text = m_zoomBox->currentText().trimmed();
        text.remove(u'%');
        bool ok = false;
        const double percent = QLocale(QLocale::Italian, QLocale::Italy).toDouble(text.trimmed(), &ok);
        setZoom(ok ? percent / 100.0 : m_zoom);
    });

    m_view = new DesignView(this, m_scene, this);
    auto *fields = new FieldTree(this);
    if (m_registry) {
        const QStringList names = m_registry->names();
        const std::vector<DataSource *> sources = m_registry->sources();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            DataSource *source = sources[i];
            auto *top = new QTreeWidgetItem(fields, {names.at(qsizetype(i))});
            for (const QString &f : source->fieldNames()) {
                auto *leaf = new QTreeWidgetItem(top, {f});
                leaf->setData(0, Qt::UserRole, u"[%1.%2]"_s.arg(source->name(), f));
            }
        }
    }
    // Puts the field near the top left of the selected band, or of the band holding the selected
    // item. Without either, or on a row that names a source, nothing happens.
    connect(fields, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        const QString text = item->data(0, Qt::UserRole).toString();
        const int band = selectedBand();
        if (!text.isEmpty() && band >= 0)
            guarded(this, [&] { insertField(text, band, QPointF(2, 1)); });
    });
    m_properties = new PropertyPanel(this, m_registry, this);

    auto *side = new QSplitter(Qt::Vertical, this);
    side->addWidget(m_properties);
    side->addWidget(fields);
    // The view with its rulers above and to the left.
    auto *canvas = new QWidget(this);
    auto *grid = new QGridLayout(canvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto *top = new Ruler(Qt::Horizontal, m_view, canvas);
    auto *left = new Ruler(Qt::Vertical, m_view, canvas);
    auto *corner = new QLabel(u"mm"_s, canvas);
    corner->setAlignment(Qt::AlignCenter);
    // As wide as the vertical ruler and as high as the horizontal one, so that both rulers start
    // exactly at the edges of the view.
    corner->setFixedSize(left->width(), top->height());
    grid->addWidget(corner, 0, 0);
    grid->addWidget(top, 0, 1);
    grid->addWidget(left, 1, 0);
    grid->addWidget(m_view, 1, 1);
    // The rulers work out their scale while painting, so a repaint is all they need when the view
    // scrolls, zooms or changes size.
    m_view->onMoved = [top, left] {
        top->update();
        left->update();
    };
    auto *split = new QSplitter(this);
    split->addWidget(canvas);
    split->addWidget(side);
    split->setStretchFactor(0, 1);
    split->setSizes({900, 330});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menus);
    layout->addWidget(toolbar);
    layout->addWidget(split, 1);

    connect(newAct, &QAction::triggered, this, [this] {
        guarded(this, [&] {
            // newReport() drops the present document without a question, so the question belongs
            // here. openWithDialog() asks for itself.
            if (confirmDiscard())
                newReport();
        });
    });
    connect(openAct, &QAction::triggered, this, [this] { guarded(this, [&] { openWithDialog(); }); });
    connect(saveAct, &QAction::triggered, this, [this] { guarded(this, [&] { saveWithDialog(false); }); });
    connect(saveAsAct, &QAction::triggered, this, [this] { guarded(this, [&] { saveWithDialog(true); }); });
    connect(setupAct, &QAction::triggered, this, [this] { guarded(this, [&] { pageSetupWithDialog(); }); });
    connect(previewAct, &QAction::triggered, this, [this] { guarded(this, [&] { previewReport(); }); });
    // QDialog::reject is virtual, so the call lands in Designer::reject() with its question about
    // unsaved changes.
    connect(closeAct, &QAction::triggered, this, &QDialog::reject);
    connect(m_copy, &QAction::triggered, this, [this] { guarded(this, [&] { copySelection(); }); });
    connect(m_paste, &QAction::triggered, this, [this] { guarded(this, [&] { paste(); }); });
    connect(m_delete, &QAction::triggered, this, [this] { guarded(this, [&] { deleteSelection(); }); });
    connect(m_removeBand, &QAction::triggered, this, [this] {
        guarded(this, [&] {
            if (selectedBand() >= 0)
                removeBand(selectedBand());
        });
    });
    connect(snapAct, &QAction::toggled, this, &Designer::setSnapToGrid);
    // On a push or an undo setDocumentState() runs before the stack has moved its index, so the
    // title is set from the old clean state; this signal then puts the asterisk right.
    connect(m_undo, &QUndoStack::cleanChanged, this, &Designer::updateActions);

    resize(1200, 800);
    setWindowState(Qt::WindowMaximized);
    setZoom(1);
    rebuildScene();
    selectionChanged();
}

Designer::~Designer()
{
    // The scene's items point back at the designer; let them go while it still exists.
    disconnect(m_scene, nullptr, this, nullptr);
    // The base class deletes the child objects after the designer's own members are gone. A signal
    // sent by one of them at that point must no longer reach a slot that uses those members.
    disconnect(m_undo, nullptr, this, nullptr);
    disconnect(m_zoomBox, nullptr, this, nullptr);
    disconnect(m_zoomBox->lineEdit(), nullptr, this, nullptr);
    // The rulers may be deleted before the view, and a last resize or scroll would then call into
    // them.
    m_view->onMoved = nullptr;
    m_scene->clear();
}

double Designer::bandWidth(const Band &band) const
{
    const double content = m_doc.page.contentRect().width();
    // The gaps lie between the columns only, one fewer than there are columns: 190 mm with 3
    // columns and a gap of 5 gives (190 - 10) / 3, that is 60 mm each. The minimum of 1 mm covers
    // gaps that use up the whole width. Bands of the other types span the full content.
    if (band.type == BandType::MasterData && band.columns > 1)
        return std::max(1.0, (content - band.columnGap * (band.columns - 1)) / band.columns);
    return content;
}

QRectF Designer::bandRect(int band) const
{
    if (band < 0 || band >= int(m_bandGraphics.size()))
        return {};
    // In scene units. The band's pen has width 0, so the bounding rectangle is the band itself and
    // its corner can serve dropField() as the origin for item positions.
    return m_bandGraphics[band]->sceneBoundingRect();
}

int Designer::bandAt(QPointF scenePos) const
{
    // One unit of tolerance lets a point on the edge count, and makes even a band of height 0
    // reachable. In a tie the first band in the layout wins.
    for (int i = 0; i < int(m_bandGraphics.size()); ++i)
        if (m_bandGraphics[i]->sceneBoundingRect().adjusted(-1, -1, 1, 1).contains(scenePos))
            return i;
    return -1;
}

void Designer::rebuildScene()
{
    // The selection is remembered as pairs of indices, because the graphics that carry it are
    // about to be deleted. It is applied to the new graphics at the end.
    const std::vector<ItemRef> items = m_scene->items().isEmpty() ? std::vector<ItemRef>()
                                                                 : selectedItems();
    // The band is noted only when no item is selected; otherwise selectedBand() would name the
    // item's band and there would be two things to restore.
    const int band = items.empty() && !m_bandGraphics.empty() ? selectedBand() : -1;
    // Clearing and filling the scene emits selection changes while the lists of graphics are
    // incomplete; the flag makes selectionChanged() ignore them.
    m_rebuilding = true;
    m_scene->clearSelection();
    // The lists are emptied before the scene deletes the graphics they point to, so that nothing
    // can walk over dangling pointers.
    m_bandGraphics.clear();
    m_elementGraphics.clear();
    m_scene->clear();

    const PageSetup &page = m_doc.page;
    const QSizeF sheet = page.size();
    double y = page.marginTop;
    for (const Band &b : m_doc.bands)
        y += b.height + kBandGap;
    // The page is drawn longer when the bands do not fit on the sheet. With margins of 10 mm,
    // three bands of 100 mm on an A4 sheet end at 10 + 3 x 101.5 = 314.5, so it is drawn 324.5 mm
    // high and a red line marks the sheet's end at 297.
    const double height = std::max(sheet.height(), y + page.marginBottom);
    m_pageGraphic = m_scene->addRect(QRectF(0, 0, sheet.width() * K, height * K),
                                     QPen(Qt::black, 0), Qt::white);
    // The sheet lies at -2 and the margins at -1, below the bands, which have the default 0; a
    // click on a band therefore reaches the band.
    m_pageGraphic->setZValue(-2);
    m_pageGraphic->setData(0, u"page"_s);
    auto *margins = m_scene->addRect(
        QRectF(page.marginLeft * K, page.marginTop * K, page.contentRect().width() * K,
               (height - page.marginTop - page.marginBottom) * K),
        QPen(QColor(0xc0, 0xc0, 0xff), 0, Qt::DashLine));
    margins->setZValue(-1);
    if (height > sheet.height()) {
        auto *end = m_scene->addLine(0, sheet.height() * K, sheet.width() * K, sheet.height() * K,
                                     QPen(Qt::red, 0, Qt::DashDotLine));
        end->setToolTip(u"Fine del foglio"_s);
    }

    y = page.marginTop;
    for (int i = 0; i < int(m_doc.bands.size()); ++i) {
        const Band &b = m_doc.bands[i];
        auto *g = new BandGraphic(this, i, b, QSizeF(bandWidth(b) * K, b.height * K));
        g->setPos(page.marginLeft * K, y * K);
        // From here on the scene owns the graphic; the list only keeps a pointer to it.
        m_scene->addItem(g);
        m_bandGraphics.push_back(g);
        QString caption = bandTypeTitle(b.type);
        if (b.type == BandType::MasterData && !b.dataSource.isEmpty())
            caption += u": "_s + b.dataSource;
        if (b.type == BandType::MasterData && !b.condition.trimmed().isEmpty())
            caption += u"\nse "_s + b.condition.trimmed().left(40);
        auto *label = m_scene->addSimpleText(caption);
        label->setBrush(QColor(0xf0, 0xf0, 0xf0));
        // The caption ends 8 units left of the sheet, whatever its length, and so lies at negative
        // coordinates.
        label->setPos(-label->boundingRect().width() - 8, y * K);
        std::vector<ElementGraphic *> elements;
        // The lists mirror the document: m_elementGraphics[i][j] belongs to item j of band i.
        // selectItems() and commitSceneGeometry() rely on it. The elements enter the scene through
        // their parent, so they need no addItem().
        for (int j = 0; j < int(b.items.size()); ++j)
            elements.push_back(new ElementGraphic(this, {i, j}, b.items[j], g));
        m_elementGraphics.push_back(std::move(elements));
        y += b.height + kBandGap;
    }
    // The rectangle takes in the captions left of the sheet, with 20 units to spare, so that they
    // can be scrolled into view.
    m_scene->setSceneRect(m_scene->itemsBoundingRect().adjusted(-20, -20, 20, 20));
    // A new scene rectangle moves the page in the view without a scroll.
    if (m_view->onMoved)
        m_view->onMoved();
    m_rebuilding = false;
    // Each branch ends in exactly one selectionChanged(), so the panel and the actions are brought
    // up to date even when nothing is selected.
    if (!items.empty())
        selectItems(items);
    else if (band >= 0)
        selectBand(band);
    else
        selectionChanged();
}

std::vector<Designer::ItemRef> Designer::selectedItems() const
{
    // The result is in layout order, by band and then by item, not in the order of the clicks.
    // alignSelection() and the property panel depend on this when they take the first one.
    std::vector<ItemRef> out;
    for (const auto &bandItems : m_elementGraphics)
        for (const ElementGraphic *g : bandItems)
            if (g->isSelected())
                out.push_back(g->ref());
    return out;
}

int Designer::selectedBand() const
{
    // A selected item stands for its band, so that inserting and pasting go to the band being
    // worked on.
    const auto items = selectedItems();
    if (!items.empty())
        return items.front().band;
    for (const BandGraphic *g : m_bandGraphics)
        if (g->isSelected())
            return g->index();
    return -1;
}

void Designer::selectItems(const std::vector<ItemRef> &items)
{
    // Selecting items one by one would refresh the panel each time; with the flag set there is a
    // single refresh at the end. References outside the document are skipped, as happens when an
    // undo has removed a selected item.
    m_rebuilding = true;
    m_scene->clearSelection();
    for (const ItemRef &r : items)
        if (r.band >= 0 && r.band < int(m_elementGraphics.size()) && r.item >= 0
            && r.item < int(m_elementGraphics[r.band].size()))
            m_elementGraphics[r.band][r.item]->setSelected(true);
    m_rebuilding = false;
    selectionChanged();
}

void Designer::selectBand(int band)
{
    m_rebuilding = true;
    m_scene->clearSelection();
    // Any index outside the layout, such as -1, just clears the selection.
    if (band >= 0 && band < int(m_bandGraphics.size()))
        m_bandGraphics[band]->setSelected(true);
    m_rebuilding = false;
    selectionChanged();
}

void Designer::selectionChanged()
{
    if (m_rebuilding)
        return;
    m_properties->refresh();
    updateActions();
}

void Designer::updateActions()
{
    const bool items = !selectedItems().empty();
    m_copy->setEnabled(items);
    m_delete->setEnabled(items || selectedBand() >= 0);
    m_paste->setEnabled(!m_clipboard.empty() && !m_doc.bands.empty());
    m_removeBand->setEnabled(selectedBand() >= 0);
    // Aligning needs at least two elements; alignSelection() has the same condition.
    for (QAction *a : m_alignActions)
        a->setEnabled(selectedItems().size() > 1);
    const QString name = m_path.isEmpty() ? u"nuovo tracciato"_s : QFileInfo(m_path).fileName();
    setWindowTitle(u"Progettazione del tracciato – %1%2"_s.arg(name, m_undo->isClean() ? QString()
                                                                                    : u" *"_s));
}

void Designer::setDocumentState(const ReportDocument &doc)
{
    // Called by SnapshotCommand for a push, an undo and a redo alike, so it must not push anything
    // itself. The selection survives through the indices that rebuildScene() saves.
    m_doc = doc;
    rebuildScene();
    updateActions();
}

void Designer::apply(ReportDocument after, const QString &text, int mergeKey)
{
    // An edit that changes nothing leaves no undo step and does not touch the scene. This also
    // ends the round when an editor reports the value it has just been given.
    if (after == m_doc)
        return;
    // The stack owns the command and runs it before push() returns. From then on m_doc is the new
    // document and the old graphics are gone, so callers select afterwards by index.
    m_undo->push(new SnapshotCommand(this, m_doc, std::move(after), text, mergeKey));
}

void Designer::addBand(BandType type)
{
    ReportDocument doc = m_doc;
    Band band;
    band.type = type;
    band.height = type == BandType::MasterData ? 8 : 12;
    // A new data band reads the first registered source and starts with the condition preset for
    // new bands; without a source both stay empty.
    if (type == BandType::MasterData && m_registry && !m_registry->isEmpty()) {
        band.dataSource = m_registry->names().front();
        band.condition = m_newBandCondition;
    }
    // Keep the designer's order the order the page is built in.
    static const BandType order[] = {BandType::ReportTitle, BandType::PageHeader,
                                     BandType::ColumnHeader, BandType::GroupHeader,
                                     BandType::MasterData, BandType::GroupFooter,
                                     BandType::ReportSummary, BandType::PageFooter};
    // The rank is the position in the table above, so a smaller rank comes earlier in the layout.
    const auto rank = [](BandType t) {
        return int(std::find(std::begin(order), std::end(order), t) - std::begin(order));
    };
    int at = int(doc.bands.size());
    if (type == BandType::GroupHeader) {
        // Before the first master band after the selection, innermost last.
        at = 0;
        // Passes the bands that rank no later than a group header. In title, page header, group
        // header, data the new header gets index 3: after the existing header and directly before
        // the data, so it becomes the innermost group.
        while (at < int(doc.bands.size()) && rank(doc.bands[at].type) <= rank(type))
            ++at;
    } else if (type == BandType::GroupFooter) {
        at = int(doc.bands.size());
        // There is no break, so the last data band counts. The new footer goes right after it and
        // before footers that are already there, which makes it the innermost one. Without a data
        // band it goes to the end.
        for (int i = 0; i < int(doc.bands.size()); ++i)
            if (doc.bands[i].type == BandType::MasterData)
                at = i + 1;
    } else {
        // Goes before the first band that ranks later, and so after bands of its own type: a page
        // header added to title and data gets index 1. When no band ranks later it stays at the
        // end.
        for (int i = 0; i < int(doc.bands.size()); ++i) {
            if (rank(doc.bands[i].type) > rank(type)) {
                at = i;
                break;
            }
        }
    }
    if (int(doc.bands.size()) >= limits::kMaxBands)
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppe bande nel tracciato.   "_s);
    doc.bands.insert(doc.bands.begin() + at, band);
    apply(std::move(doc), u"Aggiungi banda"_s);
    // Needed after apply(), because the rebuild has restored the earlier selection by index, and
    // the insertion may have shifted what those indices mean.
    selectBand(at);
}

void Designer::removeBand(int band)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    doc.bands.erase(doc.bands.begin() + band);
    // The rebuild restores the selection by index, and this index would then name the band that
    // followed the deleted one. A second press of Delete would remove that band too.
    m_scene->clearSelection();
    apply(std::move(doc), u"Elimina banda"_s);
}

void Designer::setBandHeight(int band, double height)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    // Only the height is limited; the items keep their geometry even where they now reach below
    // the band.
    doc.bands[band].height = std::clamp(height, 0.0, limits::kMaxLength);
    apply(std::move(doc), u"Altezza della banda"_s);
}

void Designer::insertItem(ItemType type, std::optional<QPointF> at)
{
    int band = selectedBand();
    // Without a selection the item goes to the first data band, or failing that to the first band
    // of the layout.
    if (band < 0) {
        for (int i = 0; i < int(m_doc.bands.size()) && band < 0; ++i)
            if (m_doc.bands[i].type == BandType::MasterData)
                band = i;
        if (band < 0 && !m_doc.bands.empty())
            band = 0;
    }
    if (band < 0)
        throw core::Error(core::ErrorCode::InvalidState,
                        u"   Aggiungere prima una banda al tracciato.   "_s);
    ReportDocument doc = m_doc;
    Band &b = doc.bands[band];
    if (int(b.items.size()) >= limits::kMaxItemsPerBand)
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppi elementi nella banda.   "_s);
    Item item;
    item.type = type;
    const QPointF pos = at.value_or(QPointF(2, 1));
    // The height reaches from the position to the band's bottom, between 1 and 6 mm. At 1 mm from
    // the top a band of 8 gives 6 and a band of 3 gives 2, which texts and rectangles then raise
    // to their minimum of 4.
    const double h = std::max(1.0, std::min(b.height - pos.y(), 6.0));
    switch (type) {
    case ItemType::Text:
        item.geometry = QRectF(pos, QSizeF(40, std::max(h, 4.0)));
        item.text = u"Testo"_s;
        break;
    case ItemType::Line:
        item.geometry = QRectF(pos, QSizeF(40, 0));
        break;
    case ItemType::Rect:
        item.geometry = QRectF(pos, QSizeF(30, std::max(h, 4.0)));
        break;
    case ItemType::Picture:
        item.geometry = QRectF(pos, QSizeF(20, 20));
        break;
    }
    b.items.push_back(item);
    // Taken before apply(), because b refers into doc, which is moved away there.
    const ItemRef ref{band, int(b.items.size()) - 1};
    apply(std::move(doc), u"Inserisci elemento"_s);
    selectItems({ref});
}

void Designer::insertField(const QString &text, int band, QPointF at)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    Band &b = doc.bands[band];
    if (int(b.items.size()) >= limits::kMaxItemsPerBand)
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppi elementi nella banda.   "_s);
    Item item;
    // The reference arrives complete with its brackets and becomes the item's whole text, cut at
    // the longest text allowed.
    item.text = text.left(limits::kMaxTextChars);
    // Snapping comes first and fitting second, so at the band's edge the field stays inside even
    // if that takes it off the grid.
    item.geometry = fitInBand(QRectF(QPointF(snap(at.x()), snap(at.y())), QSizeF(40, 5)), b);
    b.items.push_back(item);
    const ItemRef ref{band, int(b.items.size()) - 1};
    apply(std::move(doc), u"Inserisci campo"_s);
    selectItems({ref});
}

QRectF Designer::fitInBand(QRectF r, const Band &band) const
{
    // Inside the band's width, which ends at the right margin, and its height.
    const double width = bandWidth(band);
    // The size is reduced before the position is limited, so that width - r.width() cannot be
    // negative; std::clamp needs its lower bound not to exceed the upper. In a band 60 mm wide a
    // field of 40 dropped at 50 moves back to 20.
    r.setWidth(std::min(r.width(), width));
    r.setHeight(std::min(r.height(), std::max(band.height, 0.0)));
    r.moveLeft(std::clamp(r.left(), 0.0, width - r.width()));
    r.moveTop(std::clamp(r.top(), 0.0, std::max(0.0, band.height - r.height())));
    return r;
}

void Designer::moveSelection(double dx, double dy)
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    ReportDocument doc = m_doc;
    for (const ItemRef &r : items) {
        const Band &band = doc.bands[r.band];
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        // Stops at the band's edges; an item already outside is never pushed further out.
        const double width = bandWidth(band);
        double left = g.left() + dx;
        double top = g.top() + dy;
        // In a band 190 mm wide an item of 40 can go as far as 150. From 149.5 a step of 1 takes
        // it to 150; one already at 155 stays there but can still be moved left. Each item stops
        // by itself, so distances within the selection can shrink at an edge.
        if (dx > 0)
            left = std::min(left, std::max(g.left(), width - g.width()));
        else if (dx < 0)
            left = std::max(left, std::min(g.left(), 0.0));
        if (dy > 0)
            top = std::min(top, std::max(g.top(), band.height - g.height()));
        else if (dy < 0)
            top = std::max(top, std::min(g.top(), 0.0));
        g.moveTopLeft(QPointF(left, top));
    }
    apply(std::move(doc), u"Sposta"_s);
    selectItems(items);
}

void Designer::resizeSelection(double dw, double dh)
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    ReportDocument doc = m_doc;
    for (const ItemRef &r : items) {
        const Band &band = doc.bands[r.band];
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        // An item that already reaches past the edge keeps its size as the limit: it cannot grow,
        // but it can shrink without jumping. At 170 with a width of 40 in a band of 190, the limit
        // is 40 and not 20.
        const double maxW = std::max(g.width(), bandWidth(band) - g.left());
        const double maxH = std::max(g.height(), band.height - g.top());
        g.setWidth(std::clamp(g.width() + dw, 0.0, maxW));
        g.setHeight(std::clamp(g.height() + dh, 0.0, maxH));
    }
    apply(std::move(doc), u"Ridimensiona"_s);
    selectItems(items);
}

void Designer::dropField(const QString &text, QPointF scenePos)
{
    // This runs from a queued call, directly under the event loop, so what insertField() throws
    // has to be caught here.
    guarded(this, [&] {
        const int band = bandAt(scenePos);
        if (band < 0)
            return;
        // From scene units to millimetres measured from the band's corner, the coordinates in
        // which items are stored. A drop outside the bands is ignored.
        const QPointF local = (scenePos - bandRect(band).topLeft()) / K;
        insertField(text, band, local);
    });
}

void Designer::setItemGeometry(const ItemRef &ref, QRectF geometry)
{
    if (ref.band < 0 || ref.band >= int(m_doc.bands.size()) || ref.item < 0
        || ref.item >= int(m_doc.bands[ref.band].items.size()))
        return;
    Item item = m_doc.bands[ref.band].items[ref.item];
    // The rectangle is stored as given, without snapping and without keeping it inside the band.
    item.geometry = geometry;
    changeItem(ref, item, u"Posizione e dimensioni"_s);
}

void Designer::changeItem(const ItemRef &ref, const Item &item, const QString &what, int mergeKey)
{
    if (ref.band < 0 || ref.band >= int(m_doc.bands.size()) || ref.item < 0
        || ref.item >= int(m_doc.bands[ref.band].items.size()))
        return;
    ReportDocument doc = m_doc;
    // The whole item is replaced, so callers start from a fresh copy of the current one; an old
    // copy would take back changes made in the meantime.
    doc.bands[ref.band].items[ref.item] = item;
    apply(std::move(doc), what, mergeKey);
}

void Designer::changeBand(int band, const Band &value, const QString &what, int mergeKey)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    doc.bands[band] = value;
    apply(std::move(doc), what, mergeKey);
}

void Designer::setGroupExpression(int band, const QString &expression)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    // The expression is stored whatever it looks like. What follows only adjusts the print order,
    // and both changes form one undo step.
    doc.bands[band].groupExpression = expression;
    // A group over a field of the list's cards needs them read in that field's order: the key
    // goes first in the data band's order unless it leads it already.
    static const QRegularExpression fieldOnly(
        u"^\\s*\\[?\\s*(?:([A-Za-z_][A-Za-z0-9_]*)\\.)?([A-Za-z_][A-Za-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*)\\s*\\]?\\s*$"_s);
    // Matches a plain field with its source, with or without brackets and window:
    // "[Anagrafica.Zona]" gives "Anagrafica" and "Zona", and in "Main.Anagrafica.Zona" the window
    // is not used. A field without a source, or a function call, does not match and leaves the
    // order alone.
    const QRegularExpressionMatch m = fieldOnly.match(expression);
    if (m.hasMatch() && doc.bands[band].type == BandType::GroupHeader) {
        const QString source = m.captured(2);
        const QString field = m.captured(3);
        // The groups above this one keep their keys ahead of it.
        int level = 0;
        for (int i = 0; i < band; ++i)
            level += doc.bands[i].type == BandType::GroupHeader;
        // Only the first data band after the header is looked at; if it reads another source, no
        // order is changed.
        for (int i = band + 1; i < int(doc.bands.size()); ++i) {
            Band &dataBand = doc.bands[i];
            if (dataBand.type != BandType::MasterData)
                continue;
            // A source may be stored with its window; the part after the last dot is the component
            // that the expression names.
            const QString dataName = dataBand.dataSource.section(u'.', -1);
            if (dataName.compare(source, Qt::CaseInsensitive) == 0) {
                std::vector<SortKey> &keys = dataBand.sort;
                const auto same = [&](const SortKey &k) {
                    return k.field.compare(field, Qt::CaseInsensitive) == 0;
                };
                // The key belongs after those of the outer groups. At level 0, the keys Cognome
                // and Zona DESC become Zona DESC and Cognome; at level 1, Citta and Cognome become
                // Citta, Zona and Cognome. A key already at its place or before it is left where
                // it is.
                const int at = std::min(level, int(keys.size()));
                const auto found = std::find_if(keys.begin(), keys.end(), same);
                if (found == keys.end() || found - keys.begin() > at) {
                    // Built before the erase, which invalidates the iterator; this way a key that
                    // only changes place keeps its descending order.
                    SortKey key{field, found != keys.end() && found->descending};
                    if (found != keys.end())
                        keys.erase(found);
                    // Moving a key always fits, since it has just been removed. A new key is left
                    // out when the order is already at its limit.
                    if (int(keys.size()) < limits::kMaxSortKeys)
                        keys.insert(keys.begin() + std::min(at, int(keys.size())), key);
                }
            }
            break;
        }
    }
    apply(std::move(doc), u"Espressione del gruppo"_s);
}

void Designer::setPageSetup(const PageSetup &page)
{
    ReportDocument doc = m_doc;
    doc.page = page;
    apply(std::move(doc), u"Imposta pagina"_s);
}

void Designer::copySelection()
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    // The items are copied by value, so they survive later edits and the deletion of the
    // originals. The clipboard is the designer's own and is not emptied by a new or opened report,
    // so items can be carried from one layout to another.
    m_clipboard.clear();
    for (const ItemRef &r : items)
        m_clipboard.push_back(m_doc.bands[r.band].items[r.item]);
    updateActions();
}

void Designer::paste()
{
    if (m_clipboard.empty() || m_doc.bands.empty())
        return;
    int band = selectedBand();
    if (band < 0)
        band = 0;
    ReportDocument doc = m_doc;
    Band &b = doc.bands[band];
    // Checked for the whole clipboard at once: either everything is pasted or nothing.
    if (int(b.items.size() + m_clipboard.size()) > limits::kMaxItemsPerBand)
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppi elementi nella banda.   "_s);
    std::vector<ItemRef> pasted;
    for (Item item : m_clipboard) {
        // One grid step aside, so that the copy does not hide the original. The loop works on
        // copies, so the clipboard itself does not move and a second paste lands on the same spot
        // as the first.
        item.geometry.translate(kGrid, kGrid);
        b.items.push_back(item);
        pasted.push_back({band, int(b.items.size()) - 1});
    }
    apply(std::move(doc), u"Incolla"_s);
    selectItems(pasted);
}

void Designer::deleteSelection()
{
    auto items = selectedItems();
    // An item takes precedence: the band is deleted only when nothing on it is selected.
    if (items.empty()) {
        if (selectedBand() >= 0)
            removeBand(selectedBand());
        return;
    }
    ReportDocument doc = m_doc;
    // From the last index down, so that earlier indices stay valid.
    std::sort(items.begin(), items.end(), [](const ItemRef &a, const ItemRef &b) {
        return a.band != b.band ? a.band > b.band : a.item > b.item;
    });
    for (const ItemRef &r : items)
        doc.bands[r.band].items.erase(doc.bands[r.band].items.begin() + r.item);
    // As in removeBand(), the remembered indices would otherwise select the items that have moved
    // up into the free places.
    m_scene->clearSelection();
    apply(std::move(doc), u"Elimina"_s);
}

void Designer::alignSelection(Align how)
{
    const auto items = selectedItems();
    if (items.size() < 2)
        return;
    ReportDocument doc = m_doc;
    const QRectF first = doc.bands[items[0].band].items[items[0].item].geometry;
    // A start value that any real coordinate replaces, upwards or downwards according to the side.
    double edge = how == Align::Left || how == Align::Top ? 1e9 : -1e9;
    for (const ItemRef &r : items) {
        const QRectF g = doc.bands[r.band].items[r.item].geometry;
        // The outermost edge of the selection wins: left edges at 12, 10 and 30 all go to 10.
        // Centring uses the first item in layout order, which itself stays in place. Coordinates
        // count from each item's own band, so aligning at the top across bands gives equal
        // distances from each band's top.
        switch (how) {
        case Align::Left: edge = std::min(edge, g.left()); break;
        case Align::Right: edge = std::max(edge, g.right()); break;
        case Align::Top: edge = std::min(edge, g.top()); break;
        case Align::Bottom: edge = std::max(edge, g.bottom()); break;
        case Align::CenterH: edge = first.center().x(); break;
        }
    }
    for (const ItemRef &r : items) {
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        // Only moves are used here, so the items keep their sizes.
        switch (how) {
        case Align::Left: g.moveLeft(edge); break;
        case Align::Right: g.moveRight(edge); break;
        case Align::Top: g.moveTop(edge); break;
        case Align::Bottom: g.moveBottom(edge); break;
        case Align::CenterH: g.moveLeft(edge - g.width() / 2); break;
        }
    }
    apply(std::move(doc), u"Allinea"_s);
}

void Designer::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.25, 4.0);
    // 100% is the sheet at its real size at the screen's logical resolution.
    const double factor = m_zoom * logicalDpiX() / 25.4 / K;
    m_view->setTransform(QTransform::fromScale(factor, factor));
    // Writing the percentage back must not count as a new entry by the user.
    const QSignalBlocker block(m_zoomBox);
    m_zoomBox->setEditText(u"%1%"_s.arg(std::lround(m_zoom * 100)));
    if (m_view->onMoved)
        m_view->onMoved();
}

void Designer::setSnapToGrid(bool on)
{
    m_snap = on;
    // Only the dots of the grid are repainted; items that lie off the grid stay where they are
    // until they are moved.
    m_scene->update();
}

double Designer::snap(double mm) const
{
    // Rounds to the nearest multiple of the grid: with a grid of 2 mm, 7.3 would become 8.
    return m_snap ? std::round(mm / kGrid) * kGrid : mm;
}

void Designer::commitSceneGeometry()
{
    ReportDocument doc = m_doc;
    bool moved = false;
    // The call is queued, so the document may have changed since the gesture; the double bounds
    // keep the indices valid in both the graphics and the document.
    for (int i = 0; i < int(m_bandGraphics.size()) && i < int(doc.bands.size()); ++i) {
        const double h = m_bandGraphics[i]->rect().height() / K;
        // Multiplying by K and dividing again can leave a tiny difference. The tolerance keeps
        // that from counting as a change, so a band or an item that was not touched is not snapped
        // and keeps its exact values.
        if (std::abs(h - doc.bands[i].height) > 1e-6) {
            doc.bands[i].height = std::max(0.0, snap(h));
            moved = true;
        }
        for (int j = 0; j < int(m_elementGraphics[i].size()) && j < int(doc.bands[i].items.size()); ++j) {
            const ElementGraphic *g = m_elementGraphics[i][j];
            QRectF &geometry = doc.bands[i].items[j].geometry;
            const QPointF pos = g->pos() / K;
            const QSizeF size = g->rect().size() / K;
            // Position and size are compared separately: a move snaps only the position, and a
            // resize only the size.
            if (std::abs(pos.x() - geometry.x()) > 1e-6 || std::abs(pos.y() - geometry.y()) > 1e-6) {
                geometry.moveTopLeft(QPointF(snap(pos.x()), snap(pos.y())));
                moved = true;
            }
            if (std::abs(size.width() - geometry.width()) > 1e-6
                || std::abs(size.height() - geometry.height()) > 1e-6) {
                geometry.setSize(QSizeF(std::max(0.0, snap(size.width())),
                                        std::max(0.0, snap(size.height()))));
                moved = true;
            }
        }
    }
    if (moved)
        apply(std::move(doc), u"Sposta o ridimensiona"_s);
    else
        rebuildScene();
}

void Designer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Start on the page, not on the band captions left of it.
    const QRectF page = m_pageGraphic->sceneBoundingRect();
    // Done when the dialog is shown, because the viewport's height is not yet final in the
    // constructor.
    m_view->centerOn(page.center().x(), page.top() + m_view->viewport()->height() / 2.0 - 20);
}

void Designer::setFilePath(const QString &path)
{
    m_path = path;
    // An empty path means a layout without a file; the folder then stays, so the file dialogs
    // still open in a useful place.
    if (!path.isEmpty())
        m_folder = QFileInfo(path).absolutePath();
    updateActions();
}

void Designer::newReport()
{
    m_doc = ReportDocument();
    m_path.clear();
    // The steps on the stack hold snapshots of the previous document, and an undo would bring it
    // back under the new one. An emptied stack also counts as clean, so the title loses its
    // asterisk.
    m_undo->clear();
    rebuildScene();
    updateActions();
}

void Designer::openFile(const QString &path)
{
    // Loaded into a local first: if this throws, the present document, its path and its undo steps
    // are still untouched.
    ReportDocument doc = loadReportFile(path);
    m_doc = std::move(doc);
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    m_undo->clear();
    rebuildScene();
    updateActions();
}

void Designer::saveTo(const QString &path)
{
    // Writing comes first. If it throws, the path stays as it was and the document still counts as
    // modified.
    saveReportFile(m_doc, path);
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    m_undo->setClean();
    updateActions();
}

bool Designer::askToSave(const QString &text, const QString &discardText,
                         const QString &discardHint)
{
    // True means that the caller may go on. An unmodified layout needs no question.
    if (m_undo->isClean())
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(u"askToSave"_s);
    box.button(QMessageBox::Save)->setText(u"Salva"_s);
    box.button(QMessageBox::Discard)->setText(discardText);
    box.button(QMessageBox::Discard)->setToolTip(discardHint);
    box.button(QMessageBox::Cancel)->setText(u"Annulla"_s);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Save)) {
        // Stays false when the file dialog is cancelled or when guarded() has caught an error, so
        // a failed save does not close the designer or discard the changes.
        bool saved = false;
        guarded(this, [&] { saved = saveWithDialog(false); });
        return saved;
    }
    return box.clickedButton() == box.button(QMessageBox::Discard);
}

bool Designer::confirmClose()
{
    return askToSave(
        u"   Il tracciato è stato modificato. Salvare le modifiche prima di chiudere?   "_s,
        u"Non salvare"_s,
        u"Chiude senza scrivere il file: le modifiche restano nel tracciato in memoria"_s);
}

void Designer::reject()
{
    // Esc and the window's close button lead here in Qt as well as the menu entry, so the question
    // covers them too. Not calling the base class leaves the dialog open.
    if (confirmClose())
        QDialog::reject();
}

bool Designer::confirmDiscard()
{
    return askToSave(u"   Il tracciato è stato modificato. Salvare le modifiche?   "_s,
                     u"Scarta le modifiche"_s, u"Le modifiche vanno perse"_s);
}

void Designer::openWithDialog()
{
    if (!confirmDiscard())
        return;
    const QString path = QFileDialog::getOpenFileName(this, u"Apri tracciato di stampa"_s, m_folder,
                                                      u"Tracciati di stampa (*.frf)"_s);
    if (!path.isEmpty())
        openFile(path);
}

bool Designer::saveWithDialog(bool askName)
{
    QString path = m_path;
    // A layout that has a file is saved to it without a dialog, unless a new name is asked for.
    // False means that the user cancelled; a failed write leaves through an exception from
    // saveTo().
    if (askName || path.isEmpty()) {
        path = QFileDialog::getSaveFileName(this, u"Salva tracciato di stampa"_s,
                                            m_path.isEmpty() ? m_folder : m_path,
                                            u"Tracciati di stampa (*.frf)"_s);
        if (path.isEmpty())
            return false;
        // A name typed without the extension gets it: "etichette" becomes "etichette.frf".
        if (!path.endsWith(u".frf"_s, Qt::CaseInsensitive))
            path += u".frf"_s;
    }
    saveTo(path);
    return true;
}

void Designer::pageSetupWithDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(u"Imposta pagina"_s);
    auto *form = new QFormLayout(&dialog);
    dialog.setObjectName(u"pageSetup"_s);
    auto *paper = new QComboBox;
    paper->setObjectName(u"pagePaper"_s);
    paper->addItems({u"A4 (210 × 297 mm)"_s, u"Letter (216 × 279 mm)"_s,
                     u"Personalizzato (stampanti di etichette)"_s});
    // The entries follow the numeric values of Paper, in both directions: the index is turned back
    // into a Paper when the dialog is accepted.
    paper->setCurrentIndex(int(m_doc.page.paper));
    auto *orientation = new QComboBox;
    orientation->addItems({u"Verticale"_s, u"Orizzontale"_s});
    orientation->setCurrentIndex(m_doc.page.orientation == Orientation::Portrait ? 0 : 1);
    form->addRow(u"Formato"_s, paper);
    auto *width = new MmSpinBox;
    width->setObjectName(u"pageWidth"_s);
    auto *height = new MmSpinBox;
    height->setObjectName(u"pageHeight"_s);
    for (MmSpinBox *b : {width, height})
        b->setRange(limits::kMinPaper, limits::kMaxPaper);
    width->setValue(m_doc.page.customWidth);
    height->setValue(m_doc.page.customHeight);
    form->addRow(u"Larghezza del foglio"_s, width);
    form->addRow(u"Altezza del foglio"_s, height);
    // The sizes can be edited only for custom paper. They are filled and stored for the other
    // formats too, so a custom size is not lost by switching to A4 and back. The pointers are
    // captured by value because the connection uses its own copy.
    const auto custom = [=](int index) {
        width->setEnabled(index == int(Paper::Custom));
        height->setEnabled(index == int(Paper::Custom));
    };
    custom(paper->currentIndex());
    connect(paper, &QComboBox::currentIndexChanged, &dialog, custom);
    form->addRow(u"Orientamento"_s, orientation);
    // Left, top, right, bottom: the labels, the values and the reading after the dialog share this
    // order.
    QDoubleSpinBox *margins[4];
    const QString labels[] = {u"Margine sinistro"_s, u"Margine superiore"_s, u"Margine destro"_s,
                              u"Margine inferiore"_s};
    const double values[] = {m_doc.page.marginLeft, m_doc.page.marginTop, m_doc.page.marginRight,
                             m_doc.page.marginBottom};
    for (int i = 0; i < 4; ++i) {
        margins[i] = new MmSpinBox;
        margins[i]->setRange(0, 100);
        margins[i]->setValue(values[i]);
        form->addRow(labels[i], margins[i]);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"Annulla"_s);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PageSetup page;
    page.paper = Paper(std::clamp(paper->currentIndex(), 0, int(Paper::Custom)));
    page.customWidth = width->value();
    page.customHeight = height->value();
    page.orientation = orientation->currentIndex() == 0 ? Orientation::Portrait
                                                        : Orientation::Landscape;
    page.marginLeft = margins[0]->value();
    page.marginTop = margins[1]->value();
    page.marginRight = margins[2]->value();
    page.marginBottom = margins[3]->value();
    // Checked before the document is touched. The dialog is already closed at this point, so the
    // message leaves the old page setup in force.
    if (!page.marginsFit())
        throw core::Error(core::ErrorCode::InvalidValue, u"   I margini sono troppo grandi.   "_s);
    setPageSetup(page);
}

void Designer::loadPictureWithDialog()
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    const ItemRef ref = items.front();
    const QString path = QFileDialog::getOpenFileName(
        this, u"Carica immagine"_s, m_folder, u"Immagini (*.png *.jpg *.jpeg *.bmp *.gif)"_s);
    if (path.isEmpty())
        return;
    QFile file(path);
    // The size is checked before anything is read, so a huge file is not loaded into memory just
    // to be refused.
    if (file.size() > limits::kMaxImageBytes || !file.open(QIODevice::ReadOnly))
        throw core::Error(core::ErrorCode::Io,
                        u"   L'immagine non si può caricare o è troppo grande.   "_s);
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks the reader for the dimensions before any decoding. A file whose format is not
    // recognized gives an invalid size and is refused with the same message as one that is too
    // large.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > limits::kMaxImageSide
        || size.height() > limits::kMaxImageSide)
        throw core::Error(core::ErrorCode::InvalidValue, u"   Il file non è un'immagine leggibile.   "_s);
    Item item = m_doc.bands[ref.band].items[ref.item];
    // The file's original bytes are kept, not a decoded image; ElementGraphic decodes them again
    // for display.
    item.imageData = bytes;
    changeItem(ref, item, u"Immagine"_s);
}

void Designer::previewReport()
{
    // Stands in for a missing registry, so that the search below and the build need no special
    // case.
    static const DataSourceRegistry empty;
    const DataSourceRegistry &registry = m_registry ? *m_registry : empty;
    BuildOptions options;
    // Collects the data bands whose source is named but not registered. Bands without a source
    // name are not listed.
    for (const Band &b : m_doc.bands)
        if (b.type == BandType::MasterData && !b.dataSource.isEmpty() && !registry.find(b.dataSource))
            options.missingSources << b.dataSource;
    // Built from the document in memory, so unsaved changes show in the preview. An exception from
    // the build leaves this method before a window opens; the menu action shows it through
    // guarded().
    PreviewWindow preview(buildReport(m_doc, registry, options), m_title, this);
    preview.exec();
}

} // namespace report
