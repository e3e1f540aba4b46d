#pragma once

#include "cards/contactlinks.h"

#include <QWidget>

#include <vector>

namespace dbw {
class DataSource;
}

namespace cards {

struct CategorySources
{
    dbw::DataSource *tipologia;
    dbw::DataSource *gruppo;
    dbw::DataSource *zona;
    dbw::DataSource *quirella;
};

// The card page tb_scheda: the current card in data-aware controls at their designed places.
// The memo boxes follow the page's width, the last one its height too.
class CardPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardPage)

public:
    // Design size of the page; the anchors keep the distances to its right and bottom edges.
    static constexpr int DesignWidth = 611;
    static constexpr int DesignHeight = 497;

    CardPage(dbw::DataSource *ds_anagrafica, const CategorySources &categories,
             QWidget *parent = nullptr);

    // How the e-mail and phone links are opened; by default through the desktop
    // (QDesktopServices), silently.
    void setOpenUrl(OpenUrl open) { m_openUrl = std::move(open); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Anchored
    {
        QWidget *widget;
        QRect design;
        bool right;
        bool bottom;
    };
    QWidget *place(QWidget *widget, const QString &name, QRect design, bool right = false,
                   bool bottom = false);
    std::vector<Anchored> m_anchored;
    OpenUrl m_openUrl;
};

} // namespace cards
