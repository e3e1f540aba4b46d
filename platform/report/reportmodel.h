#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

// The layout of a report as plain values: no widgets, no data. The page builder turns it
// into pages, the designer edits it, the layout file stores it. All lengths are millimetres.
namespace report {

enum class Paper { A4, Letter, Custom }; // Custom: customWidth x customHeight, for label printers
enum class Orientation { Portrait, Landscape };

struct PageSetup
{
    Paper paper = Paper::A4;
    Orientation orientation = Orientation::Portrait;
    double marginLeft = 10;
    double marginTop = 10;
    double marginRight = 10;
    double marginBottom = 10;
    double customWidth = 100; // Custom paper, portrait, millimetres
    double customHeight = 50;

    QSizeF size() const;        // the sheet, oriented
    QRectF contentRect() const; // inside the margins
    // Whether the margins leave room to print: 20 mm each way, half the side on small labels.
    bool marginsFit() const;
    bool operator==(const PageSetup &) const = default;
};

enum class BandType {
    ReportTitle,
    PageHeader,
    ColumnHeader,
    MasterData,
    GroupHeader,
    GroupFooter,
    PageFooter,
    ReportSummary,
};

enum class ItemType { Text, Line, Rect, Picture };

enum FrameSide { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8, FrameAll = 15 };

struct Item
{
    ItemType type = ItemType::Text;
    QRectF
        geometry; // relative to the band's top-left corner; a line runs from topLeft to bottomRight

    // Text: literal text with embedded expressions in square brackets.
    QString text;
    QString fontFamily = QStringLiteral("Liberation Sans");
    double fontSize = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QColor textColor = QColor(Qt::black);
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    bool grow = false;          // the band grows downwards to show all of the text
    bool hideWhenEmpty = false; // nothing printed when the text comes out empty
    int frame = 0;              // FrameSide bits
    double frameWidth = 0.2;
    QColor frameColor = QColor(Qt::black);
    QColor background; // invalid: transparent; also the fill of a rectangle

    // Line and rectangle outline.
    double lineWidth = 0.3;
    QColor lineColor = QColor(Qt::black);

    // Picture: the encoded image (PNG, JPEG, ...) as stored in the layout.
    QByteArray imageData;
    bool keepAspect = true;

    bool operator==(const Item &) const = default;
};

// One key of a master band's reading order: a field of its data source.
struct SortKey
{
    QString field;
    bool descending = false;

    bool operator==(const SortKey &) const = default;
};

// "Zona, Cognome_Nome DESC": keys separated by commas or semicolons, each a field name with an
// optional ASC or DESC (also in Italian: CRESCENTE, DECRESCENTE). Throws core::Error
// (InvalidValue) naming the fault in Italian.
std::vector<SortKey> parseSortKeys(const QString &text);
QString sortKeysText(const std::vector<SortKey> &keys);

struct Band
{
    BandType type = BandType::MasterData;
    double height = 10;
    QString dataSource;   // master data: "frm_main.Anagrafica" or "Anagrafica"
    QString condition;    // master data: a record is printed only when this is true (empty: always)
    int columns = 1;      // master data: records across the page, for label sheets
    double columnGap = 0; // master data: space between columns
    int firstLabel = 1;   // master data in columns: where on the first sheet to begin
    QString groupExpression;   // group header: a new group starts when this changes
    bool startNewPage = false; // group header: each group starts on a new page
    // A band that does not fit in the space left on the page moves whole to the next page when
    // it fits there; otherwise it continues on the next page, its growing texts split between
    // lines.
    bool keepTogether = false;
    // Master data: the order its records are read in, group keys first; empty: the source's own.
    std::vector<SortKey> sort;
    std::vector<Item> items;

    bool operator==(const Band &) const = default;
};

struct ReportDocument
{
    PageSetup page;
    std::vector<Band> bands; // in the order they are laid out; see PageBuilder

    bool isEmpty() const { return bands.empty(); }
    bool operator==(const ReportDocument &) const = default;
};

// Italian name of a band type, as the designer shows it.
QString bandTypeTitle(BandType type);

} // namespace report
