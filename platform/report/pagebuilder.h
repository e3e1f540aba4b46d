#pragma once

#include "platform/report/expression.h"
#include "platform/report/reportmodel.h"

#include <QFont>
#include <QImage>

#include <functional>
#include <memory>
#include <vector>

// Turns a layout and its data into pages of positioned primitives, in millimetres from the
// sheet's top-left corner. Renderers draw the pages; nothing here paints.
//
// Order on a page: the report title (first page only), the page header, the column header
// (while a master band prints), the data, and the page footer at the bottom margin. Bands
// between two master bands belong to the next one: its group headers come before it in the
// layout, outermost first; group footers follow it, innermost first. The report summary comes
// after the last record.
namespace report {

class DataSourceRegistry;

// An item as prepared for drawing, shared by every primitive it produced.
struct ItemStyle
{
    Item item;
    QFont font; // sized in points
    QImage image;
};

struct Primitive
{
    QRectF rect; // on the page; a line runs from topLeft to bottomRight
    QString text;
    std::shared_ptr<const ItemStyle> style;

    ItemType type() const { return style->item.type; }
};

struct Page
{
    std::vector<Primitive> primitives;
};

// Where a band was placed: what the pagination tests look at.
struct PlacedBand
{
    BandType type;
    int bandIndex; // in ReportDocument::bands
    int page;      // 0-based
    QRectF rect;
};

struct BuiltReport
{
    QSizeF pageSize;
    std::vector<Page> pages;
    std::vector<PlacedBand> bands;

    // Every text on one page in placement order, for tests and searches.
    QStringList texts(int page) const;
};

struct BuildOptions
{
    QDate today = QDate::currentDate();
    QTime now = QTime::currentTime();
    // Sources left out at load: their fields read as empty.
    QStringList missingSources;
    // Called after each finished page with the number of pages so far.
    std::function<void(int)> progress;
};

// Reads each master band's source from its first record and puts every source it read back
// on the record it stood on, also when the build fails. Throws db::Error for a bad expression,
// an unknown data source of a master band or a fault of a source.
BuiltReport buildReport(const ReportDocument &document, const DataSourceRegistry &registry,
                        const BuildOptions &options = {});

// The font of a text item at its point size.
QFont itemFont(const Item &item);

} // namespace report
