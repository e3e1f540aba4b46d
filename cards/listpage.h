#pragma once

#include "platform/dbwidgets/datasource.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace dbw {
class DBGrid;
}

namespace cards {

class CardSearch;

// The list page tb_lista: the card grid over the card table, and the search box below it
// that narrows the table itself.
class ListPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListPage)

public:
    ListPage(dbw::DataSource *ds_anagrafica, CardSearch &search, QWidget *parent = nullptr);

    dbw::DBGrid *grid_anagrafica() const { return m_grid; }
    QLineEdit *cerca() const { return m_cerca; }

    // Called on a double click to show the card page.
    std::function<void()> showCardPage;

    void cercaChange();
    // Runs a search that keystrokes left waiting, now.
    void flushSearch();
    // The search's rule changed: the list shows what the text in the box finds now.
    void searchAgain();
    void grid_anagraficaTitleBtnClick(int column, int field);
    void grid_anagraficaDblClick();

    // The field shown in a grid column, for the layout store.
    QString fieldNameOfColumn(int logicalColumn) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    // The search row at its designed places, grown to what the style and the font need.
    void fitSearchRow();

    dbw::DataSource *m_ds;
    CardSearch &m_search;
    dbw::DBGrid *m_grid;
    QWidget *m_panel;
    QLabel *m_label;
    QLineEdit *m_cerca;
    bool m_searchPending = false;
    bool m_refitPending = false;
};

} // namespace cards
