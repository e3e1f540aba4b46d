/*
 * Two flows meet in this combo box: rebuild fills the items from the list source's table, and load
 * selects the item that matches the bound field's text. User input goes the other way, with picked
 * and the Escape key writing through m_link. Keys reach the search by two routes, keyPressEvent
 * while the list is closed and eventFilter once it is open, and both share the prefix in m_search.
 * Searching moves only the highlight in the open list, so the field keeps its value until an item
 * is activated.
 */
#include "platform/dbwidgets/dblookupcombo.h"

#include "platform/db/table.h"
#include "platform/dbwidgets/fieldlink.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QSignalBlocker>

namespace dbw {
namespace {

// Shift is allowed, so capitals count. Return and Backspace carry control characters as text,
// which isPrint rejects.
bool isSearchKey(const QKeyEvent *e)
{
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = e->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

DBLookupCombo::DBLookupCombo(QWidget *parent) : QComboBox(parent), m_link(new FieldLink(this))
{
    setEditable(false);
    setMaxVisibleItems(8);
    setInsertPolicy(QComboBox::NoInsert);
    m_link->onReload = [this] { load(); };
    m_link->onStateChanged = [this] { updateState(); };
    connect(this, &QComboBox::activated, this, &DBLookupCombo::picked);
    // While the list is open the keys go to its view, so keyPressEvent does not see them.
    view()->installEventFilter(this);
    updateState();
}

DBLookupCombo::~DBLookupCombo()
{
    // The link's callbacks and the list connections call into this object, so both are cut before
    // its members are destroyed.
    m_link->detach();
    for (const auto &c : std::as_const(m_listConnections))
        disconnect(c);
}

void DBLookupCombo::setDataSource(DataSource *source)
{
    m_link->setDataSource(source);
}
DataSource *DBLookupCombo::dataSource() const
{
    return m_link->dataSource();
}
void DBLookupCombo::setDataField(const QString &field)
{
    m_link->setFieldName(field);
}
QString DBLookupCombo::dataField() const
{
    return m_link->fieldName();
}

void DBLookupCombo::setListSource(DataSource *source)
{
    for (const auto &c : std::as_const(m_listConnections))
        disconnect(c);
    m_listConnections.clear();
    m_listSource = source;
    if (source) {
        // Any change of the list's table shows at once.
        m_listConnections << connect(source, &DataSource::viewChanged, this,
                                     &DBLookupCombo::rebuild)
                          << connect(source, &DataSource::rowChanged, this, &DBLookupCombo::rebuild)
                          << connect(source, &DataSource::tableChanged, this,
                                     &DBLookupCombo::rebuild)
                          << connect(source, &QObject::destroyed, this, &DBLookupCombo::rebuild);
    }
    rebuild();
}

void DBLookupCombo::setListField(const QString &field)
{
    m_listField = field;
    rebuild();
}

void DBLookupCombo::updateState()
{
    setEnabled(m_link->canModify());
}

void DBLookupCombo::rebuild()
{
    QStringList values;
    // m_listSource is already null when destroyed is emitted, so that signal empties the list.
    db::Table *t = m_listSource ? m_listSource->table() : nullptr;
    const int field = t ? t->fieldIndex(m_listField) : -1;
    if (t && t->isOpen() && field >= 0) {
        values.reserve(t->recordCount());
        for (int row = 0; row < t->recordCount(); ++row) {
            // A row being inserted is no value yet.
            if (t->isPendingInsert(row))
                continue;
            values << t->textAt(row, field);
        }
    }
    QStringList current;
    current.reserve(count());
    for (int i = 0; i < count(); ++i)
        current << itemText(i);
    // Equal texts leave the items untouched. Otherwise clear drops the selection, which load below
    // restores from the field.
    if (current != values) {
        const QSignalBlocker block(this);
        clear();
        addItems(values);
    }
    load();
}

void DBLookupCombo::load()
{
    const QSignalBlocker block(this);
    const QString text = m_link->text();
    // Case matters here, unlike in search: a stored "bolt" does not select "Bolt".
    setCurrentIndex(text.isEmpty() ? -1
                                   : findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Connected to activated, which only user action emits, so the selection set by load is never
// written back.
void DBLookupCombo::picked(int index)
{
    if (index < 0 || !m_link->canModify())
        return;
    if (!m_link->write(itemText(index)))
        load();
}

void DBLookupCombo::showPopup()
{
    m_search.clear();
    QComboBox::showPopup();
}

// Highlights the first item in list order that begins with text. An empty text would match the
// first item, so eventFilter does not search for one.
bool DBLookupCombo::search(const QString &text)
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            view()->setCurrentIndex(model()->index(i, modelColumn(), rootModelIndex()));
            view()->scrollTo(view()->currentIndex());
            return true;
        }
    }
    return false;
}

bool DBLookupCombo::event(QEvent *event)
{
    // Escape empties the field here: a window's Escape shortcut must not take it first.
    if (event->type() == QEvent::ShortcutOverride && m_link->canModify()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting the override makes Qt deliver Escape as an ordinary key press, which
            // keyPressEvent handles.
            event->accept();
            return true;
        }
    }
    return QComboBox::event(event);
}

void DBLookupCombo::keyPressEvent(QKeyEvent *event)
{
    if (!m_link->canModify()) {
        QComboBox::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_link->write(QVariant()))
            load();
        event->accept();
        return;
    }
    // Space is left to QComboBox, which opens the list; in the open list it is a search character.
    if (isSearchKey(event) && event->key() != Qt::Key_Space) {
        // This must come before the search, because showPopup clears m_search.
        showPopup();
        const QString text = event->text();
        if (search(text))
            m_search = text;
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool DBLookupCombo::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace && !m_search.isEmpty()) {
            // "br" becomes "b" and is searched again from the top; "b" becomes empty and the
            // highlight stays.
            m_search.chop(1);
            if (!m_search.isEmpty())
                search(m_search);
            return true;
        }
        if (isSearchKey(key)) {
            // A character that matches nothing more is not added to the search.
            const QString candidate = m_search + key->text();
            // With Bolt and Brass, "b" highlights Bolt and "br" Brass; a following "x" leaves "br"
            // and the highlight as they were. The key is consumed either way, so the view's own
            // keyboard search does not run.
            if (search(candidate))
                m_search = candidate;
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

} // namespace dbw
