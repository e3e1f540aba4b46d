#pragma once

#include <QGraphicsView>
#include <QTreeWidget>

#include <functional>

// The designer's canvas: the view of the design page, its rulers and the list of fields that
// drag onto it.
namespace report {

class Designer;

// The design page; takes fields dropped from the field list.
class DesignView final : public QGraphicsView
{
public:
    DesignView(Designer *designer, QGraphicsScene *scene, QWidget *parent);
    Designer *designer() const { return m_designer; }

    // Called when what the view shows moved: scrolled, resized, zoomed.
    std::function<void()> onMoved;

    // Tells screen readers that the selection changed: the page's name says what it is.
    void selectionChanged();

protected:
    bool event(QEvent *e) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    Designer *m_designer;
};

// A ruler in millimetres along the top or the left of the design view, counted from the
// margin as the item positions are; the margin shows shaded.
class Ruler final : public QWidget
{
public:
    Ruler(Qt::Orientation orientation, QGraphicsView *view, QWidget *parent);

    // The margin before the origin and the length of the content after it, in millimetres.
    std::function<std::pair<double, double>()> extent;
    // Where on this ruler a length along it from the origin (the margin) falls, in pixels.
    double pixelOf(double mm) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Qt::Orientation m_orientation;
    QGraphicsView *m_view;
};

// The data sources and their fields; a field drags as its reference, "[Anagrafica.Campo]".
class FieldTree final : public QTreeWidget
{
public:
    explicit FieldTree(QWidget *parent);

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
};

} // namespace report
