#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QPlainTextEdit>

namespace dbw {

class FieldLink;

// A word-wrapped memo box with a vertical scroll bar, bound to a field. The text is written
// into the field as the user types.
class DBMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBMemo)

public:
    explicit DBMemo(QWidget *parent = nullptr);
    DBMemo(DataSource *source, const QString &field, QWidget *parent = nullptr);
    ~DBMemo() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

private:
    void load();
    void changed();

    FieldLink *m_link;
    bool m_loading = false;
};

} // namespace dbw
