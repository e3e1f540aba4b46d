#include "platform/dbwidgets/dbgrid.h"

#include "platform/core/error.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/griddelegate.h"
#include "platform/dbwidgets/indicatorheader.h"
#include "platform/dbwidgets/titleheader.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

namespace dbw {

DBGrid::DBGrid(QWidget *parent)
    : QTableView(parent), m_model(new TableModel(nullptr, this)), m_titles(new TitleHeader(this)),
      m_indicator(new IndicatorHeader(this)), m_delegate(new GridDelegate(this))
{
    setHorizontalHeader(m_titles);
    setVerticalHeader(m_indicator);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Single items: the headers' presses then select no whole row or column.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setReadOnly(false);
    setDefaultRowHeight(17);
    m_titles->setDefaultSectionSize(100);

    connect(m_titles, &TitleHeader::titleClicked, this, [this](int logical) {
        emit titleClicked(m_titles->visualIndex(logical), m_model->fieldAt(logical));
    });
    // Row colours follow the screen position, so a scroll repaints every row.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    connect(m_indicator, &QHeaderView::sectionPressed, this, [this](int row) {
        const QModelIndex cur = currentIndex();
        const int column = cur.isValid() ? cur.column() : m_titles->logicalIndex(0);
        if (column >= 0)
            setCurrentIndex(m_model->index(row, column));
    });
    m_connections << connect(qApp, &QApplication::focusChanged, this, &DBGrid::focusChanged);
}

DBGrid::~DBGrid()
{
    // Children go after this part of the object: no slot of it may run for them.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    if (m_source)
        m_source->removeRecordWriter(this);
}

db::Table *DBGrid::table() const
{
    return m_model->table();
}

void DBGrid::setDataSource(DataSource *source)
{
    if (m_source) {
        m_source->removeRecordWriter(this);
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_source = source;
    auto bind = [this] {
        db::Table *t = m_source ? m_source->table() : nullptr;
        m_model->setTable(t);
        m_indicator->setTable(t);
        followTable();
    };
    if (source) {
        connect(source, &DataSource::tableChanged, this, bind);
        connect(source, &DataSource::currentChanged, this, [this] {
            // The row's values were replaced or another row is current: an open editor
            // would show what the row no longer holds.
            if (QWidget *editor = cellEditor()) {
                m_refusedEditor = nullptr;
                QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            }
            followTable();
        });
        connect(source, &DataSource::stateChanged, this, [this] {
            viewport()->update();
            m_indicator->viewport()->update();
        });
        source->addRecordWriter(this, [this] { return writeEditor(); });
    }
    bind();
}

void DBGrid::report(std::exception_ptr failure) noexcept
{
    if (m_source)
        m_source->report(std::move(failure));
    else
        core::LogSink().report(std::move(failure));
}

void DBGrid::setColumns(const QVector<Column> &columns)
{
    m_model->setColumns(columns);
    for (int logical = 0; logical < columns.size(); ++logical) {
        m_titles->moveSection(m_titles->visualIndex(logical), logical);
        setColumnWidth(logical, columns[logical].width);
    }
    m_titles->clearTitleColors();
    followTable();
}

QVector<Column> DBGrid::columns() const
{
    QVector<Column> out;
    const QVector<Column> &all = m_model->columns();
    for (int v = 0; v < all.size(); ++v) {
        const int logical = m_titles->logicalIndex(v);
        Column c = all[logical];
        c.width = columnWidth(logical);
        out << c;
    }
    return out;
}

int DBGrid::fieldAt(int column) const
{
    return m_model->fieldAt(m_titles->logicalIndex(column));
}

void DBGrid::moveColumn(int from, int to)
{
    m_titles->moveSection(from, to);
}

void DBGrid::setTitleColor(int column, const QColor &color)
{
    const int logical = m_titles->logicalIndex(column);
    if (logical >= 0)
        m_titles->setTitleColor(logical, color);
}

QColor DBGrid::titleColor(int column) const
{
    return m_titles->titleColor(m_titles->logicalIndex(column));
}

void DBGrid::setTitleButtons(bool on)
{
    m_titles->setTitleButtons(on);
}
bool DBGrid::titleButtons() const
{
    return m_titles->titleButtons();
}
void DBGrid::setColumnsMovable(bool on)
{
    m_titles->setColumnsMovable(on);
}
bool DBGrid::columnsMovable() const
{
    return m_titles->columnsMovable();
}

void DBGrid::setDefaultRowHeight(int height)
{
    m_designedRowHeight = height;
    fitRowHeight();
}

// The designed height is kept while the font fits in it; a larger font (a desktop's larger
// text, a user's choice) gets rows tall enough not to clip it.
void DBGrid::fitRowHeight()
{
    const int height = std::max(m_designedRowHeight, fontMetrics().height() + 3);
    m_indicator->setMinimumSectionSize(std::min(height, m_indicator->minimumSectionSize()));
    m_indicator->setDefaultSectionSize(height);
}

int DBGrid::defaultRowHeight() const
{
    return m_indicator->defaultSectionSize();
}

void DBGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_model->setReadOnly(readOnly);
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                   | QAbstractItemView::AnyKeyPressed);
}

void DBGrid::setAlternatingRows(bool on)
{
    m_alternatingRows = on;
    viewport()->update();
}

QColor DBGrid::rowColor(int row) const
{
    if (!m_alternatingRows)
        return palette().color(QPalette::Base);
    const int top = rowAt(0);
    const int screen =
        m_indicator->visualIndex(row) - (top >= 0 ? m_indicator->visualIndex(top) : 0);
    return screen % 2 == 0 ? palette().color(QPalette::Button) : palette().color(QPalette::Base);
}

QWidget *DBGrid::cellEditor() const
{
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    if (m_refusedEditor)
        return m_refusedEditor;
    return indexWidget(currentIndex());
}

void DBGrid::followTable()
{
    if (m_model->isChanging())
        return;
    QScopedValueRollback following(m_following, true);
    const db::Table *t = table();
    const int row = t && t->isOpen() ? t->recNo() : -1;
    const QModelIndex cur = currentIndex();
    const int column = cur.isValid() ? cur.column() : m_titles->logicalIndex(0);
    if (row < 0 || row >= m_model->rowCount() || column < 0) {
        if (cur.isValid())
            selectionModel()->clearCurrentIndex();
    } else {
        const QModelIndex target = m_model->index(row, column);
        if (target != cur)
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        scrollTo(target);
    }
    viewport()->update();
    m_indicator->viewport()->update();
}

void DBGrid::refocus(QWidget *editor)
{
    if (!editor)
        return;
    QTimer::singleShot(0, editor, [editor] {
        if (editor->isVisible())
            editor->setFocus(Qt::OtherFocusReason);
    });
}

void DBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    m_commitFailed = false;
    // Writes and closes an editor open on the previous cell. The table view would also tell
    // screen readers that the new cell has the focus, even while the focus is elsewhere
    // (the search box, a hidden page), and a reader would jump to the grid: that part only
    // when the grid has the focus.
    if (hasFocus())
        QTableView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
    viewport()->update();
    m_indicator->viewport()->update();
    if (m_following || m_model->isChanging())
        return;
    if (m_commitFailed) {
        // The cell keeps its editor and what was typed: the grid stays on it.
        QScopedValueRollback following(m_following, true);
        selectionModel()->setCurrentIndex(previous, QItemSelectionModel::ClearAndSelect);
        refocus(m_refusedEditor);
        return;
    }
    db::Table *t = table();
    if (!t || !t->isOpen() || !current.isValid() || current.row() == t->recNo())
        return;
    int target = current.row();
    // The move drops an unchanged new row; rows below it move up by one.
    if (t->state() == db::TableState::Insert && !t->modified() && target > t->recNo())
        --target;
    run([&] { t->moveTo(target); });
    followTable();
}

bool DBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    db::Table *t = table();
    if (m_readOnly || !t || !t->isOpen())
        return false;
    if (index.isValid() && index.row() != t->recNo())
        return false;
    if (!QTableView::edit(index, trigger, event))
        return false;
    // Opened by F2: the text stays and the caret goes to its end, so typing adds to it.
    if (trigger == QAbstractItemView::EditKeyPressed)
        if (auto *line = qobject_cast<QLineEdit *>(indexWidget(index))) {
            line->deselect();
            line->end(false);
        }
    // An editor is open: the row is being edited from now on.
    if (!t->isEditing() && !run([&] { t->edit(); })) {
        if (QWidget *editor = indexWidget(index))
            QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        return false;
    }
    return true;
}

void DBGrid::commitData(QWidget *editor)
{
    if (m_reporting) {
        m_commitFailed = true;
        return;
    }
    const auto *line = qobject_cast<QLineEdit *>(editor);
    const QString text = line ? line->text() : QString();
    // The same text was refused a moment ago and the user has been told.
    if (editor == m_refusedEditor && text == m_refusedText && !m_refusedText.isNull()) {
        m_commitFailed = true;
        return;
    }
    QTableView::commitData(editor);
    if (std::exception_ptr failure = m_model->takeError()) {
        m_commitFailed = true;
        m_refusedEditor = editor;
        m_refusedText = text;
        {
            QScopedValueRollback reporting(m_reporting, true);
            report(failure);
        }
        refocus(editor);
        // Told once: the same text is not offered again, whatever the focus does.
        return;
    }
    if (editor == m_refusedEditor)
        m_refusedEditor = nullptr;
}

void DBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_reporting)
        return;
    if (editor && editor == m_refusedEditor) {
        if (hint != QAbstractItemDelegate::RevertModelCache) {
            refocus(editor);
            return;
        }
        m_refusedEditor = nullptr;
    }
    QTableView::closeEditor(editor, hint);
}

bool DBGrid::writeEditor()
{
    QWidget *editor = cellEditor();
    if (!editor)
        return true;
    m_commitFailed = false;
    commitData(editor);
    return !m_commitFailed;
}

void DBGrid::keyPressEvent(QKeyEvent *event)
{
    db::Table *t = table();
    if (t && t->isOpen() && !m_readOnly) {
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        const QModelIndex cur = currentIndex();
        auto closeOpenEditor = [this](QAbstractItemDelegate::EndEditHint hint) {
            if (QWidget *editor = cellEditor()) {
                m_refusedEditor = nullptr;
                QTableView::closeEditor(editor, hint);
            }
        };
        if (event->key() == Qt::Key_F2 && mods == Qt::NoModifier && !cellEditor()
            && cur.isValid()) {
            event->accept();
            edit(cur, QAbstractItemView::EditKeyPressed, event);
            return;
        }
        if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            event->accept();
            if (writeEditor()) {
                closeOpenEditor(QAbstractItemDelegate::NoHint);
                run([&] { t->insert(); });
            }
            return;
        }
        if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
            event->accept();
            closeOpenEditor(QAbstractItemDelegate::RevertModelCache);
            run([&] { t->remove(); });
            return;
        }
        const bool onLastRow =
            m_model->rowCount() == 0 || (cur.isValid() && cur.row() == m_model->rowCount() - 1);
        if (event->key() == Qt::Key_Down && mods == Qt::NoModifier && onLastRow) {
            event->accept();
            if (!writeEditor())
                return;
            // Already on a new row that nothing was typed into.
            if (t->state() == db::TableState::Insert && !t->modified())
                return;
            closeOpenEditor(QAbstractItemDelegate::NoHint);
            run([&] { t->append(); });
            return;
        }
        if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && !cellEditor()
            && t->isEditing()) {
            event->accept();
            run([&] { t->cancel(); });
            return;
        }
    }
    // A read-only grid has nothing to edit: Enter does what a double click does.
    if (m_readOnly && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit dblClicked();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool DBGrid::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        fitRowHeight();
    // F2 opens the cell, as in any grid: the grid takes it before a navigator's shortcut.
    if (event->type() == QEvent::ShortcutOverride && !m_readOnly) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier && !cellEditor()) {
            event->accept();
            return true;
        }
    }
    return QTableView::event(event);
}

void DBGrid::focusColumn(int logical)
{
    setFocus(Qt::OtherFocusReason);
    const db::Table *t = table();
    if (!t || !t->isOpen() || t->recNo() < 0 || t->recNo() >= m_model->rowCount())
        return;
    QScopedValueRollback following(m_following, true);
    setCurrentIndex(m_model->index(t->recNo(), logical));
}

void DBGrid::keyboardSearch(const QString &) {}

void DBGrid::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    if (window() != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        if (m_window != this)
            m_window->installEventFilter(this);
    }
}

bool DBGrid::eventFilter(QObject *watched, QEvent *event)
{
    // The window closes (a minimized one gets a spontaneous hide): a refused entry is
    // dropped as the cancel button would drop it, before the editor's focus loss offers it
    // to the table once more.
    if (watched == m_window && event->type() == QEvent::Hide && !event->spontaneous())
        discardRefusedEntry();
    return QTableView::eventFilter(watched, event);
}

void DBGrid::discardRefusedEntry()
{
    QWidget *editor = cellEditor();
    if (!editor || editor != m_refusedEditor)
        return;
    m_refusedEditor = nullptr;
    QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    db::Table *t = table();
    if (t && t->isOpen() && t->isEditing())
        run([&] { t->cancel(); });
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    emit dblClicked();
}

bool DBGrid::contains(const QWidget *w) const
{
    return w && (w == this || isAncestorOf(w));
}

void DBGrid::focusChanged(QWidget *old, QWidget *now)
{
    if (!contains(old) || contains(now))
        return;
    // Another window (a message box, a popup) takes the focus only for a while.
    if (now ? now->window() != window() : QApplication::activeWindow() != window())
        return;
    // A refused cell stays in editing; the focus comes back to it.
    if (m_refusedEditor && cellEditor() == m_refusedEditor)
        return;
    leave();
}

void DBGrid::leave()
{
    if (!writeEditor())
        return;
    if (QWidget *editor = cellEditor())
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    db::Table *t = table();
    if (m_cancelOnExit && t && t->state() == db::TableState::Insert && !t->modified())
        run([&] { t->cancel(); });
    emit exited();
}

} // namespace dbw
