/*
 * Ties a control to a field by name and turns the data source's signals into the control's
 * callbacks. A new source, table or name goes through rebind(), which looks up the field index
 * again, reports the state and then reloads. Writes go the other way, through the source's
 * guard(), with m_writing set so that the signals they cause do not reload the control.
 */
#include "platform/dbwidgets/fieldlink.h"

#include "platform/db/table.h"

#include <QScopedValueRollback>

namespace dbw {

FieldLink::FieldLink(QObject *control) : QObject(control), m_control(control) {}

void FieldLink::setDataSource(DataSource *source)
{
    if (source == m_source)
        return;
    // The writer is registered under the control, so it must leave the old source before m_source
    // changes.
    if (m_source)
        m_source->removeRecordWriter(m_control);
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_source = source;
    if (source) {
        m_connections << connect(source, &DataSource::tableChanged, this, &FieldLink::rebind)
                      << connect(source, &DataSource::currentChanged, this, &FieldLink::reload)
                      << connect(source, &DataSource::fieldChanged, this,
                                 [this](int field) {
                                     // A negative index stands for no single field and reloads
                                     // whatever field is bound.
                                     if (field == m_field || field < 0)
                                         reload();
                                 })
                      << connect(source, &DataSource::stateChanged, this,
                                 [this] {
                                     if (onStateChanged)
                                         onStateChanged();
                                 })
                      << connect(source, &QObject::destroyed, this, &FieldLink::rebind);
        if (m_writer)
            source->addRecordWriter(m_control, m_writer);
    }
    rebind();
}

void FieldLink::setFieldName(const QString &name)
{
    m_fieldName = name;
    rebind();
}

void FieldLink::setRecordWriter(std::function<bool()> writer)
{
    // Kept as well as registered, so that setDataSource() can hand it to a later source.
    m_writer = std::move(writer);
    if (m_source)
        m_source->addRecordWriter(m_control, m_writer);
}

void FieldLink::detach()
{
    // The callbacks go first: setDataSource(nullptr) ends in rebind(), which would otherwise call
    // into a control being destroyed.
    onReload = nullptr;
    onStateChanged = nullptr;
    m_writer = nullptr;
    setDataSource(nullptr);
}

void FieldLink::rebind()
{
    db::Table *t = table();
    m_field = t && !m_fieldName.isEmpty() ? t->fieldIndex(m_fieldName) : -1;
    if (onStateChanged)
        onStateChanged();
    reload();
}

void FieldLink::reload()
{
    if (m_writing)
        return;
    if (onReload)
        onReload();
}

const db::FieldDef *FieldLink::fieldDef() const
{
    db::Table *t = table();
    return t && m_field >= 0 ? &t->fields()[m_field] : nullptr;
}

bool FieldLink::isActive() const
{
    db::Table *t = table();
    return t && m_field >= 0 && t->isOpen();
}

bool FieldLink::canModify() const
{
    const db::FieldDef *f = fieldDef();
    return isActive() && !f->calculated && f->kind != db::FieldKind::AutoNumber;
}

QVariant FieldLink::value() const
{
    return isActive() ? table()->value(m_field) : QVariant();
}

QString FieldLink::text() const
{
    return isActive() ? table()->text(m_field) : QString();
}

QDateTime FieldLink::dateTime() const
{
    return isActive() ? table()->dateTime(m_field) : QDateTime();
}

void FieldLink::report(std::exception_ptr failure) const
{
    if (m_source)
        m_source->report(failure);
}

bool FieldLink::edit()
{
    db::Table *t = table();
    if (!t || m_field < 0)
        return false;
    if (t->isEditing())
        return true;
    // Restores the old value on every way out, so a write nested in another does not clear the
    // flag early.
    QScopedValueRollback writing(m_writing, true);
    return m_source->guard([&] { t->edit(); });
}

bool FieldLink::write(const QVariant &value)
{
    db::Table *t = table();
    if (!t || m_field < 0)
        return false;
    QScopedValueRollback writing(m_writing, true);
    // One guard around both steps: if edit() throws, setValue() is not reached.
    return m_source->guard([&] {
        if (!t->isEditing())
            t->edit();
        t->setValue(m_field, value);
    });
}

} // namespace dbw
