/*
 * Builds the settings page and connects it to the rest of the program. Buttons and the search
 * check box pass the user's action to callbacks, while each category tab edits its data source
 * directly through a navigator and a grid. The data sources, grids and navigators share one index,
 * the category's integer value. Leaving a grid posts the edit still open in its table. The left
 * column has fixed places; the right one is laid out again on construction, on each resize and
 * when a side panel is set.
 */
#include "cards/configpage.h"

#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/dbnavigator.h"

#include <QCheckBox>
#include <QIcon>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace cards {

QString categoryDeleteQuestion(archive::Category category)
{
    switch (category) {
    case archive::Category::Tipologia:
        return u"   Confermi la cancellazione di questa tipologia ?   "_s;
    case archive::Category::Gruppo:
        return u"   Confermi la cancellazione di questo gruppo ?   "_s;
    case archive::Category::Zona:
        return u"   Confermi la cancellazione di questa zona ?   "_s;
    // Shares the final return, which also answers for a value outside the enumeration, so every
    // path yields a question.
    case archive::Category::Quirella:
        break;
    }
    return u"   Confermi la cancellazione di questo contatto ?   "_s;
}

// The order of sources must follow the integer values of archive::Category. They are used again
// each time a grid is left, so they must outlive the page's use of them.
ConfigPage::ConfigPage(const std::array<dbw::DataSource *, 4> &sources, QWidget *parent)
    : QWidget(parent), m_sources(sources)
{
    setObjectName(u"ConfigPage"_s);
    auto bigButton = [this](const QString &name, const QString &text, const QString &icon,
                            int top) {
        auto *b = new QPushButton(QIcon(u":/icons/"_s + icon), text, this);
        b->setObjectName(name);
        b->setGeometry(8, top, 289, 49);
        b->setIconSize(QSize(32, 32));
        // Inside a dialog, an auto-default button could take the Enter key.
        b->setAutoDefault(false);
        return b;
    };
    m_designer =
        bigButton(u"BitBtn1"_s, u"Modifica i tracciati di stampa"_s, u"stampante.svg"_s, 4);
    m_password = bigButton(u"BitBtn2"_s, u"Proteggi il mio archivio con una password"_s,
                           u"configurazione.svg"_s, 60);
    // Cards in from a spreadsheet or a phone's contacts, beside the page's own column.
    m_import = bigButton(u"btn_importa"_s, u"Importa schede..."_s, u"persone.svg"_s, 4);
    // The helper puts every button at x = 8. The left column ends at 8 + 289 = 297, so 313 leaves
    // a gap of 16; placeSidePanel() takes this x as the right column's edge.
    m_import->move(313, 4);
    m_foldedSearch = new QCheckBox(u"Ricerca senza distinguere maiuscole e accenti"_s, this);
    m_foldedSearch->setObjectName(u"chk_ricerca"_s);
    m_foldedSearch->setToolTip(
        u"Nella lista delle schede «cantu» trova anche «Cantù» e «CANTÙ»."_s);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"PageControl2"_s);
    m_tabs->setGeometry(8, 116, 289, 373);
    const struct
    {
        archive::Category category;
        const char16_t *caption, *sheet, *nav, *grid;
    } tabs[] = {
        {archive::Category::Tipologia, u"Tipologia", u"TabSheet1", u"nav_tipologia",
         u"grid_tipologia"},
        {archive::Category::Gruppo, u"Gruppo", u"TabSheet2", u"nav_gruppo", u"grid_gruppo"},
        {archive::Category::Zona, u"Zona", u"TabSheet3", u"nav_zona", u"grid_zona"},
        {archive::Category::Quirella, u"Contatto", u"TabSheet4", u"nav_contatto", u"grid_contatto"},
    };
    for (const auto &t : tabs) {
        // Taken from the category, not from the loop's position: reordering the entries moves the
        // tabs but keeps each one on its own source.
        const int i = int(t.category);
        auto *sheet = new QWidget;
        sheet->setObjectName(QString::fromUtf16(t.sheet));
        auto *nav = new dbw::DBNavigator(sources[size_t(i)], sheet);
        nav->setObjectName(QString::fromUtf16(t.nav));
        nav->setNavigatorHeight(25);
        auto *grid = new dbw::DBGrid(sheet);
        grid->setObjectName(QString::fromUtf16(t.grid));
        grid->setDataSource(sources[size_t(i)]);
        grid->setReadOnly(false);
        grid->setCancelOnExit(true);
        grid->setTitleButtons(false);
        grid->setColumnsMovable(false);
        grid->setAlternatingRows(false);
        grid->setDefaultRowHeight(17);
        grid->setFrameShape(QFrame::NoFrame);
        const QString value = archive::categoryInfo(t.category).valueField;
        // The order counts: the value is column 1, where the insert handler below puts the focus.
        grid->setColumns({{archive::categoryField::Ordine, u"Ordine"_s, 64},
                          {archive::categoryField::Valore, value, 186}});
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(0);
        layout->addWidget(nav);
        layout->addWidget(grid, 1);
        m_tabs->addTab(sheet, QString::fromUtf16(t.caption));
        grid->setAccessibleName(u"Elenco %1"_s.arg(QString::fromUtf16(t.caption)));
        nav->setAccessibleName(u"Navigatore %1"_s.arg(QString::fromUtf16(t.caption)));
        // The keys work on the tab's own list.
        nav->addShortcuts(sheet);
        m_grids[size_t(i)] = grid;
        m_navs[size_t(i)] = nav;
        // A new row (Ins, Ctrl+N or the button) is typed into at once: its text cell.
        connect(nav, &dbw::DBNavigator::buttonDone, grid, [grid](dbw::DBNavigator::Button b) {
            if (b == dbw::DBNavigator::Insert)
                grid->focusColumn(1);
        });
        // The category is captured by value because the entry t refers to is gone once the
        // constructor returns.
        connect(grid, &dbw::DBGrid::exited, this,
                [this, c = t.category] { m_sources[size_t(int(c))]->guard([&] { gridExit(c); }); });
    }
    m_tabs->setCurrentIndex(0);
    // The import button and the check box were created before the tabs, so the default order would
    // reach them first. Each call continues the chain from the previous one's second widget.
    setTabOrder(m_designer, m_password);
    setTabOrder(m_password, m_tabs);
    setTabOrder(m_tabs, m_import);
    setTabOrder(m_import, m_foldedSearch);

    // Callbacks are tested at the click, so they can be set after construction, and an unset one
    // makes the button do nothing.
    connect(m_designer, &QPushButton::clicked, this, [this] {
        if (onDesigner)
            onDesigner();
    });
    connect(m_password, &QPushButton::clicked, this, [this] {
        if (onPassword)
            onPassword();
    });
    connect(m_import, &QPushButton::clicked, this, [this] {
        if (onImport)
            onImport();
    });
    connect(m_foldedSearch, &QCheckBox::toggled, this, [this](bool on) {
        if (onFoldedSearch)
            onFoldedSearch(on);
    });
    placeSidePanel();
}

void ConfigPage::setFoldedSearch(bool on)
{
    // setChecked() emits toggled on a change, which would report the program's own setting back
    // through onFoldedSearch.
    const QSignalBlocker quiet(m_foldedSearch);
    m_foldedSearch->setChecked(on);
}

void ConfigPage::setSidePanel(QWidget *panel)
{
    m_side = panel;
    // Makes the page the panel's owner and hides the panel, hence the show() at the end. It comes
    // before setTabOrder(), which needs both widgets in one window.
    panel->setParent(this);
    setTabOrder(m_foldedSearch, panel);
    placeSidePanel();
    panel->show();
}

void ConfigPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSidePanel();
}

void ConfigPage::placeSidePanel()
{
    // In the page's right column, below its button and the search's setting, down to the
    // tabs' foot.
    const int left = m_import->x();
    const int boxHeight = m_foldedSearch->sizeHint().height();
    // bottom() is top + height - 1: the button at 4, 49 high, gives 52, so the box starts at 58.
    // It keeps at least the button's width even when the page is narrower.
    m_foldedSearch->setGeometry(left, m_import->geometry().bottom() + 6,
                                std::max(m_import->width(), width() - left - 4), boxHeight);
    if (!m_side)
        return;
    const int top = m_foldedSearch->geometry().bottom() + 6;
    // On a page of 611 by 497 the width is 611 - 313 - 4 = 294, and the foot is the larger of 488
    // (the tabs) and 493. On a low page the tabs' foot holds.
    m_side->setGeometry(left, top, std::max(0, width() - left - 4),
                        std::max(m_tabs->geometry().bottom(), height() - 4) - top);
}

void ConfigPage::gridExit(archive::Category category)
{
    db::Table *table = m_sources[size_t(int(category))]->table();
    // A grid is also left with no edit open, and then there is nothing to post.
    if (table && table->isEditing())
        table->post();
}

} // namespace cards
