#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QKeySequence>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>

class QToolButton;

namespace dbw {

// A horizontal record navigator: first, prior, next, last, insert, delete, edit, post, cancel
// and refresh. Each button runs the table operation of its name; it asks nothing itself
// before deleting (the table's before-delete hook does). What a button's operation throws
// goes to the data source's sink, since no exception may cross Qt's event dispatch.
class DBNavigator : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBNavigator)

public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
    Q_ENUM(Button)
    static constexpr int ButtonCount = Refresh + 1;

    explicit DBNavigator(QWidget *parent = nullptr);
    explicit DBNavigator(DataSource *source, QWidget *parent = nullptr);
    ~DBNavigator() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }

    // Thirteen hints, one per button a navigator knows, in the order of Button followed by
    // find, set bookmark and go to bookmark (which are not shown).
    static QStringList defaultHints();
    void setHints(const QStringList &hints);
    QStringList hints() const { return m_hints; }

    // The keys of each button, after the desktop's conventions: Ctrl+Home, Ctrl+PgUp,
    // Ctrl+PgDown, Ctrl+End, Ctrl+N or Ins, Ctrl+Del, F2, Ctrl+S, Esc, F5.
    static QList<QKeySequence> keysOf(Button which);
    // Makes the keys work while the input focus is inside scope (which may be given several
    // times, for several pages). A key does what a click on its button does, and only while
    // the button is enabled. The tooltips name the keys from the first call on.
    void addShortcuts(QWidget *scope);

    // The fixed height (30 for the card navigator, 25 by default); pictures follow it.
    void setNavigatorHeight(int height);

    QToolButton *button(Button which) const { return m_buttons[size_t(which)]; }
    // Runs the button's operation as a click does (also when the button is disabled).
    void run(Button which);

signals:
    // After a button's operation ran to its end.
    void buttonDone(dbw::DBNavigator::Button which);

private:
    void updateButtons();

    QPointer<DataSource> m_source;
    QList<QMetaObject::Connection> m_connections;
    QStringList m_hints;
    bool m_keysShown = false;
    std::array<QToolButton *, ButtonCount> m_buttons{};
};

} // namespace dbw
