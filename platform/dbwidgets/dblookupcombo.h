#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QComboBox>
#include <QPointer>

namespace dbw {

class FieldLink;

// A drop-down list bound to a text field whose values are the rows of another table (a
// category table) in that table's order; the list field is both the key and what is shown.
// Picking a value writes its text into the field. A stored text that is no row of the list
// shows as empty and is left as it is until the user picks a value. Typing a character
// opens the list and searches it incrementally, ignoring case; Up and Down step through the
// values without opening it; Escape empties the field.
class DBLookupCombo : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBLookupCombo)

public:
    explicit DBLookupCombo(QWidget *parent = nullptr);
    ~DBLookupCombo() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

    // The list's table and its field (key and shown text at once).
    void setListSource(DataSource *source);
    DataSource *listSource() const { return m_listSource; }
    void setListField(const QString &field);
    QString listField() const { return m_listField; }

    // What the open list's incremental search has matched so far.
    QString searchText() const { return m_search; }

    void showPopup() override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void rebuild();
    void picked(int index);
    bool search(const QString &text);
    void updateState();

    FieldLink *m_link;
    QPointer<DataSource> m_listSource;
    QString m_listField;
    QList<QMetaObject::Connection> m_listConnections;
    QString m_search;
};

} // namespace dbw
