#include "platform/layout/formstorage.h"

#include "platform/layout/layoutini.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTableView>
#include <QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

namespace layout {

namespace {

constexpr Qt::WindowStates SizeStates =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

FormStorage::FormStorage(QObject *parent) : QObject(parent) {}

FormStorage::~FormStorage() = default;

void FormStorage::setIniFileName(const QString &path)
{
    m_fileName = path;
}

void FormStorage::setWindow(QWidget *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_shown = window && window->isVisible();
    if (window)
        window->installEventFilter(this);
}

QString FormStorage::windowSection() const
{
    if (!m_window)
        return QString();
    const QString className = QString::fromLatin1(m_window->metaObject()->className());
    return className.sliced(className.lastIndexOf(u':') + 1);
}

void FormStorage::addGrid(GridColumns *grid)
{
    if (grid)
        m_grids.push_back(grid);
}

GridColumns *FormStorage::addGrid(QTableView *view, FieldNameFunction fieldName)
{
    auto &owned =
        m_ownedGrids.emplace_back(std::make_unique<HeaderColumns>(view, std::move(fieldName)));
    m_grids.push_back(owned.get());
    return owned.get();
}

WindowPlacement FormStorage::currentPlacement() const
{
    WindowPlacement p;
    if (!m_window)
        return p;
    const Qt::WindowStates state = m_window->windowState();
    // geometry() is the normal one unless the window is maximized or full screen.
    QRect normal = m_window->geometry();
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QRect stored = m_window->normalGeometry();
        if (stored.isValid())
            normal = stored;
    }
    p = WindowPlacement::fromGeometry(normal);
    p.flags = m_minPositionFlag;
    if ((state & Qt::WindowMinimized) && (state & Qt::WindowMaximized))
        p.flags |= WindowPlacement::RestoreToMaximized;
    if ((state & Qt::WindowMinimized)
        || QGuiApplication::applicationState() == Qt::ApplicationHidden)
        p.showCmd = WindowPlacement::ShowMinimized;
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        p.showCmd = WindowPlacement::ShowMaximized;
    else
        p.showCmd = WindowPlacement::ShowNormal;
    p.minPosition = m_minPosition;
    p.maxPosition = m_maxPosition;
    return p;
}

ScreenInfo FormStorage::currentScreens()
{
    ScreenInfo info;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return info;
    info.size = primary->size();
    info.pixelsPerInch = int(std::lround(primary->logicalDotsPerInch()));
    info.available.append(primary->availableGeometry());
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        if (screen != primary)
            info.available.append(screen->availableGeometry());
    }
    return info;
}

void FormStorage::restore()
{
    if (m_fileName.isEmpty() || !m_window)
        return;
    LayoutIni ini;
    ini.load(m_fileName);
    m_restored = true;
    const QString section = windowSection();
    if (readFormVersion(ini, section) < LayoutVersion)
        return;
    restoreWindow(ini, section);
    for (GridColumns *grid : m_grids)
        restoreColumns(ini, gridSection(section, *grid), *grid);
}

void FormStorage::restoreWindow(const LayoutIni &ini, const QString &section)
{
    const ScreenInfo screen = currentScreens();
    const StoredWindow stored = readWindow(ini, section, currentPlacement(), screen);
    if (stored.placementFound && stored.pixelsPerInch == screen.pixelsPerInch) {
        // The main window's border is resizable, so the stored size is used as it stands.
        if (const auto rect = normalRectToApply(stored.placement, screen)) {
            m_minPositionFlag = stored.placement.flags & WindowPlacement::MinPositionSet;
            m_minPosition = stored.placement.minPosition;
            m_maxPosition = stored.placement.maxPosition;
            // A maximized window would take the rectangle as its maximized one.
            m_window->setWindowState(m_window->windowState() & ~SizeStates);
            m_window->setGeometry(*rect);
        }
    }
    Qt::WindowStates state = m_window->windowState() & ~SizeStates;
    switch (showStateFor(stored.showCmd)) {
    case ShowState::Normal:
        break;
    case ShowState::Maximized:
        state |= Qt::WindowMaximized;
        break;
    case ShowState::Minimized:
        // Shown minimized; restored from there, it is maximized when the flag says so.
        if (stored.placement.flags & WindowPlacement::RestoreToMaximized)
            state |= Qt::WindowMaximized;
        // The restore before the first show leaves the minimizing to the one at the show:
        // taking the minimized state back from a hidden X11 window maps it at once, so the
        // second restore could not start from a normal window without showing it.
        if (m_shown)
            state |= Qt::WindowMinimized;
        break;
    }
    if (state != m_window->windowState())
        m_window->setWindowState(state);
}

void FormStorage::save()
{
    write(false);
}

void FormStorage::saveOnClose()
{
    m_closeSaveTried = true;
    write(false);
}

void FormStorage::saveOnDestroy()
{
    if (m_closeSaveTried || m_saved)
        return;
    m_closeSaveTried = true;
    write(true);
}

void FormStorage::write(bool visible)
{
    if (!m_restored || m_fileName.isEmpty() || !m_window)
        return;
    // Other sections and unknown keys of the window's section stay as they are.
    LayoutIni ini;
    ini.load(m_fileName);
    const QString section = windowSection();
    writeWindow(ini, section, currentPlacement(), currentScreens(), visible);
    for (const GridColumns *grid : m_grids)
        saveColumns(ini, gridSection(section, *grid), *grid);
    ini.save(m_fileName);
    m_saved = true;
}

bool FormStorage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        // Reading throws only when memory runs out; nothing may cross the event dispatch.
        try {
            restore();
        } catch (const std::exception &) {
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace layout
