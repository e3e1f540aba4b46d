#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

namespace dbw {

class FieldLink;

// A date box bound to a date field: shows the short date, and a button drops down a
// calendar. The date is written on leaving the box, on Enter, on a pick in the calendar, or
// by DataSource::updateRecord(), together with the time part the field already held (none
// when it was empty). An emptied box empties the field. A typed text that is no date is
// refused with a message and stays in the box.
class DBDateEdit : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBDateEdit)

public:
    explicit DBDateEdit(QWidget *parent = nullptr);
    DBDateEdit(DataSource *source, const QString &field, QWidget *parent = nullptr);
    ~DBDateEdit() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *dropButton() const { return m_button; }
    // The drop-down calendar; it exists from the start and is shown by showCalendar().
    QCalendarWidget *calendar() const { return m_calendar; }
    void showCalendar();
    void hideCalendar();
    bool isCalendarVisible() const;

protected:
    // Alt+Down and F4 in the box open the calendar.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void updateState();
    void edited();
    bool writePending();
    bool writeDate(const QDate &date);
    void picked(const QDate &date);

    FieldLink *m_link;
    QLineEdit *m_edit;
    QToolButton *m_button;
    QFrame *m_popup;
    QCalendarWidget *m_calendar;
    bool m_dirty = false;
    bool m_reporting = false;
};

} // namespace dbw
