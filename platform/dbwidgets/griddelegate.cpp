#include "platform/dbwidgets/griddelegate.h"

#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/tablemodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>

namespace dbw {

GridDelegate::GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    const QModelIndex current = m_grid->currentIndex();
    const bool isCurrent = current.isValid() && current.row() == index.row()
                           && current.column() == index.column();
    if (isCurrent) {
        opt.backgroundBrush = currentCellColor();
        opt.palette.setColor(QPalette::Text, Qt::white);
    } else {
        opt.backgroundBrush = m_grid->rowColor(index.row());
    }
    opt.features &= ~QStyleOptionViewItem::Alternate;
    // The background is filled here so that every style shows the same colours.
    painter->fillRect(opt.rect, opt.backgroundBrush);
    opt.backgroundBrush = Qt::NoBrush;
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    const TableModel *model = m_grid->tableModel();
    const db::Table *table = model->table();
    const int field = model->fieldAt(index.column());
    if (table && field >= 0) {
        const db::FieldDef &f = table->fields()[field];
        if (f.kind == db::FieldKind::Text && f.size > 0)
            editor->setMaxLength(f.size);
    }
    return editor;
}

} // namespace dbw
