#pragma once

#include "platform/db/field.h"
#include "platform/dbwidgets/datasource.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace dbw {

// The link of one control to one field of a data source's table. The control owns it (as a
// Qt child) and is told, through the callbacks, when to show the field again.
class FieldLink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldLink)

public:
    explicit FieldLink(QObject *control);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    void setFieldName(const QString &name);
    QString fieldName() const { return m_fieldName; }

    db::Table *table() const { return m_source ? m_source->table() : nullptr; }
    // -1 while unbound or when the table has no such field.
    int field() const { return m_field; }
    const db::FieldDef *fieldDef() const;
    // Bound to a field of an open table.
    bool isActive() const;
    // Bound, and the field can be written (stored, not an engine-assigned number).
    bool canModify() const;

    // The field of the current row; empty when there is none.
    QVariant value() const;
    QString text() const;
    QDateTime dateTime() const;

    // Puts the table in edit state. False when it failed (the failure has been reported).
    bool edit();
    // Edits and writes the value; the control is not reloaded by its own write. False when
    // the table refused it (reported).
    bool write(const QVariant &value);
    void report(std::exception_ptr failure) const;

    // Called when the control must show the field again (another row, values replaced,
    // another binding).
    std::function<void()> onReload;
    // Called when the table was opened or closed, or the binding changed.
    std::function<void()> onStateChanged;
    // Set for a control that writes only on leaving: writes what it holds, false when it
    // refused it (reported). Registered with the data source.
    void setRecordWriter(std::function<bool()> writer);
    // Ends the binding and drops the callbacks; the control calls it from its destructor,
    // before the parts the callbacks use are gone.
    void detach();

private:
    void rebind();
    void reload();

    QObject *m_control;
    QPointer<DataSource> m_source;
    QString m_fieldName;
    int m_field = -1;
    bool m_writing = false;
    std::function<bool()> m_writer;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace dbw
