#include "platform/dbwidgets/dbmemo.h"

#include "platform/dbwidgets/fieldlink.h"

#include <QPainter>
#include <QScopedValueRollback>
#include <QTextDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace dbw {

namespace {

// The text to show, with a break after the last blank within each MaxParagraph characters
// of a longer paragraph (or at the limit, without a blank); breaks gets their positions.
QString inPieces(const QString &text, std::vector<int> &breaks)
{
    breaks.clear();
    bool longParagraph = false;
    for (qsizetype start = 0; start < text.size() && !longParagraph;) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        longParagraph = end - start > DBMemo::MaxParagraph;
        start = end + 1;
    }
    if (!longParagraph)
        return text;
    QString shown;
    shown.reserve(text.size() + text.size() / DBMemo::MaxParagraph + 16);
    qsizetype start = 0; // of the rest of the current paragraph
    while (start < text.size()) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        if (end - start <= DBMemo::MaxParagraph) {
            shown += QStringView(text).sliced(start, end - start + (newline < 0 ? 0 : 1));
            start = end + 1;
            continue;
        }
        qsizetype cut = start + DBMemo::MaxParagraph;
        // Looked for within the piece only: a text without blanks costs no more.
        const qsizetype blank = QStringView(text).sliced(start, cut - start).lastIndexOf(u' ');
        if (blank > 0)
            cut = start + blank + 1;
        // A surrogate pair stays whole.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        shown += QStringView(text).sliced(start, cut - start);
        breaks.push_back(int(shown.size()));
        shown += u'\n';
        start = cut;
    }
    return shown;
}

} // namespace

DBMemo::DBMemo(QWidget *parent) : QPlainTextEdit(parent), m_link(new FieldLink(this))
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    m_link->onReload = [this] { load(); };
    m_link->onStateChanged = [this] { setReadOnly(!m_link->canModify()); };
    connect(document(), &QTextDocument::contentsChange, this, &DBMemo::contentsChange);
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

bool DBMemo::event(QEvent *event)
{
    const bool done = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        // The frame around the text and the scroll bar, in the colour a line edit's focus has.
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1));
        const int width = std::max(1, frameWidth());
        for (int i = 0; i < width; ++i)
            p.drawRect(rect().adjusted(i, i, -1 - i, -1 - i));
    }
    return done;
}

void DBMemo::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    update();
}

void DBMemo::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    update();
}

void DBMemo::setDataSource(DataSource *source)
{
    m_link->setDataSource(source);
}
DataSource *DBMemo::dataSource() const
{
    return m_link->dataSource();
}
void DBMemo::setDataField(const QString &field)
{
    m_link->setFieldName(field);
}
QString DBMemo::dataField() const
{
    return m_link->fieldName();
}

QString DBMemo::text() const
{
    const QString shown = toPlainText();
    if (m_breaks.empty())
        return shown;
    QString text;
    text.reserve(shown.size());
    qsizetype from = 0;
    for (const int at : m_breaks) {
        if (at < from || at >= shown.size() || shown.at(at) != u'\n')
            continue;
        text += QStringView(shown).sliced(from, at - from);
        from = at + 1;
    }
    text += QStringView(shown).sliced(from);
    return text;
}

void DBMemo::showEvent(QShowEvent *event)
{
    if (m_stale)
        load();
    QPlainTextEdit::showEvent(event);
}

void DBMemo::load()
{
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    QScopedValueRollback loading(m_loading, true);
    const QString text = m_link->text();
    if (text == this->text())
        return;
    // The document holds CR LF and a lone CR as one line break: the pieces are cut from the
    // text as it holds it, so that the breaks' positions are its own.
    QString lines = text;
    if (lines.contains(u'\r'))
        lines.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    std::vector<int> breaks;
    const QString shown = inPieces(lines, breaks);
    setPlainText(shown);
    m_breaks = std::move(breaks);
}

void DBMemo::contentsChange(int position, int removed, int added)
{
    // Typing keeps the breaks where their pieces are; a deleted break is gone.
    const auto first = std::lower_bound(m_breaks.begin(), m_breaks.end(), position);
    const auto last = std::lower_bound(first, m_breaks.end(), position + removed);
    const auto kept = m_breaks.erase(first, last);
    for (auto it = kept; it != m_breaks.end(); ++it)
        *it += added - removed;
}

void DBMemo::changed()
{
    if (m_loading || isReadOnly())
        return;
    const QString text = this->text();
    if (text == m_link->text())
        return;
    m_link->write(text);
}

} // namespace dbw
