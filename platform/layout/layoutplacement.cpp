/*
 * Converts a window's placement to and from the keys of a settings section, and works out which
 * rectangle a stored placement may give the window. readWindow lays the stored numbers over the
 * current placement; normalRectToApply then checks the normal rectangle, limits its size and
 * passes it to keepReachable, which moves it onto a screen if needed. writeWindow goes the other
 * way. No window is touched here: the caller supplies placement and screens and applies the
 * result.
 */
#include "platform/layout/layoutplacement.h"

#include "platform/layout/layoutini.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace layout {

namespace {

const QString MinMaxPosKey = u"MinMaxPos"_s;
const QString NormPosKey = u"NormPos"_s;

// The sized key when it holds text, else the plain one; nothing when neither does.
std::optional<QString> readPair(const LayoutIni &ini, QStringView section, const QString &key,
                                const ScreenInfo &screen)
{
    // On a 1920x1080 screen "NormPos(1920x1080)" is tried first. The plain key holds what
    // writeWindow stored last, whatever the screen size was then.
    QString text = ini.value(section, key + screenSizeSuffix(screen.size));
    if (text.isEmpty())
        text = ini.value(section, key);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString fourNumbers(int a, int b, int c, int d)
{
    return u"%1,%2,%3,%4"_s.arg(a).arg(b).arg(c).arg(d);
}

// How much of a window must show on some screen for its user to reach it.
constexpr int ReachMargin = 48;

} // namespace

// Adds the width instead of using QRect::right(), which is one less: x = 100 and width = 800 give
// right = 900, not 899. Flags, show command and the two positions keep their defaults.
WindowPlacement WindowPlacement::fromGeometry(const QRect &normal)
{
    WindowPlacement p;
    p.left = normal.x();
    p.top = normal.y();
    p.right = normal.x() + normal.width();
    p.bottom = normal.y() + normal.height();
    return p;
}

QString screenSizeSuffix(QSize size)
{
    return u"(%1x%2)"_s.arg(size.width()).arg(size.height());
}

int readFormVersion(const LayoutIni &ini, QStringView section)
{
    // LayoutVersion is 0 as well, so a section without the key reads like one that writeWindow
    // wrote.
    return parseDecimal(ini.value(section, u"FormVersion")).value_or(0);
}

StoredWindow readWindow(const LayoutIni &ini, QStringView section, const WindowPlacement &current,
                        const ScreenInfo &screen)
{
    StoredWindow stored;
    WindowPlacement &p = stored.placement;
    // Starting from the current placement leaves every field without a stored value as it is. The
    // stored show command goes to stored.showCmd only; p.showCmd stays the current one.
    p = current;
    p.flags = parseDecimal(ini.value(section, u"Flags")).value_or(current.flags);

    if (const auto text = readPair(ini, section, MinMaxPosKey, screen)) {
        stored.placementFound = true;
        const auto n = parseNumberList(*text, 4);
        // Missing numbers become 0 here, not the current values: "5,6" gives (5,6) and (0,0).
        p.minPosition = QPoint(n[0].value_or(0), n[1].value_or(0));
        p.maxPosition = QPoint(n[2].value_or(0), n[3].value_or(0));
    }
    if (const auto text = readPair(ini, section, NormPosKey, screen)) {
        stored.placementFound = true;
        const auto n = parseNumberList(*text, 4);
        // Each edge falls back on its own: "100,x,900" sets left and right and keeps the current
        // top and bottom.
        p.left = n[0].value_or(current.left);
        p.top = n[1].value_or(current.top);
        p.right = n[2].value_or(current.right);
        p.bottom = n[3].value_or(current.bottom);
    }
    stored.pixelsPerInch =
        parseDecimal(ini.value(section, u"PixelsPerInch")).value_or(screen.pixelsPerInch);
    stored.showCmd = parseDecimal(ini.value(section, u"ShowCmd")).value_or(0);
    return stored;
}

void writeWindow(LayoutIni &ini, QStringView section, const WindowPlacement &p,
                 const ScreenInfo &screen, bool visible)
{
    const QString suffix = screenSizeSuffix(screen.size);
    const QString minMax =
        fourNumbers(p.minPosition.x(), p.minPosition.y(), p.maxPosition.x(), p.maxPosition.y());
    const QString normal = fourNumbers(p.left, p.top, p.right, p.bottom);

    ini.setValue(section, u"FormVersion", QString::number(LayoutVersion));
    ini.setValue(section, u"Flags", QString::number(p.flags));
    ini.setValue(section, u"ShowCmd", QString::number(p.showCmd));
    ini.setValue(section, u"PixelsPerInch", QString::number(screen.pixelsPerInch));
    // Both keys get the same text, so a later read on another screen size still finds the plain
    // one. Sized keys of other screens are left untouched.
    ini.setValue(section, MinMaxPosKey + suffix, minMax);
    ini.setValue(section, MinMaxPosKey, minMax);
    ini.setValue(section, NormPosKey + suffix, normal);
    ini.setValue(section, NormPosKey, normal);
    ini.setValue(section, u"Visible", visible ? u"1"_s : u"0"_s);
}

ShowState showStateFor(int showCmd)
{
    switch (showCmd) {
    case 2:
    case 6:
    case 7:
        return ShowState::Minimized;
    case 3:
        return ShowState::Maximized;
    // Includes 0, which readWindow gives when ShowCmd is missing or malformed.
    default:
        return ShowState::Normal;
    }
}

std::optional<QRect> normalRectToApply(const WindowPlacement &p, const ScreenInfo &screen)
{
    if (p.left >= p.right)
        return std::nullopt;
    // 64 bits: the stored numbers may span the whole int range.
    const qint64 width = qint64(p.right) - p.left;
    const qint64 height = qint64(p.bottom) - p.top;
    // Past this test both sides lie in 1..32767, which makes the narrowing to int below lossless.
    if (width > MaxWindowExtent || height <= 0 || height > MaxWindowExtent)
        return std::nullopt;
    // No normal window is larger than all the screens together.
    QSize size{int(width), int(height)};
    if (!screen.available.isEmpty()) {
        QRect desktop;
        for (const QRect &area : screen.available)
            desktop = desktop.united(area);
        // The limit is the rectangle around all areas: two 1920x1080 screens side by side allow
        // 3840x1080.
        size = size.boundedTo(desktop.size());
    }
    // Far-away corners would overflow QRect's arithmetic; they are off every screen anyway.
    const qint64 limit = 2 * qint64(MaxWindowExtent);
    // The limit is 65534. The replacement corner lies far to the upper left, so keepReachable
    // normally puts the window at the top left of the first area, even if the stored corner was
    // far to the right.
    if (p.left < -limit || p.left > limit || p.top < -limit || p.top > limit)
        return keepReachable(QRect(QPoint(int(-limit), int(-limit)), size), screen.available);
    return keepReachable(QRect(QPoint(p.left, p.top), size), screen.available);
}

bool isReachable(const QRect &rect, const QList<QRect> &available)
{
    // A window narrower or lower than the margin must show in full in that direction, since it can
    // never show 48 pixels.
    const int needWidth = std::min(rect.width(), ReachMargin);
    const int needHeight = std::min(rect.height(), ReachMargin);
    return std::any_of(available.begin(), available.end(), [&](const QRect &area) {
        const QRect common = area.intersected(rect);
        // Both conditions must hold on the same area; 24 pixels on each of two screens do not add
        // up. With an area 1920 wide from 0, a wide window at left = 1872 shows 48 pixels and
        // passes, at 1873 it fails.
        return common.width() >= needWidth && common.height() >= needHeight;
    });
}

QRect keepReachable(const QRect &rect, const QList<QRect> &available)
{
    if (available.isEmpty() || isReachable(rect, available))
        return rect;
    const QRect area = available.first();
    // Shrinking comes first because std::clamp needs its upper bound not below the lower one. In
    // an area 1920 wide from 0, a window 800 wide at left = 2500 is clamped to 0..1120 and ends at
    // 1120.
    QRect fitted(rect.topLeft(), rect.size().boundedTo(area.size()));
    fitted.moveLeft(
        std::clamp(fitted.left(), area.left(), area.left() + area.width() - fitted.width()));
    fitted.moveTop(
        std::clamp(fitted.top(), area.top(), area.top() + area.height() - fitted.height()));
    return fitted;
}

} // namespace layout
