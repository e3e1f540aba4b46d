/*
 * Computes where a window must go so that its frame fits the screen's available area, then applies
 * the result. The rectangle arithmetic stands apart from the widget handling, which supplies the
 * screen and the frame margins and sets a new geometry when it differs.
 */
#include "platform/ui/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace ui {

QRect fitInside(const QRect &geometry, const QMargins &frame, const QRect &available,
                const QSize &minimum)
{
    const QRect outer = geometry.marginsAdded(frame);
    if (available.isEmpty() || available.contains(outer))
        return geometry;
    // The minimum is applied last, so it wins over the room and the window may still be too large.
    const QSize room = available.marginsRemoved(frame).size();
    QSize size = geometry.size().boundedTo(room).expandedTo(minimum);
    QRect fitted(geometry.topLeft(), size);
    // With an area from 0 to 1023, side frames of 4 and a client 300 wide at x 900, the outer span
    // 896 to 1203 becomes 716 to 1023 and the client starts at 720.
    QRect fittedOuter = fitted.marginsAdded(frame);
    // Into the area from the right and bottom first, so that the top left corner (and the
    // title bar) stays reachable when the window is still too large.
    if (fittedOuter.right() > available.right())
        fittedOuter.moveRight(available.right());
    if (fittedOuter.bottom() > available.bottom())
        fittedOuter.moveBottom(available.bottom());
    if (fittedOuter.left() < available.left())
        fittedOuter.moveLeft(available.left());
    if (fittedOuter.top() < available.top())
        fittedOuter.moveTop(available.top());
    return fittedOuter.marginsRemoved(frame);
}

void keepOnScreen(QWidget *window)
{
    if (!window || !window->isWindow())
        return;
    // Null when the window's centre lies on no screen.
    QScreen *screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QMargins frame;
    if (window->isVisible() && window->frameGeometry() != window->geometry()) {
        const QRect f = window->frameGeometry();
        const QRect g = window->geometry();
        frame = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                         f.bottom() - g.bottom());
    } else {
        const int border = 4;
        frame = QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border,
                         border, border);
    }
    const QRect fitted =
        fitInside(window->geometry(), frame, screen->availableGeometry(), window->minimumSize());
    if (fitted != window->geometry())
        window->setGeometry(fitted);
}

} // namespace ui
