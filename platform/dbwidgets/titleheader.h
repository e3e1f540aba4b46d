#pragma once

#include <QColor>
#include <QHash>
#include <QHeaderView>

namespace dbw {

// The column titles of a grid: each title is a button (a left click emits titleClicked),
// a drag of a separator resizes a column, and a drag of a title with the right mouse
// button moves the column. Each title has its own colour.
class TitleHeader final : public QHeaderView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TitleHeader)

public:
    explicit TitleHeader(QWidget *parent = nullptr);

    void setTitleButtons(bool on);
    bool titleButtons() const { return m_titleButtons; }
    void setColumnsMovable(bool on) { m_movable = on; }
    bool columnsMovable() const { return m_movable; }

    // By logical section; sections without a colour of their own use the button colour.
    void setTitleColor(int logical, const QColor &color);
    QColor titleColor(int logical) const;
    void clearTitleColors();

signals:
    void titleClicked(int logical);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    bool m_titleButtons = true;
    bool m_movable = true;
    bool m_rightDrag = false;
    int m_pressed = -1;
    QHash<int, QColor> m_colors;
};

} // namespace dbw
