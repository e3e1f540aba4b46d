#pragma once

#include <QHeaderView>
#include <QPointer>

namespace db {
class Table;
}

namespace dbw {

// The indicator column of a grid: a small arrow on the table's current row, an I-beam
// while that row is being edited, a star while it is being inserted.
class IndicatorHeader final : public QHeaderView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IndicatorHeader)

public:
    explicit IndicatorHeader(QWidget *parent = nullptr);

    // Not owned.
    void setTable(db::Table *table);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override;

private:
    QPointer<db::Table> m_table;
};

} // namespace dbw
