/*
 * Builds a row of tool buttons that act on the table behind a data source and keeps them enabled
 * or disabled to suit that table. Clicks and shortcut keys both end in run(), which calls the
 * table and then updateButtons(); the data source's signals lead to updateButtons() too. The
 * picture table, the button array and the list of enabled flags are all indexed by the value of
 * Button, so a change to that enum must be made in each of them.
 */
#include "platform/dbwidgets/dbnavigator.h"

#include "platform/db/table.h"
#include "platform/ui/accessible.h"

#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace dbw {
namespace {

// The picture is a resource path; the style's fallback is used when nothing exists at that path.
struct ButtonInfo
{
    const char16_t *picture;
    QStyle::StandardPixmap fallback;
    const char16_t *objectName;
};

// In the order of Button. A row left out would still compile, with the last entry zeroed, so add
// or move rows together with the enum.
constexpr ButtonInfo buttonInfo[DBNavigator::ButtonCount] = {
    {u":/icons/nav_primo.svg", QStyle::SP_MediaSkipBackward, u"nav_first"},
    {u":/icons/nav_precedente.svg", QStyle::SP_MediaSeekBackward, u"nav_prior"},
    {u":/icons/nav_successivo.svg", QStyle::SP_MediaSeekForward, u"nav_next"},
    {u":/icons/nav_ultimo.svg", QStyle::SP_MediaSkipForward, u"nav_last"},
    {u":/icons/nav_inserisci.svg", QStyle::SP_FileDialogNewFolder, u"nav_insert"},
    {u":/icons/nav_cancella.svg", QStyle::SP_TrashIcon, u"nav_delete"},
    {u":/icons/nav_modifica.svg", QStyle::SP_FileDialogDetailedView, u"nav_edit"},
    {u":/icons/nav_conferma.svg", QStyle::SP_DialogApplyButton, u"nav_post"},
    {u":/icons/nav_annulla.svg", QStyle::SP_DialogCancelButton, u"nav_cancel"},
    {u":/icons/nav_aggiorna.svg", QStyle::SP_BrowserReload, u"nav_refresh"},
};

// The look is fixed and does not follow the desktop theme: silver to the workspace grey,
// flat colours under the mouse and when pressed.
const auto navigatorStyle =
    u"QToolButton { border: 1px solid rgb(128, 128, 128); border-radius: 0px;"
    u" background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
    u" stop: 0 rgb(192, 192, 192), stop: 1 rgb(171, 171, 171)); }"
    u" QToolButton:hover { background: rgb(199, 199, 202); }"
    u" QToolButton:pressed { background: rgb(210, 211, 216); }"
    u" QToolButton:focus { border: 2px solid rgb(0, 84, 166); }"_s;

} // namespace

DBNavigator::DBNavigator(QWidget *parent) : QWidget(parent), m_hints(defaultHints())
{
    // No margins and no spacing: the buttons touch, and with their expanding size policy they
    // share the navigator's whole width and height.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *b = new QToolButton(this);
        const ButtonInfo &info = buttonInfo[i];
        const QString picture = QString::fromUtf16(info.picture);
        b->setIcon(QFile::exists(picture) ? QIcon(picture) : style()->standardIcon(info.fallback));
        b->setObjectName(QString::fromUtf16(info.objectName));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAutoRaise(false);
        // Reached by Tab only: a click leaves the focus, and a pending edit, where they are.
        b->setFocusPolicy(Qt::TabFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Captured by value, so each click handler keeps its own button after the loop has moved
        // on.
        const auto which = Button(i);
        connect(b, &QToolButton::clicked, this, [this, which] { run(which); });
        layout->addWidget(b);
        m_buttons[size_t(i)] = b;
    }
    setStyleSheet(navigatorStyle);
    // This call and the next two go through m_buttons, whose pointers are null until the loop
    // above has filled them.
    setHints(m_hints);
    setNavigatorHeight(25);
    updateButtons();
}

DBNavigator::DBNavigator(DataSource *source, QWidget *parent) : DBNavigator(parent)
{
    setDataSource(source);
}

DBNavigator::~DBNavigator() = default;

QStringList DBNavigator::defaultHints()
{
    return {u"Primo"_s,        u"Precedente"_s,         u"Successivo"_s,
            u"Ultimo"_s,       u"Inserisci"_s,          u"Cancella"_s,
            u"Modifica"_s,     u"Conferma modifiche"_s, u"Annulla modifiche"_s,
            u"Aggiorna"_s,     u"Find record"_s,        u"Set bookmark"_s,
            u"Goto bookmark"_s};
}

// A list shorter than the buttons leaves the remaining ones with an empty hint, and entries beyond
// the buttons are only kept for hints(). Once keys are shown, a button with two keys gets a
// tooltip such as "Inserisci (first, second)"; the accessible name stays the bare hint.
void DBNavigator::setHints(const QStringList &hints)
{
    m_hints = hints;
    for (int i = 0; i < ButtonCount; ++i) {
        const QString hint = i < hints.size() ? hints[i] : QString();
        QToolButton *b = m_buttons[size_t(i)];
        b->setAccessibleName(hint);
        QStringList keys;
        if (m_keysShown)
            for (const QKeySequence &k : keysOf(Button(i)))
                keys << ui::keyName(k);
        // Both arguments go into one arg() call, so a "%2" inside the hint is not taken for a
        // placeholder.
        b->setToolTip(keys.isEmpty() ? hint : u"%1 (%2)"_s.arg(hint, keys.join(u", "_s)));
    }
}

QList<QKeySequence> DBNavigator::keysOf(Button which)
{
    switch (which) {
    case First:
        return {QKeySequence(Qt::CTRL | Qt::Key_Home)};
    case Prior:
        return {QKeySequence(Qt::CTRL | Qt::Key_PageUp)};
    case Next:
        return {QKeySequence(Qt::CTRL | Qt::Key_PageDown)};
    case Last:
        return {QKeySequence(Qt::CTRL | Qt::Key_End)};
    case Insert:
        return {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::Key_Insert)};
    case Delete:
        return {QKeySequence(Qt::CTRL | Qt::Key_Delete)};
    case Edit:
        return {QKeySequence(Qt::Key_F2)};
    case Post:
        return {QKeySequence(Qt::CTRL | Qt::Key_S)};
    case Cancel:
        return {QKeySequence(Qt::Key_Escape)};
    case Refresh:
        return {QKeySequence(Qt::Key_F5)};
    }
    return {};
}

namespace {

// In a one-line box Ctrl+Home and the like would only move the text cursor, which Home and
// End do as well: there the navigator's keys come first. A memo keeps them for its text.
class LineEditKeys final : public QObject
{
public:
    using QObject::QObject;

protected:
    // Qt sends ShortcutOverride to the focused widget before it tries the shortcuts; a widget that
    // accepts it gets the key as ordinary input. Ignoring the event and returning true keeps the
    // line edit from seeing it, so the shortcut fires.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // An exact comparison: Ctrl+Shift+Home does not match and still selects text in the
            // box.
            const bool ctrl = key->modifiers() == Qt::ControlModifier;
            switch (key->key()) {
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                if (ctrl) {
                    event->ignore();
                    return true;
                }
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Only line edits already inside scope get the filter, so call this once the page is built. Give
// the same scope only once: two equal shortcuts in one scope are ambiguous, and Qt then emits
// activatedAmbiguously() instead of activated().
void DBNavigator::addShortcuts(QWidget *scope)
{
    auto *keys = new LineEditKeys(scope);
    for (QLineEdit *edit : scope->findChildren<QLineEdit *>())
        edit->installEventFilter(keys);
    for (int i = 0; i < ButtonCount; ++i) {
        const auto which = Button(i);
        for (const QKeySequence &key : keysOf(which)) {
            auto *shortcut = new QShortcut(key, scope);
            // Limits the key to focus inside scope, so pages side by side can use the same keys
            // for different navigators.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, which] {
                QToolButton *b = button(which);
                // isVisible() is also false when a parent is hidden, so a navigator on a page that
                // is not shown ignores its keys.
                if (b->isEnabled() && b->isVisible())
                    b->click();
            });
        }
    }
    // Set before setHints(), which reads it to decide whether the tooltips name the keys.
    m_keysShown = true;
    setHints(m_hints);
}

void DBNavigator::setNavigatorHeight(int height)
{
    setFixedHeight(height);
    // Leaves 4 pixels on each side: height 25 gives pictures of 17, height 30 gives 22, and
    // anything below 16 stays at 8.
    const int picture = std::max(8, height - 8);
    for (QToolButton *b : m_buttons)
        b->setIconSize(QSize(picture, picture));
}

void DBNavigator::setDataSource(DataSource *source)
{
    // Without this, a former source would go on triggering updates here.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_source = source;
    if (source) {
        // When destroyed() is emitted the QPointer is already null, so updateButtons() finds no
        // table and disables every button.
        m_connections
            << connect(source, &DataSource::stateChanged, this, &DBNavigator::updateButtons)
            << connect(source, &DataSource::currentChanged, this, &DBNavigator::updateButtons)
            << connect(source, &DataSource::viewChanged, this, &DBNavigator::updateButtons)
            << connect(source, &DataSource::tableChanged, this, &DBNavigator::updateButtons)
            << connect(source, &QObject::destroyed, this, &DBNavigator::updateButtons);
    }
    updateButtons();
}

// Without an open table all flags come out false. A row of -1 counts as both first and last, which
// turns off the four moves but leaves insert and refresh on. With 3 rows, row 2 is the last only
// if no more rows wait to be read.
void DBNavigator::updateButtons()
{
    const db::Table *t = m_source ? m_source->table() : nullptr;
    const bool open = t && t->isOpen();
    const bool editing = open && t->isEditing();
    const int row = open ? t->recNo() : -1;
    const int count = open ? t->recordCount() : 0;
    const bool atFirst = row <= 0;
    // Before the rest of a first screen is read, more rows follow the last one shown.
    const bool atLast = row < 0 || (row >= count - 1 && !t->hasMoreRows());
    // One flag per button, in the order of Button.
    const bool enabled[ButtonCount] = {
        open && !atFirst,  open && !atFirst, open && !atLast, open && !atLast, open,
        open && count > 0, open && !editing, editing,         editing,         open,
    };
    for (int i = 0; i < ButtonCount; ++i)
        m_buttons[size_t(i)]->setEnabled(enabled[i]);
}

void DBNavigator::run(Button which)
{
    // The table's operations can run code that deletes the data source or this navigator, so both
    // are watched through local guards and checked again before use.
    const QPointer<DataSource> source = m_source;
    db::Table *t = source ? source->table() : nullptr;
    if (!t)
        return;
    const QPointer<DBNavigator> self(this);
    try {
        switch (which) {
        case First:
            // Inside the same try as the move: if updateRecord() throws, the table stays on its
            // row.
            source->updateRecord();
            t->first();
            break;
        case Prior:
            source->updateRecord();
            t->prior();
            break;
        case Next:
            source->updateRecord();
            t->next();
            break;
        case Last:
            source->updateRecord();
            t->last();
            break;
        case Insert:
            source->updateRecord();
            t->insert();
            break;
        case Delete:
            t->remove();
            break;
        case Edit:
            t->edit();
            break;
        case Post:
            source->updateRecord();
            t->post();
            break;
        case Cancel:
            t->cancel();
            break;
        case Refresh:
            source->updateRecord();
            t->refresh();
            break;
        }
    } catch (...) {
        // Done inside the handler, while the exception is still the current one. With the
        // navigator or the source gone, nothing is reported.
        if (self && source)
            source->reportCurrent();
        if (self)
            updateButtons();
        // A failed operation must not reach buttonDone().
        return;
    }
    if (self) {
        // The buttons are brought up to date first, so receivers of buttonDone() see their new
        // state. The emit comes last because a receiver may delete the navigator.
        updateButtons();
        emit buttonDone(which);
    }
}

} // namespace dbw
