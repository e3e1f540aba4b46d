#pragma once

#include "platform/report/designer/designer.h"
#include "platform/report/designer/designerhints.h"

#include <QStackedWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace report {

// Edits the selected item, the selected band, or the page when nothing is selected.
class PropertyPanel final : public QStackedWidget
{
public:
    PropertyPanel(Designer *designer, const DataSourceRegistry *registry, QWidget *parent);

    void refresh();
    // The examples of the boxes' hints and of the expression helper.
    void setHints(const DesignerHints &hints);

    QPlainTextEdit *textEdit() const { return m_text; }

private:
    void buildPage();
    void buildItem();
    void buildBand(const DataSourceRegistry *registry);
    void fillItem(const Item &it);
    void fillBand(const Band &b);

    // Applies a change of the item or the band shown as one undo step, merged with the one
    // before it when that changed the same box.
    template<typename F> void onItem(F &&change, UndoId merge, const QString &what);
    template<typename F> void onBand(F &&change, UndoId merge, const QString &what);

    static QDoubleSpinBox *mmBox(double max = 2000);
    // An editor with the expression helper's button beside it.
    QWidget *withHelper(QWidget *editor, const QString &name, std::function<void()> open);
    // The helper's expression, or nothing when it was cancelled.
    std::optional<QString> askExpression(const QString &start);
    QPushButton *colorButton(const QString &name);
    static void showColor(QPushButton *b, const QColor &c);
    template<typename Member> void pickColor(QPushButton *button, bool allowNone, Member member);

    Designer *m_d;
    const DataSourceRegistry *m_registry;
    DesignerHints m_hints;
    ItemRef m_ref;
    int m_band = -1;
    bool m_refreshing = false;
    QLabel *m_pageInfo = nullptr;
    QPushButton *m_setupButton = nullptr;
    QFormLayout *m_itemForm = nullptr;
    QLabel *m_itemTitle = nullptr;
    QDoubleSpinBox *m_x = nullptr, *m_y = nullptr, *m_w = nullptr, *m_h = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QWidget *m_textRow = nullptr;
    QWidget *m_conditionRow = nullptr;
    QWidget *m_groupRow = nullptr;
    QFontComboBox *m_font = nullptr;
    QDoubleSpinBox *m_fontSize = nullptr;
    QWidget *m_styleRow = nullptr;
    QCheckBox *m_bold = nullptr, *m_italic = nullptr, *m_underline = nullptr;
    QPushButton *m_textColor = nullptr;
    QComboBox *m_align = nullptr, *m_valign = nullptr;
    QWidget *m_flagsRow = nullptr;
    QCheckBox *m_wrap = nullptr, *m_grow = nullptr, *m_hide = nullptr;
    QCheckBox *m_frame[4] = {};
    QDoubleSpinBox *m_frameWidth = nullptr;
    QPushButton *m_frameColor = nullptr, *m_fill = nullptr, *m_lineColor = nullptr;
    QDoubleSpinBox *m_lineWidth = nullptr;
    QPushButton *m_picture = nullptr;
    QCheckBox *m_keepAspect = nullptr;
    QFormLayout *m_bandForm = nullptr;
    QLabel *m_bandTitle = nullptr;
    QDoubleSpinBox *m_bandHeight = nullptr;
    QComboBox *m_source = nullptr;
    QLineEdit *m_condition = nullptr;
    QSpinBox *m_columns = nullptr;
    QDoubleSpinBox *m_gap = nullptr;
    QLineEdit *m_group = nullptr;
    QCheckBox *m_newPage = nullptr;
    QLineEdit *m_sort = nullptr;
    QCheckBox *m_keep = nullptr;
    QSpinBox *m_firstLabel = nullptr;
};

} // namespace report
