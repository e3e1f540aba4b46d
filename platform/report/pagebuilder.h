#pragma once

#include "platform/core/error.h"
#include "platform/report/expression.h"
#include "platform/report/reportmodel.h"

#include <QFont>
#include <QImage>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

// Turns a layout and its data into pages of positioned primitives, in millimetres from the
// sheet's top-left corner. Renderers draw the pages; nothing here paints but TextBlock.
//
// Order on a page: the report title (first page only), the page header, the column header
// (while a master band prints), the data, and the page footer at the bottom margin. Bands
// between two master bands belong to the next one: its group headers come before it in the
// layout, outermost first; group footers follow it, innermost first. The report summary comes
// after the last record.
//
// A band that does not fit in the space left continues on the next page: its growing texts
// split between lines and the items below them follow. A band that keeps together moves
// whole to the next page first when it fits there, and so does a band without grown text.
namespace report {

class DataSourceRegistry;

// An item as prepared for drawing, shared by every primitive it produced.
struct ItemStyle
{
    Item item;
    QFont font; // sized in points, at the resolution of the layout (layoutFont)
    QImage image;
};

class TextBlock;

struct Primitive
{
    QRectF rect; // on the page; a line runs from topLeft to bottomRight
    QString text;
    std::shared_ptr<const ItemStyle> style;
    // The text's lines when the builder has laid them out already (a grown text).
    std::shared_ptr<const TextBlock> block;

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
    // Called now and then while pages are laid out, with the number of pages so far; a true
    // answer stops the build with BuildStopped. Runs at least after each page and every few
    // hundred measured texts, so that a window can stay responsive inside one long record.
    std::function<bool(int pages)> poll;
};

// A build stopped through BuildOptions::poll: the user's choice, reported by nobody.
class BuildStopped final : public core::Abort
{};

// The lines of a text as it is printed. Laid out at printer resolution, so that the breaks
// and heights are the same on every device; drawn scaled.
class TextBlock
{
    Q_DISABLE_COPY_MOVE(TextBlock)

public:
    TextBlock(const ItemStyle &style, const QString &text, double widthMm);

    int lineCount() const { return m_layout.lineCount(); }
    double height() const { return m_height; } // mm, every line
    double lineTop(int line) const;            // mm from the block's top
    double lineBottom(int line) const;
    int lineStart(int line) const; // in the text
    int lineEnd(int line) const;
    // The number of whole lines within a height.
    int linesWithin(double heightMm) const;

    // Draws the whole lines that fit in the rectangle (millimetres at pixelsPerMm), aligned
    // vertically as the item says when they all fit.
    void draw(QPainter &painter, const QRectF &rectPx, double pixelsPerMm) const;

private:
    const Item &m_item;
    QTextLayout m_layout;
    double m_height = 0;
};

// A report laid out page by page as it is needed. Pagination keeps a small record per page
// (where its content starts in the data); a page's primitives are built when it is asked for.
// Every source read is put back on the record it stood on once the pagination is complete,
// or when the report goes.
class PagedReport
{
    Q_DISABLE_COPY_MOVE(PagedReport)

public:
    // Compiles the layout; throws core::Error for a bad expression or an unknown data source of a
    // master band. The registry and its sources must outlive the report.
    PagedReport(ReportDocument document, const DataSourceRegistry &registry,
                BuildOptions options = {});
    ~PagedReport();

    QSizeF pageSize() const;
    // Pages known so far; final once isComplete().
    int pageCount() const;
    bool isComplete() const;
    // Lays out pages until at least `pages` are known or the report is complete, or, with a
    // positive budget, for about that many milliseconds. True when complete. Throws core::Error
    // for a fault of the data and BuildStopped when the poll says so (the report can go on
    // later from where it stood).
    bool paginate(int pages = std::numeric_limits<int>::max(), int budgetMs = 0);
    // The primitives of a known page; the bands placed on it when asked. Throws core::Error.
    Page page(int index, std::vector<PlacedBand> *bands = nullptr);
    // The known pages [from, to] in order, each handed to sink as it is laid out, in one pass:
    // what the PDF export and the printing read. What sink throws ends the pass and goes on.
    // Without `lines`, texts come without their laid out lines (Primitive::block), for pages
    // drawn on other threads, which lay them out with fonts of their own.
    void pages(int from, int to, const std::function<void(int index, Page &&page)> &sink,
               bool lines = true);
    // Whether a page prints the page count, which grows until the pagination is complete.
    bool showsPageCount() const;
    // Texts about the layout the user should hear once (a picture that cannot be read).
    QStringList warnings() const;
    void setPoll(std::function<bool(int pages)> poll);

private:
    std::unique_ptr<class Builder> m_builder;
};

// Builds every page at once. Reads each master band's source from its first record and puts
// every source it read back on the record it stood on, also when the build fails. Throws
// core::Error for a bad expression, an unknown data source of a master band or a fault of a
// source.
BuiltReport buildReport(const ReportDocument &document, const DataSourceRegistry &registry,
                        const BuildOptions &options = {});

// The font of a text item at its point size.
QFont itemFont(const Item &item);
// The same at the resolution texts are laid out at: what ItemStyle holds. Every text of the
// item then shares the font's resolved engine, where a font of another resolution would look
// it up again for each text, under Qt's lock of the font database.
QFont layoutFont(const Item &item);

// A picture decoded at no more pixels than its place on the page needs at print resolution;
// a null image when it cannot be read.
QImage loadPicture(const Item &item);

// An item ready to draw, the same for the page and the design page: a text with its font, a
// picture decoded (null when it cannot be read).
ItemStyle prepareItem(const Item &item);

} // namespace report
