#pragma once

#include "platform/layout/layoutgrid.h"
#include "platform/layout/layoutplacement.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QTableView;

namespace layout {

// The window and grid layout store of the main window: its placement and show state and the
// widths and order of the linked grids' columns, kept in an INI file between runs.
//
// The window's section is its class name (without namespace), a grid's section that name
// followed by the grid's object name. NormPos is the window's normal geometry in Qt's sense,
// the client area without the window manager's frame, so that it comes back through
// setGeometry() the same on every platform. Qt knows no minimized or maximized positions:
// MinMaxPos and the "minimized position set" flag are kept as last read (0 when never read),
// while the "back to maximized" flag follows the window state at saving.
//
// The file is read afresh for each restore and written afresh for each save; nothing of it is
// held open in between.
class FormStorage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormStorage)

public:
    explicit FormStorage(QObject *parent = nullptr);
    ~FormStorage() override;

    // An empty name makes restore() and save() do nothing.
    void setIniFileName(const QString &path);
    QString iniFileName() const { return m_fileName; }

    // The window whose layout is kept. Its first show runs the second restore.
    void setWindow(QWidget *window);
    QWidget *window() const { return m_window; }
    QString windowSection() const;

    // Links a grid. Not owned: it must stay alive as long as this store may restore or save.
    void addGrid(GridColumns *grid);
    // Links a table view through an adapter that this store owns; the view may go first.
    GridColumns *addGrid(QTableView *view, FieldNameFunction fieldName);

    // Reads the file and applies it to the window and the grids. Never fails: a missing or
    // damaged file leaves them as they are. Counts as restored even when the stored version
    // stops it.
    void restore();

    // Writes the window and the grids to the file, if the layout has been restored in this
    // run. Throws core::Error(Io), detail "Unable to write to <file>", when it cannot be written.
    void save();

    // The window calls this from closeEvent() once it has agreed to close. Throws like save().
    void saveOnClose();
    // The window calls this from its destructor. Saves with Visible = 1 unless a save already
    // happened or was attempted on the close path. Throws like save(): the caller must not let
    // it leave the destructor.
    void saveOnDestroy();

    bool isRestored() const { return m_restored; }
    bool isSaved() const { return m_saved; }

    // The window's placement and the screens as Qt reports them now.
    WindowPlacement currentPlacement() const;
    static ScreenInfo currentScreens();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreWindow(const LayoutIni &ini, const QString &section);
    void write(bool visible);

    QString m_fileName;
    QPointer<QWidget> m_window;
    std::vector<GridColumns *> m_grids;
    std::vector<std::unique_ptr<GridColumns>> m_ownedGrids;
    // What Qt cannot report: kept from the last applied placement.
    int m_minPositionFlag = 0;
    QPoint m_minPosition;
    QPoint m_maxPosition;
    bool m_restored = false;
    bool m_saved = false;
    bool m_closeSaveTried = false;
    bool m_shown = false;
};

} // namespace layout
