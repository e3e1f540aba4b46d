#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

namespace layout {

class LayoutIni;

// Window placement as the settings file keeps it. The normal rectangle is the client area in
// screen pixels (device-independent), right and bottom exclusive: right = left + width.
struct WindowPlacement
{
    // Flags bits.
    static constexpr int MinPositionSet = 1;
    static constexpr int RestoreToMaximized = 2;
    // Show commands as stored.
    static constexpr int ShowNormal = 1;
    static constexpr int ShowMinimized = 2;
    static constexpr int ShowMaximized = 3;

    int flags = 0;
    int showCmd = ShowNormal;
    QPoint minPosition;
    QPoint maxPosition;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static WindowPlacement fromGeometry(const QRect &normal);
    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

// What the placement depends on: the primary screen's size and logical resolution, and where
// windows may go on every screen.
struct ScreenInfo
{
    QSize size;
    int pixelsPerInch = 96;
    QList<QRect> available; // the primary screen's available geometry first
};

// What reading the window section gave, over the current placement.
struct StoredWindow
{
    WindowPlacement placement;
    bool placementFound = false; // a MinMaxPos or NormPos text was found
    int pixelsPerInch = 0;
    int showCmd = 0;
};

enum class ShowState { Normal, Minimized, Maximized };

inline constexpr int LayoutVersion = 0;

// "(%dx%d)" of the screen size, appended to MinMaxPos and NormPos.
QString screenSizeSuffix(QSize size);

// The stored layout version; 0 when missing or malformed.
int readFormVersion(const LayoutIni &ini, QStringView section);

StoredWindow readWindow(const LayoutIni &ini, QStringView section, const WindowPlacement &current,
                        const ScreenInfo &screen);

// Writes every key of the window section, FormVersion first and Visible last.
void writeWindow(LayoutIni &ini, QStringView section, const WindowPlacement &placement,
                 const ScreenInfo &screen, bool visible);

ShowState showStateFor(int showCmd);

// Windows larger than this in either direction are refused (the X11 protocol's own limit).
inline constexpr int MaxWindowExtent = 32767;

// The rectangle to give the window, or nothing when the stored one must not be applied: left
// not before right, an empty height, or a side beyond MaxWindowExtent. A size larger than all
// the screens together is cut down to theirs; a rectangle that lies off every screen is moved
// (and shrunk if needed) onto the first available area, so that the window stays within reach.
std::optional<QRect> normalRectToApply(const WindowPlacement &placement, const ScreenInfo &screen);

// Whether enough of the rectangle lies on one of the areas to be grabbed and moved.
bool isReachable(const QRect &rect, const QList<QRect> &available);
QRect keepReachable(const QRect &rect, const QList<QRect> &available);

} // namespace layout
