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

    // Called when what the view shows moved: scrolled, resized, zoomed.
    std::function<void()> onMoved;

protected:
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

// A ruler in millimetres along the top or the left of the design view, measured from the
// sheet's top-left corner.
class Ruler final : public QWidget
{
public:
    Ruler(Qt::Orientation orientation, QGraphicsView *view, QWidget *parent);

    // Where on this ruler a length along it from the sheet's corner falls, in pixels.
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
