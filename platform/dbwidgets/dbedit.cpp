/*
 * Binds a line edit to one field through a FieldLink, in two ways that edited() chooses between.
 * Text kinds go to the field at each keystroke; for other kinds edited() sets m_dirty, and
 * writePending() writes the text on leaving, on Enter or when the data source asks. load() shows
 * the field's value again and drops what was pending.
 */
#include "platform/dbwidgets/dbedit.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/dbwidgets/fieldlink.h"

#include <QScopedValueRollback>

using namespace Qt::StringLiterals;

namespace dbw {

DBEdit::DBEdit(QWidget *parent) : QLineEdit(parent), m_link(new FieldLink(this))
{
    m_link->onReload = [this] { load(); };
    m_link->onStateChanged = [this] { updateState(); };
    m_link->setRecordWriter([this] { return writePending(); });
    connect(this, &QLineEdit::textEdited, this, &DBEdit::edited);
    connect(this, &QLineEdit::editingFinished, this, [this] { writePending(); });
    updateState();
}

DBEdit::DBEdit(DataSource *source, const QString &field, QWidget *parent) : DBEdit(parent)
{
    setDataField(field);
    setDataSource(source);
}

DBEdit::~DBEdit()
{
    // The link's callbacks use this object, and as a child it is destroyed after the members here.
    m_link->detach();
}

void DBEdit::setDataSource(DataSource *source)
{
    m_link->setDataSource(source);
}
DataSource *DBEdit::dataSource() const
{
    return m_link->dataSource();
}
void DBEdit::setDataField(const QString &field)
{
    m_link->setFieldName(field);
}
QString DBEdit::dataField() const
{
    return m_link->fieldName();
}

bool DBEdit::writesAsTyped() const
{
    const db::FieldDef *f = m_link->fieldDef();
    return f && (f->kind == db::FieldKind::Text || f->kind == db::FieldKind::LongText);
}

void DBEdit::updateState()
{
    const db::FieldDef *f = m_link->fieldDef();
    // A text field of size 30 takes 30 characters; one without a size, another kind or no field
    // gets QLineEdit's own default limit.
    setMaxLength(f && f->kind == db::FieldKind::Text && f->size > 0 ? f->size : 32767);
    setReadOnly(!m_link->canModify());
}

void DBEdit::load()
{
    m_dirty = false;
    const db::FieldDef *f = m_link->fieldDef();
    if (f && f->kind == db::FieldKind::DateTime)
        setText(db::DateFormat::formatDateTime(m_link->dateTime()));
    else
        setText(m_link->text());
    // A text longer than the box shows its beginning, not its end.
    setCursorPosition(0);
}

void DBEdit::edited(const QString &text)
{
    if (writesAsTyped()) {
        m_link->write(text);
        return;
    }
    m_dirty = true;
    m_link->edit();
}

bool DBEdit::writePending()
{
    if (!m_dirty)
        return true;
    // The message being shown took the focus from the box; a second write now would report again.
    if (m_reporting)
        return false;
    const db::FieldDef *f = m_link->fieldDef();
    // Numbers, and a blank date box, are passed on as the text stands; only a typed date is parsed
    // here.
    QVariant value = text();
    if (f && f->kind == db::FieldKind::DateTime && !text().trimmed().isEmpty()) {
        const QDate date = db::DateFormat::parseDate(text());
        if (!date.isValid()) {
            QScopedValueRollback reporting(m_reporting, true);
            m_link->report(std::make_exception_ptr(
                core::Error(core::ErrorCode::InvalidValue,
                            u"   La data %1 non è valida.   "_s.arg(text().trimmed()))));
            return false;
        }
        const QDateTime old = m_link->dateTime();
        // Only the day comes from the text: the time is the field's old one, or midnight if it was
        // empty.
        value = QDateTime(date, old.isValid() ? old.time() : QTime(0, 0));
    }
    bool ok;
    {
        QScopedValueRollback reporting(m_reporting, true);
        ok = m_link->write(value);
    }
    if (ok)
        m_dirty = false;
    return ok;
}

} // namespace dbw
