#include "platform/ui/gradientpanel.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace ui {

GradientPanel::GradientPanel(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(DefaultHeight);
}

GradientPanel::~GradientPanel() = default;

void GradientPanel::setColors(const QColor &top, const QColor &bottom)
{
    m_top = top;
    m_bottom = bottom;
    update();
}

void GradientPanel::setSteps(int steps)
{
    m_steps = std::max(2, steps);
    update();
}

QColor GradientPanel::colorAtRow(int y) const
{
    const int rows = height();
    if (rows <= 1)
        return m_top;
    y = std::clamp(y, 0, rows - 1);
    // The row picks one of the steps, so the first row is exactly the top colour and the
    // last exactly the bottom one, whatever the height.
    const int step = (y * (m_steps - 1) * 2 + (rows - 1)) / (2 * (rows - 1));
    const auto mix = [&](int a, int b) { return a + (b - a) * step / (m_steps - 1); };
    return QColor(mix(m_top.red(), m_bottom.red()), mix(m_top.green(), m_bottom.green()),
                  mix(m_top.blue(), m_bottom.blue()));
}

QSize GradientPanel::sizeHint() const
{
    return {QWidget::sizeHint().width(), DefaultHeight};
}

void GradientPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    for (int y = dirty.top(); y <= dirty.bottom(); ++y)
        painter.fillRect(dirty.left(), y, dirty.width(), 1, colorAtRow(y));
}

} // namespace ui
