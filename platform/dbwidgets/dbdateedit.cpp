/*
 * Binds a line edit with a drop-down calendar to one date field through a FieldLink. The link's
 * reload callback fills the box by load(); typing only marks it dirty, and writePending() later
 * parses the text and hands the date to writeDate(). A pick in the calendar goes to writeDate()
 * directly. m_dirty tells whether the box holds text the field has not taken, and m_reporting
 * keeps a message's focus changes from starting a second write.
 */
#include "platform/dbwidgets/dbdateedit.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/dbwidgets/fieldlink.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace dbw {

DBDateEdit::DBDateEdit(QWidget *parent)
    : QWidget(parent), m_link(new FieldLink(this)), m_edit(new QLineEdit(this)),
      m_button(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    m_button->setArrowType(Qt::DownArrow);
    // Reached by Tab as the other buttons; a click leaves the focus in the box.
    m_button->setFocusPolicy(Qt::TabFocus);
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_button->setFixedWidth(17);
    m_button->setAccessibleName(u"Apri il calendario"_s);
    m_button->setToolTip(u"Apri il calendario (Alt+Giù, F4)"_s);
    // Focus given to the whole widget lands in the line edit, where the event filter sees the
    // keys.
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);

    // A popup whose parent is the line edit: the box does not count as left when it opens.
    m_popup = new QFrame(m_edit, Qt::Popup);
    m_popup->setFrameShape(QFrame::Box);
    auto *popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    m_calendar = new QCalendarWidget(m_popup);
    m_calendar->setGridVisible(true);
    popupLayout->addWidget(m_calendar);

    m_link->onReload = [this] { load(); };
    m_link->onStateChanged = [this] { updateState(); };
    m_link->setRecordWriter([this] { return writePending(); });
    // textEdited comes from the user's typing only; the setText() calls in load() and writeDate()
    // do not mark the box dirty.
    connect(m_edit, &QLineEdit::textEdited, this, &DBDateEdit::edited);
    // The result is not needed here: after a refusal m_dirty stays set, so the next leave or
    // updateRecord() tries again.
    connect(m_edit, &QLineEdit::editingFinished, this, [this] { writePending(); });
    connect(m_button, &QToolButton::clicked, this, &DBDateEdit::showCalendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DBDateEdit::picked);
    connect(m_calendar, &QCalendarWidget::activated, this, &DBDateEdit::picked);
    updateState();
}

DBDateEdit::DBDateEdit(DataSource *source, const QString &field, QWidget *parent)
    : DBDateEdit(parent)
{
    // The name goes first, so the link already knows its field when the source arrives.
    setDataField(field);
    setDataSource(source);
}

DBDateEdit::~DBDateEdit()
{
    // The link is a child, destroyed only after this class's own part is gone, while its callbacks
    // use this object. It is detached while the members still exist.
    m_link->detach();
}

void DBDateEdit::setDataSource(DataSource *source)
{
    m_link->setDataSource(source);
}
DataSource *DBDateEdit::dataSource() const
{
    return m_link->dataSource();
}
void DBDateEdit::setDataField(const QString &field)
{
    m_link->setFieldName(field);
}
QString DBDateEdit::dataField() const
{
    return m_link->fieldName();
}

void DBDateEdit::updateState()
{
    const bool modifiable = m_link->canModify();
    // Read-only rather than disabled: the text can still be selected and copied.
    m_edit->setReadOnly(!modifiable);
    m_button->setEnabled(modifiable);
}

void DBDateEdit::load()
{
    // A reload gives up whatever was typed and not yet written.
    m_dirty = false;
    m_edit->setText(db::DateFormat::formatDate(m_link->dateTime().date()));
}

void DBDateEdit::edited()
{
    m_dirty = true;
    m_link->edit();
}

// An invalid date writes a null value, which is how an emptied box empties the field. Otherwise
// the field's time is kept: 5 March 14:30 with 7 March typed becomes 7 March 14:30, and a field
// without a value gets 00:00.
bool DBDateEdit::writeDate(const QDate &date)
{
    QVariant value;
    if (date.isValid()) {
        const QDateTime old = m_link->dateTime();
        value = QDateTime(date, old.isValid() ? old.time() : QTime(0, 0));
    }
    bool ok;
    {
        QScopedValueRollback reporting(m_reporting, true);
        ok = m_link->write(value);
    }
    // When the write is refused, the text and m_dirty stay as they are for the user to correct.
    if (ok) {
        m_dirty = false;
        m_edit->setText(db::DateFormat::formatDate(date));
    }
    return ok;
}

bool DBDateEdit::writePending()
{
    // Leaving an untouched box writes nothing, nor does leaving it after Enter has already written
    // the date.
    if (!m_dirty)
        return true;
    // A message about this box is being shown: its answer is still pending.
    if (m_reporting)
        return false;
    // A box holding only spaces counts as emptied.
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty())
        return writeDate(QDate());
    const QDate date = db::DateFormat::parseDate(text);
    if (!date.isValid()) {
        QScopedValueRollback reporting(m_reporting, true);
        m_link->report(std::make_exception_ptr(core::Error(
            core::ErrorCode::InvalidValue, u"   La data %1 non è valida.   "_s.arg(text))));
        return false;
    }
    return writeDate(date);
}

void DBDateEdit::picked(const QDate &date)
{
    // Closed before the write, so that a message about a refusal does not meet an open popup.
    hideCalendar();
    m_dirty = true;
    writeDate(date);
    m_edit->setFocus(Qt::PopupFocusReason);
}

bool DBDateEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keys of the numeric pad carry an extra modifier; without it Alt+Down works there too.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Down && mods == Qt::AltModifier)
            || (key->key() == Qt::Key_F4 && mods == Qt::NoModifier)) {
            showCalendar();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DBDateEdit::showCalendar()
{
    // The keys and outside callers get here even while the button is disabled.
    if (!m_link->canModify())
        return;
    const QDate shown = db::DateFormat::parseDate(m_edit->text());
    // Selecting a date from code emits neither clicked nor activated, so opening the calendar
    // writes nothing.
    m_calendar->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    m_popup->adjustSize();
    QPoint pos = mapToGlobal(QPoint(0, height()));
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        // With the box's top at 1000, its height 22, a popup of 200 and a screen area ending at
        // 1039, the popup would reach 1222; it opens above the box instead, at 800.
        if (pos.y() + m_popup->height() > area.bottom())
            pos.setY(mapToGlobal(QPoint(0, 0)).y() - m_popup->height());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a popup wider than the screen starts at the left edge.
        pos.setX(std::clamp(pos.x(), area.left(),
                            std::max(area.left(), area.right() - m_popup->width())));
    }
    m_popup->move(pos);
    m_popup->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void DBDateEdit::hideCalendar()
{
    m_popup->hide();
}

bool DBDateEdit::isCalendarVisible() const
{
    return m_popup->isVisible();
}

} // namespace dbw
