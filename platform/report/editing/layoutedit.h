#pragma once

#include "platform/report/reportmodel.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

// The layout designer's edits as changes of a document, without widgets: the designer runs
// them on a copy of its document and pushes the result as one undo step. Lengths are in
// millimetres; an item's position is from its band's top-left corner.
namespace report {

// An item of a layout by position: indices into ReportDocument::bands and the band's items.
struct ItemRef
{
    int band = -1;
    int item = -1;
    bool operator==(const ItemRef &) const = default;
};

enum class Align { Left, Right, Top, Bottom, CenterH };

namespace layoutedit {

inline constexpr double kGrid = 2.0;     // the magnetic grid's step
inline constexpr double kFineStep = 0.1; // Ctrl with the arrows
inline constexpr double kFieldGap = 2.0; // between fields placed one after the other
inline const QSizeF kFieldSize(40, 5);   // a field's text item as it is added

// To the nearest grid line when `on`.
double snap(double mm, bool on);

// How wide a band's items can be: the page's content, or one column of a master band.
double bandWidth(const PageSetup &page, const Band &band);
// A rectangle cut to the band's width and height and moved inside it.
QRectF fitInBand(QRectF r, const PageSetup &page, const Band &band);

// Where a new band of a type goes, so that the designer's order is the order the page is built
// in: a group header before the master band, innermost last; a group footer after the last
// master band; the others by their rank.
int bandPosition(const std::vector<Band> &bands, BandType type);
// Inserts a new band at its position and returns its index. A master band starts with the
// data source and the print condition given. Throws core::Error when there are too many.
int addBand(ReportDocument &doc, BandType type, const QString &dataSource = {},
            const QString &condition = {});

// The band an item goes to when none is chosen: the selected band, else the first master
// band, else the first band; -1 when the layout has none.
int bandForInsert(const ReportDocument &doc, int selected);
// A new item of a type with its default size at `at`. Throws core::Error when the band is
// full.
ItemRef insertItem(ReportDocument &doc, int band, ItemType type, QPointF at);
// A text item for a dropped field, on the grid when `snapOn`, kept inside its band. Throws
// core::Error when the band is full.
ItemRef insertField(ReportDocument &doc, int band, const QString &text, QPointF at, bool snapOn);
// Where a new item of a size goes when no place is given: beside the band's last item when
// the band's width has room, else at the left below the band's lowest item; the first at
// (2, 1). The band is made taller when the place below it is not inside it.
QPointF nextPlace(ReportDocument &doc, int band, QSizeF size);
// A field's text item at the band's next place (see nextPlace). Throws core::Error when the
// band is full.
ItemRef addField(ReportDocument &doc, int band, const QString &text);

// The text of a text item after an expression from the helper is put in at the cursor, in
// brackets; the placeholder a new text item starts with is replaced, not added to. The
// cursor's new place is returned through `cursor`.
QString withExpression(const QString &text, int &cursor, const QString &expression);
// The text a new text item starts with.
QString newTextPlaceholder();

// Keyboard selection on the page. The items of a band in reading order (top to bottom, then
// left to right); the next or previous one after `current` (an index into the band's items,
// -1 for none), or -1 past either end.
int nextItemInBand(const Band &band, int current, bool forward);
// The next or previous band, round the page; -1 when there are none.
int nextBand(const ReportDocument &doc, int current, bool forward);
// Every item of the layout.
std::vector<ItemRef> allItems(const ReportDocument &doc);

// Copies of items, one grid step lower and to the right, at the end of a band. Throws
// core::Error when the band would be too full.
std::vector<ItemRef> paste(ReportDocument &doc, int band, const std::vector<Item> &items);
void deleteItems(ReportDocument &doc, std::vector<ItemRef> items);
// Lines the items up on the outermost edge of them all, or centres them on the first one.
void align(ReportDocument &doc, const std::vector<ItemRef> &items, Align how);
// Moves by a step, stopping at the band's edges; an item already outside is never pushed
// further out.
void moveItems(ReportDocument &doc, const std::vector<ItemRef> &items, double dx, double dy);
// Resizes by a step, no smaller than nothing and no larger than the band leaves room for.
void resizeItems(ReportDocument &doc, const std::vector<ItemRef> &items, double dw, double dh);
// Sets a group header's expression; a field of a master band's source after it becomes the
// lead key of that band's order (after the keys of the groups outside it).
void setGroupExpression(ReportDocument &doc, int band, const QString &expression);

// What the mouse left on the design page: each band's height and its items' rectangles.
struct SceneGeometry
{
    std::vector<double> bandHeights;
    std::vector<std::vector<QRectF>> items; // per band
};
// Takes into the document what the mouse moved or resized, on the grid when `snapOn`; what
// did not change keeps its exact value. False when nothing changed.
bool commitGeometry(ReportDocument &doc, const SceneGeometry &scene, bool snapOn);

} // namespace layoutedit

} // namespace report
