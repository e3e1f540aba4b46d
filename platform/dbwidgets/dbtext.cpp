/*
 * Shows one field of the current row in a label. The setters only configure the FieldLink, which
 * calls load() whenever the field must be shown again.
 */
#include "platform/dbwidgets/dbtext.h"

#include "platform/db/dateformat.h"
#include "platform/dbwidgets/fieldlink.h"

namespace dbw {

DBText::DBText(QWidget *parent) : QLabel(parent), m_link(new FieldLink(this))
{
    // QLabel's default would render a value that looks like markup as rich text.
    setTextFormat(Qt::PlainText);
    m_link->onReload = [this] { load(); };
}

DBText::DBText(DataSource *source, const QString &field, QWidget *parent) : DBText(parent)
{
    setDataField(field);
    setDataSource(source);
}

DBText::~DBText()
{
    m_link->detach();
}

void DBText::setDataSource(DataSource *source)
{
    m_link->setDataSource(source);
}
DataSource *DBText::dataSource() const
{
    return m_link->dataSource();
}
void DBText::setDataField(const QString &field)
{
    m_link->setFieldName(field);
}
QString DBText::dataField() const
{
    return m_link->fieldName();
}

void DBText::load()
{
    const db::FieldDef *f = m_link->fieldDef();
    // The time of day is dropped. Without a bound field the text is empty, which clears the label.
    if (f && f->kind == db::FieldKind::DateTime)
        setText(db::DateFormat::formatDate(m_link->dateTime().date()));
    else
        setText(m_link->text());
}

} // namespace dbw
