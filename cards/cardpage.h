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
// The memo boxes follow the page's width, the last one its height too; every place grows
// to what the style and the font need to show its text whole.
class CardPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardPage)

public:
    // Design size of the page at the designed font; the anchors keep the distances to its
    // right and bottom edges.
    static constexpr int DesignWidth = 611;
    static constexpr int DesignHeight = 497;

    CardPage(dbw::DataSource *ds_anagrafica, const CategorySources &categories,
             QWidget *parent = nullptr);

    // How the e-mail and phone links are opened; by default through the desktop
    // (QDesktopServices), silently.
    void setOpenUrl(OpenUrl open) { m_openUrl = std::move(open); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Kind { Label, Box, Date, Memo, LastMemo, Text };
    struct Placed
    {
        QWidget *widget;
        QRect design;
        Kind kind;
        QRect fitted = {};
    };
    QWidget *place(QWidget *widget, const QString &name, QRect design, Kind kind);
    // The designed places, grown where the style or the font needs more room for the texts;
    // the page's minimum size grows with them.
    void fitToTexts();
    void layOut();
    std::vector<Placed> m_placed;
    QSize m_fitted;
    bool m_refitPending = false;
    OpenUrl m_openUrl;
};

} // namespace cards
