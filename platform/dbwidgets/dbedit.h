#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QLineEdit>

namespace dbw {

class FieldLink;

// A one-line edit box bound to a field. Text fields are written as the user types, so that
// nothing typed is lost when the cursor moves or a save is refused; other kinds (numbers,
// dates) are written on leaving the box, on Enter, or by DataSource::updateRecord().
// It accepts at most as many characters as a text field holds.
class DBEdit : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBEdit)

public:
    explicit DBEdit(QWidget *parent = nullptr);
    DBEdit(DataSource *source, const QString &field, QWidget *parent = nullptr);
    ~DBEdit() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

private:
    void load();
    void updateState();
    void edited(const QString &text);
    bool writePending();
    bool writesAsTyped() const;

    FieldLink *m_link;
    bool m_dirty = false;
    bool m_reporting = false;
};

} // namespace dbw
