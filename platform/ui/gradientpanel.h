#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

// The header panel: a vertical gradient in a fixed number of colour steps, from the
// application-workspace grey at the top to silver at the bottom. Children (the button
// panels) are drawn over it.
class GradientPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GradientPanel)

public:
    static constexpr int DefaultHeight = 41;
    static constexpr int DefaultSteps = 120;

    // Qt's palette has no application-workspace role; this is the classic desktop's
    // default for it.
    static QColor appWorkspaceColor() { return QColor(171, 171, 171); }
    static QColor silverColor() { return QColor(192, 192, 192); }

    explicit GradientPanel(QWidget *parent = nullptr);
    ~GradientPanel() override;

    void setColors(const QColor &top, const QColor &bottom);
    QColor topColor() const { return m_top; }
    QColor bottomColor() const { return m_bottom; }

    // At least 2.
    void setSteps(int steps);
    int steps() const { return m_steps; }

    // The colour of pixel row y (0 at the top) at the current height.
    QColor colorAtRow(int y) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_top = appWorkspaceColor();
    QColor m_bottom = silverColor();
    int m_steps = DefaultSteps;
};

} // namespace ui
