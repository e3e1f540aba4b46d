#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// Where a window goes so that its frame lies wholly inside the available area: unchanged
// when it fits; otherwise moved in, and shrunk to the area (never below minimum) when it is
// larger. geometry is the client area, frame what the window manager adds around it.
QRect fitInside(const QRect &geometry, const QMargins &frame, const QRect &available,
                const QSize &minimum);

// Applies fitInside() to a top-level window on the screen it is on (or will be on), with
// the frame it has or, before it is shown, the usual title bar and borders.
void keepOnScreen(QWidget *window);

} // namespace ui
