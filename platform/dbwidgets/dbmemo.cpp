#include "platform/dbwidgets/dbmemo.h"

#include "platform/dbwidgets/fieldlink.h"

#include <QScopedValueRollback>

namespace dbw {

DBMemo::DBMemo(QWidget *parent) : QPlainTextEdit(parent), m_link(new FieldLink(this))
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    m_link->onReload = [this] { load(); };
    m_link->onStateChanged = [this] { setReadOnly(!m_link->canModify()); };
    connect(this, &QPlainTextEdit::textChanged, this, &DBMemo::changed);
    setReadOnly(true);
}

DBMemo::DBMemo(DataSource *source, const QString &field, QWidget *parent) : DBMemo(parent)
{
    setDataField(field);
    setDataSource(source);
}

DBMemo::~DBMemo()
{
    m_link->detach();
}

void DBMemo::setDataSource(DataSource *source) { m_link->setDataSource(source); }
DataSource *DBMemo::dataSource() const { return m_link->dataSource(); }
void DBMemo::setDataField(const QString &field) { m_link->setFieldName(field); }
QString DBMemo::dataField() const { return m_link->fieldName(); }

void DBMemo::load()
{
    QScopedValueRollback loading(m_loading, true);
    const QString text = m_link->text();
    if (text != toPlainText())
        setPlainText(text);
}

void DBMemo::changed()
{
    if (m_loading || isReadOnly())
        return;
    const QString text = toPlainText();
    if (text == m_link->text())
        return;
    m_link->write(text);
}

} // namespace dbw
