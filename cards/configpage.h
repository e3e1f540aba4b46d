#pragma once

#include "archive/schema.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QPushButton;
class QTabWidget;

namespace dbw {
class DataSource;
class DBGrid;
class DBNavigator;
} // namespace dbw

namespace cards {

// The configuration page tb_config: the layout designer and password buttons, and the four
// category tables, each with its navigator and editable grid on a tab of PageControl2.
class ConfigPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfigPage)

public:
    // In the order of the tabs: Tipologia, Gruppo, Zona, Quirella (shown as "Contatto").
    ConfigPage(const std::array<dbw::DataSource *, 4> &sources, QWidget *parent = nullptr);

    QPushButton *BitBtn1() const { return m_designer; }
    QPushButton *BitBtn2() const { return m_password; }
    QPushButton *importButton() const { return m_import; }
    // The list's search without telling capitals and accents apart.
    QCheckBox *chk_ricerca() const { return m_foldedSearch; }
    // Shows the setting as it is, without calling onFoldedSearch.
    void setFoldedSearch(bool on);
    QTabWidget *PageControl2() const { return m_tabs; }
    dbw::DBGrid *grid(archive::Category category) const { return m_grids[int(category)]; }
    dbw::DBNavigator *navigator(archive::Category category) const { return m_navs[int(category)]; }

    // The leave handlers: post a pending row of the grid's table. grid_contatto posts Quirella.
    void grid_tipologiaExit() { gridExit(archive::Category::Tipologia); }
    void grid_gruppoExit() { gridExit(archive::Category::Gruppo); }
    void grid_zonaExit() { gridExit(archive::Category::Zona); }
    void grid_contattoExit() { gridExit(archive::Category::Quirella); }

    // A panel of the program's own beside the buttons and the tabs, as wide as the page allows;
    // the page takes it as its child.
    void setSidePanel(QWidget *panel);

    std::function<void()> onDesigner; // BitBtn1Click
    std::function<void()> onPassword; // BitBtn2Click
    std::function<void()> onImport;   // "Importa schede..."
    std::function<void(bool)> onFoldedSearch;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void gridExit(archive::Category category);
    void placeSidePanel();

    std::array<dbw::DataSource *, 4> m_sources;
    QPushButton *m_designer;
    QPushButton *m_password;
    QPushButton *m_import;
    QCheckBox *m_foldedSearch;
    QTabWidget *m_tabs;
    std::array<dbw::DBGrid *, 4> m_grids{};
    std::array<dbw::DBNavigator *, 4> m_navs{};
    QWidget *m_side = nullptr;
};

// The question asked before a category row is deleted.
QString categoryDeleteQuestion(archive::Category category);

} // namespace cards
