#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QLabel>

namespace dbw {

class FieldLink;

// A read-only text showing a field; dates show as the short date. Alignment is QLabel's.
class DBText : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBText)

public:
    explicit DBText(QWidget *parent = nullptr);
    DBText(DataSource *source, const QString &field, QWidget *parent = nullptr);
    ~DBText() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

private:
    void load();

    FieldLink *m_link;
};

} // namespace dbw
