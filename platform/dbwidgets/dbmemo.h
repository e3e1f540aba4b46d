#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QPlainTextEdit>

#include <vector>

namespace dbw {

class FieldLink;

// A word-wrapped memo box with a vertical scroll bar, bound to a field. The text is written
// into the field as the user types.
//
// A hidden memo takes its field's text only when it is shown, so that moving the cursor
// while another page is shown costs it nothing. A paragraph longer than MaxParagraph is
// shown in pieces: the text widget lays out a paragraph as a whole, so one very long one
// would be laid out in full at every move onto its card. The pieces' breaks are the memo's
// own and never reach the field.
class DBMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBMemo)

public:
    static constexpr int MaxParagraph = 4096;

    explicit DBMemo(QWidget *parent = nullptr);
    DBMemo(DataSource *source, const QString &field, QWidget *parent = nullptr);
    ~DBMemo() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    void setDataField(const QString &field);
    QString dataField() const;

    // The text as the field holds it: what is shown, without the breaks between pieces.
    QString text() const;

protected:
    void showEvent(QShowEvent *event) override;
    // Draws the focus frame the style leaves out of a text area's frame.
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void load();
    void changed();
    void contentsChange(int position, int removed, int added);

    FieldLink *m_link;
    bool m_loading = false;
    bool m_stale = false;
    // Document positions of the breaks between the pieces of long paragraphs, ascending.
    std::vector<int> m_breaks;
};

} // namespace dbw
