/*
 * Builds the card grid with its search row and turns typing, title clicks and double clicks into
 * searches, sorts and a call to show the card page. Text changed from the keyboard marks a search
 * as pending and queues flushSearch, while text changed in another way is searched at once. Title
 * clicks and double clicks flush a waiting search first, so they act on the list the box asks for.
 * Searching and sorting go through the data source's guard when a signal starts them, and both
 * work on the table shared with the grid.
 */
#include "cards/listpage.h"

#include "archive/schema.h"
#include "cards/cardsearch.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/tablemodel.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace cards {

namespace {

// The search box, which knows whether a change of its text comes from the keyboard.
class SearchBox final : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    bool typing() const { return m_typing; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The base handler emits textChanged before it returns, so the flag is set around it; the
        // rollback restores the old value on every way out.
        QScopedValueRollback typing(m_typing, true);
        QLineEdit::keyPressEvent(event);
    }
    // Composed text arrives here and not through keyPressEvent, so it needs the same flag to count
    // as typing.
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        QScopedValueRollback typing(m_typing, true);
        QLineEdit::inputMethodEvent(event);
    }

private:
    bool m_typing = false;
};

} // namespace

ListPage::ListPage(dbw::DataSource *ds, CardSearch &search, QWidget *parent)
    : QWidget(parent), m_ds(ds), m_search(search)
{
    setObjectName(u"ListPage"_s);
    m_grid = new dbw::DBGrid(this);
    m_grid->setObjectName(u"grid_anagrafica"_s);
    m_grid->setAccessibleName(u"Lista dei clienti"_s);
    m_grid->setDataSource(ds);
    m_grid->setReadOnly(true);
    m_grid->setCancelOnExit(true);
    m_grid->setTitleButtons(true);
    m_grid->setColumnsMovable(true);
    m_grid->setAlternatingRows(true);
    m_grid->setDefaultRowHeight(17);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    namespace c = archive::card;
    // Every stored field but the card's number, in field order.
    QVector<dbw::Column> columns;
    for (int field = c::Cognome_Nome; field < c::StoredFieldCount; ++field)
        columns.push_back({field, archive::cardListTitle(field), 100});
    m_grid->setColumns(columns);
    // The first column starts in the colour that a title click gives the sorted column: 192 is the
    // 0xC0 used there.
    const QColor face = palette().color(QPalette::Button);
    for (int i = 0; i < columns.size(); ++i)
        m_grid->setTitleColor(i, i == 0 ? QColor(192, 192, 192) : face);

    m_panel = new QWidget(this);
    m_panel->setObjectName(u"Panel1"_s);
    m_label = new QLabel(u"Ricerca"_s, m_panel);
    m_label->setObjectName(u"Label18"_s);
    auto *cerca = new SearchBox(m_panel);
    m_cerca = cerca;
    m_cerca->setObjectName(u"cerca"_s);
    fitSearchRow();
    m_label->setBuddy(m_cerca);
    m_cerca->setClearButtonEnabled(true);
    // The clear button is named for screen readers (its picture says nothing to them).
    for (QAction *a : m_cerca->actions())
        if (a->objectName() == u"_q_qlineeditclearaction")
            a->setText(u"Cancella la ricerca"_s);
    for (QToolButton *b : m_cerca->findChildren<QToolButton *>())
        b->setAccessibleName(u"Cancella la ricerca"_s);
    m_cerca->setPlaceholderText(u"testo da cercare in tutte le colonne"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_panel);
    setTabOrder(m_grid, m_cerca);

    connect(m_cerca, &QLineEdit::textChanged, this, [this, cerca] {
        // Keystrokes that reach the program together are searched once, for the last text:
        // no list is built that a newer keystroke has already replaced.
        if (cerca->typing()) {
            // One queued call serves all keystrokes handled before it runs: "r", "ro", "ros" typed
            // in one burst give a single search for "ros".
            if (!m_searchPending) {
                m_searchPending = true;
                QMetaObject::invokeMethod(this, &ListPage::flushSearch, Qt::QueuedConnection);
            }
            return;
        }
        // A flushSearch already in the queue then finds nothing pending and returns, so the same
        // text is not searched twice.
        m_searchPending = false;
        m_ds->guard([this] { cercaChange(); });
    });
    // The folded search's copy of the cards' text is made in the background once they are
    // all read and shown, so that the first search without capitals and accents finds it ready.
    if (db::Table *cards = m_ds->table()) {
        // The table is looked up once, here, so the data source must already have it for these
        // connections to be made. Being queued, prepare runs after the code that emitted the
        // signal has finished.
        const auto prepare = [this, cards] { m_search.prepare(*cards); };
        connect(cards, &db::Table::readCompleted, this, prepare, Qt::QueuedConnection);
        connect(cards, &db::Table::viewReset, this, prepare, Qt::QueuedConnection);
    }
    connect(m_grid, &dbw::DBGrid::titleClicked, this, [this](int column, int field) {
        flushSearch();
        m_ds->guard([&] { grid_anagraficaTitleBtnClick(column, field); });
    });
    connect(m_grid, &dbw::DBGrid::dblClicked, this, [this] {
        flushSearch();
        m_ds->guard([this] { grid_anagraficaDblClick(); });
    });
}

void ListPage::flushSearch()
{
    if (!m_searchPending)
        return;
    // Cleared before the search, so that a keystroke handled while it runs can queue another.
    m_searchPending = false;
    m_ds->guard([this] { cercaChange(); });
}

void ListPage::searchAgain()
{
    // The box is read afresh below, which leaves a queued flushSearch nothing to do.
    m_searchPending = false;
    m_search.setText(m_cerca->text());
    if (const db::Table *cards = m_ds->table())
        m_search.prepare(*cards);
    if (!m_cerca->text().isEmpty())
        m_ds->guard([this] { cercaChange(); });
}

void ListPage::cercaChange()
{
    // Precondition: the data source has a table, since the pointer is not tested here.
    db::Table &cards = *m_ds->table();
    m_search.setText(m_cerca->text());
    m_ds->updateRecord();
    cards.first();
}

void ListPage::grid_anagraficaTitleBtnClick(int column, int field)
{
    // The two numbers differ: field indexes the table's fields, column the grid's columns. Column
    // 0 as built shows field Cognome_Nome. The clicked field replaces the whole former sort.
    db::Table &cards = *m_ds->table();
    m_ds->updateRecord();
    cards.setSortedBy({cards.fields()[field].name});
    cards.applySort();
    const QColor face = palette().color(QPalette::Button);
    // Every title is reset first, so that one column at most carries the sort colour.
    for (int i = 0; i < m_grid->columns().size(); ++i)
        m_grid->setTitleColor(i, face);
    m_grid->setTitleColor(column, QColor(0xC0, 0xC0, 0xC0));
}

void ListPage::grid_anagraficaDblClick()
{
    // Calling an empty std::function would throw, so without a handler the double click does
    // nothing.
    if (showCardPage)
        showCardPage();
}

QString ListPage::fieldNameOfColumn(int logicalColumn) const
{
    // The cast is unchecked: the grid's model must be a dbw::TableModel. A column without a field
    // gives an empty name.
    const auto *model = static_cast<const dbw::TableModel *>(m_grid->model());
    const int field = model->fieldAt(logicalColumn);
    return field >= 0 ? m_ds->table()->fields()[field].name : QString();
}

void ListPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::StyleChange && event->type() != QEvent::FontChange)
        return;
    fitSearchRow();
    // The box may hear of the change after the page: measure again once it has.
    if (!m_refitPending) {
        // Several changes in a row, such as style and then font, share one queued measurement.
        m_refitPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_refitPending = false;
                fitSearchRow();
            },
            Qt::QueuedConnection);
    }
}

void ListPage::fitSearchRow()
{
    // With size hints of 60x18 for the label and 30 for the box's height, the label sits at y 10,
    // the box at x 66, and the panel is 40 high. With small hints the minimums hold: label at y 8,
    // box at x 52, panel 31.
    const int box = std::max(21, m_cerca->sizeHint().height());
    const QSize label = m_label->sizeHint().expandedTo({46, 15});
    m_label->setGeometry(4, 4 + std::max(4, (box - label.height()) / 2), label.width(),
                         label.height());
    m_cerca->setGeometry(std::max(52, 4 + label.width() + 2), 4, 265, box);
    m_panel->setFixedHeight(std::max(31, box + 10));
}

} // namespace cards
