/*
 * Edits a report layout in memory: bands are placed and added, items inserted, moved, resized,
 * aligned, pasted and deleted directly in the document passed in. Bands and items are addressed by
 * plain indices, so an insertion or deletion makes refs to later ones stale. The functions that
 * add check the limits before they change anything, so a throw leaves the document as it was.
 * Fitting, placing, moving and resizing share bandWidth() as the right-hand limit, and snapping
 * happens just where the caller asks for it.
 */
#include "platform/report/editing/layoutedit.h"

#include "platform/core/error.h"
#include "platform/report/frfformat.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

namespace report::layoutedit {

namespace {

// Called before the band is touched. Reaching the limit exactly is still accepted.
void checkRoom(const Band &band, std::size_t more)
{
    if (band.items.size() + more > std::size_t(limits::kMaxItemsPerBand))
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppi elementi nella banda.   "_s);
}

// The new item goes last, so refs to the band's other items stay valid, but pointers and
// references to them may not, as the vector can reallocate.
ItemRef append(ReportDocument &doc, int band, Item item)
{
    std::vector<Item> &items = doc.bands[band].items;
    items.push_back(std::move(item));
    return {band, int(items.size()) - 1};
}

} // namespace

double snap(double mm, bool on)
{
    // Halves round away from zero: 3 mm is 1.5 steps and becomes 4, and -3 becomes -4.
    return on ? std::round(mm / kGrid) * kGrid : mm;
}

double bandWidth(const PageSetup &page, const Band &band)
{
    const double content = page.contentRect().width();
    // The gaps lie between the columns, so there is one fewer of them: 190 mm in 2 columns with a
    // gap of 5 gives (190 - 5) / 2 = 92.5. The floor of 1 mm keeps the width positive when the
    // gaps use up the content.
    if (band.type == BandType::MasterData && band.columns > 1)
        return std::max(1.0, (content - band.columnGap * (band.columns - 1)) / band.columns);
    return content;
}

QRectF fitInBand(QRectF r, const PageSetup &page, const Band &band)
{
    // Inside the band's width, which ends at the right margin, and its height.
    const double width = bandWidth(page, band);
    // The size is cut before the position is clamped, so the upper bound width - r.width() cannot
    // fall below 0, which std::clamp requires. A 40 mm item dropped at 170 in a band 190 wide
    // moves to 150.
    r.setWidth(std::min(r.width(), width));
    r.setHeight(std::min(r.height(), std::max(band.height, 0.0)));
    r.moveLeft(std::clamp(r.left(), 0.0, width - r.width()));
    r.moveTop(std::clamp(r.top(), 0.0, std::max(0.0, band.height - r.height())));
    return r;
}

int bandPosition(const std::vector<Band> &bands, BandType type)
{
    static const BandType order[] = {BandType::ReportTitle,   BandType::PageHeader,
                                     BandType::ColumnHeader,  BandType::GroupHeader,
                                     BandType::MasterData,    BandType::GroupFooter,
                                     BandType::ReportSummary, BandType::PageFooter};
    // A type that is not in the table gets the rank past its end, 8, and so sorts after the
    // others.
    const auto rank = [](BandType t) {
        return int(std::find(std::begin(order), std::end(order), t) - std::begin(order));
    };
    const int count = int(bands.size());
    int at = count;
    if (type == BandType::GroupHeader) {
        // Before the first master band after the selection, innermost last.
        at = 0;
        // Headers of equal rank are passed too, so the new one becomes the innermost: with page
        // header, group header and master band it goes to index 2.
        while (at < count && rank(bands[at].type) <= rank(type))
            ++at;
    } else if (type == BandType::GroupFooter) {
        // The last master band wins, and the new footer lands ahead of the footers already there,
        // closest to the data. Without a master band it goes to the end.
        for (int i = 0; i < count; ++i)
            if (bands[i].type == BandType::MasterData)
                at = i + 1;
    } else {
        for (int i = 0; i < count; ++i) {
            // Only a strictly higher rank stops the search, so a second band of a type follows the
            // first. When no rank is higher, the band goes last.
            if (rank(bands[i].type) > rank(type)) {
                at = i;
                break;
            }
        }
    }
    return at;
}

int addBand(ReportDocument &doc, BandType type, const QString &dataSource, const QString &condition)
{
    if (int(doc.bands.size()) >= limits::kMaxBands)
        throw core::Error(core::ErrorCode::InvalidState, u"   Troppe bande nel tracciato.   "_s);
    Band band;
    band.type = type;
    band.height = type == BandType::MasterData ? 8 : 12;
    if (type == BandType::MasterData) {
        band.dataSource = dataSource;
        band.condition = condition;
    }
    // The position is worked out before the insertion; bands from this index on move up by one.
    const int at = bandPosition(doc.bands, type);
    doc.bands.insert(doc.bands.begin() + at, band);
    return at;
}

int bandForInsert(const ReportDocument &doc, int selected)
{
    // The index is passed on unchecked; insertItem() and addField() test its range themselves, -1
    // included.
    if (selected >= 0)
        return selected;
    for (int i = 0; i < int(doc.bands.size()); ++i)
        if (doc.bands[i].type == BandType::MasterData)
            return i;
    return doc.bands.empty() ? -1 : 0;
}

ItemRef insertItem(ReportDocument &doc, int band, ItemType type, QPointF at)
{
    if (band < 0 || band >= int(doc.bands.size()))
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Aggiungere prima una banda al tracciato.   "_s);
    const Band &b = doc.bands[band];
    checkRoom(b, 1);
    Item item;
    item.type = type;
    // The height is what remains below the drop point, between 1 and 6 mm. In an 8 mm band, y = 1
    // gives 6 and y = 5 gives 3, which texts and rectangles then raise to 4.
    const double h = std::max(1.0, std::min(b.height - at.y(), 6.0));
    switch (type) {
    case ItemType::Text:
        item.geometry = QRectF(at, QSizeF(40, std::max(h, 4.0)));
        item.text = newTextPlaceholder();
        break;
    case ItemType::Line:
        // No height makes the line horizontal.
        item.geometry = QRectF(at, QSizeF(40, 0));
        break;
    case ItemType::Rect:
        item.geometry = QRectF(at, QSizeF(30, std::max(h, 4.0)));
        break;
    case ItemType::Picture:
        item.geometry = QRectF(at, QSizeF(20, 20));
        break;
    }
    return append(doc, band, std::move(item));
}

// The band index must be valid here, unlike in insertItem(), which tests it.
ItemRef insertField(ReportDocument &doc, int band, const QString &text, QPointF at, bool snapOn)
{
    const Band &b = doc.bands[band];
    checkRoom(b, 1);
    Item item;
    item.text = text.left(limits::kMaxTextChars);
    // Fitting comes after snapping and has the last word, so the item can end up off the grid: in
    // an 8 mm band y = 5 snaps to 6, then moves up to 3 so that its 5 mm fit.
    item.geometry = fitInBand(
        QRectF(QPointF(snap(at.x(), snapOn), snap(at.y(), snapOn)), QSizeF(40, 5)), doc.page, b);
    return append(doc, band, std::move(item));
}

QPointF nextPlace(ReportDocument &doc, int band, QSizeF size)
{
    Band &b = doc.bands[band];
    const QPointF first(2, 1);
    QPointF at = first;
    if (!b.items.empty()) {
        // The last item is the last in the list, not the one furthest right. Normalizing makes
        // right() and bottom() the real far edges even when a width or height is negative.
        const QRectF last = b.items.back().geometry.normalized();
        const double width = bandWidth(doc.page, b);
        // The small tolerance lets an exact fit pass despite rounding. After an item from 2 to 42,
        // a 40 mm one starts at 44 and needs a width of 84.
        if (last.right() + kFieldGap + size.width() <= width + 1e-9) {
            at = QPointF(last.right() + kFieldGap, last.top());
        } else {
            // The new row starts below the lowest item of the band, not just below the last one,
            // so it does not run into a taller neighbour.
            double lowest = 0;
            for (const Item &item : b.items)
                lowest = std::max(lowest, item.geometry.normalized().bottom());
            at = QPointF(first.x(), lowest + 1);
        }
    }
    // One millimetre is left below the item: the first 5 mm field in a 4 mm band needs 6, so the
    // band grows to 7. The growth stops at kMaxLength.
    if (at.y() + size.height() > b.height)
        b.height = std::min(limits::kMaxLength, at.y() + size.height() + 1);
    return at;
}

ItemRef addField(ReportDocument &doc, int band, const QString &text)
{
    if (band < 0 || band >= int(doc.bands.size()))
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Aggiungere prima una banda al tracciato.   "_s);
    // Checked here although insertField() checks again, because nextPlace() may make the band
    // taller and a full band must throw before that.
    checkRoom(doc.bands[band], 1);
    const QPointF at = nextPlace(doc, band, kFieldSize);
    // Snapping is off because the place is already worked out; the first place (2, 1) would
    // otherwise slip to (2, 2).
    return insertField(doc, band, text, at, false);
}

QString newTextPlaceholder()
{
    return u"Testo"_s;
}

QString withExpression(const QString &text, int &cursor, const QString &expression)
{
    const QString inserted = u"["_s + expression + u"]"_s;
    // The comparison is with the exact text, so a text typed in as the placeholder's word is
    // replaced as well.
    if (text == newTextPlaceholder()) {
        cursor = int(inserted.size());
        return inserted;
    }
    // A cursor outside the text is brought to its nearest end. With "Tot: ", cursor 5 and
    // "Sum(x)", the result is "Tot: [Sum(x)]" and the cursor moves to 13, after the bracket.
    const int at = std::clamp(cursor, 0, int(text.size()));
    cursor = at + int(inserted.size());
    return text.left(at) + inserted + text.mid(at);
}

int nextItemInBand(const Band &band, int current, bool forward)
{
    // Indices are sorted instead of items, as the order of the items in the band must not change.
    std::vector<int> order(band.items.size());
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    // The stable sort keeps items at the same place in their list order, so stepping through them
    // is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const QRectF ga = band.items[a].geometry.normalized();
        const QRectF gb = band.items[b].geometry.normalized();
        // Tops that differ by no more than rounding count as one row, where the left edge decides.
        if (std::abs(ga.top() - gb.top()) > 1e-6)
            return ga.top() < gb.top();
        return ga.left() < gb.left();
    });
    const auto it = std::find(order.begin(), order.end(), current);
    // A current item that is not in the band, such as -1, starts the walk at the first item going
    // forward and at the last going back.
    if (it == order.end()) {
        if (order.empty())
            return -1;
        return forward ? order.front() : order.back();
    }
    if (forward)
        return std::next(it) == order.end() ? -1 : *std::next(it);
    return it == order.begin() ? -1 : *std::prev(it);
}

int nextBand(const ReportDocument &doc, int current, bool forward)
{
    const int count = int(doc.bands.size());
    if (count == 0)
        return -1;
    if (current < 0 || current >= count)
        return forward ? 0 : count - 1;
    // Adding count - 1 steps back without a negative remainder: from band 0 of 3, (0 + 2) % 3 is
    // 2.
    return (current + (forward ? 1 : count - 1)) % count;
}

std::vector<ItemRef> allItems(const ReportDocument &doc)
{
    std::vector<ItemRef> out;
    for (int b = 0; b < int(doc.bands.size()); ++b)
        for (int i = 0; i < int(doc.bands[b].items.size()); ++i)
            out.push_back({b, i});
    return out;
}

std::vector<ItemRef> paste(ReportDocument &doc, int band, const std::vector<Item> &items)
{
    // The whole batch is checked at once, so the band takes either every copy or none.
    checkRoom(doc.bands[band], items.size());
    std::vector<ItemRef> pasted;
    for (Item item : items) {
        // The shift keeps a copy from hiding its original. The copies are not fitted, so one near
        // an edge can reach past it.
        item.geometry.translate(kGrid, kGrid);
        pasted.push_back(append(doc, band, std::move(item)));
    }
    return pasted;
}

// The list is taken by value because it is sorted here. The refs must be valid and distinct: after
// an erase, the same index names the item that followed.
void deleteItems(ReportDocument &doc, std::vector<ItemRef> items)
{
    // From the last index down, so that earlier indices stay valid.
    std::sort(items.begin(), items.end(), [](const ItemRef &a, const ItemRef &b) {
        return a.band != b.band ? a.band > b.band : a.item > b.item;
    });
    for (const ItemRef &r : items)
        doc.bands[r.band].items.erase(doc.bands[r.band].items.begin() + r.item);
}

void align(ReportDocument &doc, const std::vector<ItemRef> &items, Align how)
{
    if (items.size() < 2)
        return;
    // Positions are relative to each item's own band, so aligning tops across bands gives equal
    // distances from the band tops, not one line on the page.
    const QRectF first = doc.bands[items[0].band].items[items[0].item].geometry;
    // The start value lies beyond real coordinates, so the first item replaces it. The edge must
    // be known from the whole selection before an item moves.
    double edge = how == Align::Left || how == Align::Top ? 1e9 : -1e9;
    for (const ItemRef &r : items) {
        const QRectF g = doc.bands[r.band].items[r.item].geometry;
        switch (how) {
        case Align::Left:
            edge = std::min(edge, g.left());
            break;
        case Align::Right:
            edge = std::max(edge, g.right());
            break;
        case Align::Top:
            edge = std::min(edge, g.top());
            break;
        case Align::Bottom:
            edge = std::max(edge, g.bottom());
            break;
        case Align::CenterH:
            edge = first.center().x();
            break;
        }
    }
    // The moves keep each size. For CenterH, a centre at 30 puts a 20 mm item's left edge at 20.
    for (const ItemRef &r : items) {
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        switch (how) {
        case Align::Left:
            g.moveLeft(edge);
            break;
        case Align::Right:
            g.moveRight(edge);
            break;
        case Align::Top:
            g.moveTop(edge);
            break;
        case Align::Bottom:
            g.moveBottom(edge);
            break;
        case Align::CenterH:
            g.moveLeft(edge - g.width() / 2);
            break;
        }
    }
}

void moveItems(ReportDocument &doc, const std::vector<ItemRef> &items, double dx, double dy)
{
    for (const ItemRef &r : items) {
        const Band &band = doc.bands[r.band];
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        const double width = bandWidth(doc.page, band);
        double left = g.left() + dx;
        double top = g.top() + dy;
        // The limit is the far edge or the present place, whichever is further. In a band 190
        // wide, a 40 mm item at 149 stops at 150, while one already at 160 stays there and can
        // still move left. Items are limited one by one, so their spacing can shrink at an edge.
        if (dx > 0)
            left = std::min(left, std::max(g.left(), width - g.width()));
        else if (dx < 0)
            left = std::max(left, std::min(g.left(), 0.0));
        if (dy > 0)
            top = std::min(top, std::max(g.top(), band.height - g.height()));
        else if (dy < 0)
            top = std::max(top, std::min(g.top(), 0.0));
        g.moveTopLeft(QPointF(left, top));
    }
}

void resizeItems(ReportDocument &doc, const std::vector<ItemRef> &items, double dw, double dh)
{
    for (const ItemRef &r : items) {
        const Band &band = doc.bands[r.band];
        QRectF &g = doc.bands[r.band].items[r.item].geometry;
        // An item that already exceeds the room keeps its size but cannot grow. At left 160 in a
        // 190 mm band a 20 mm item may reach 30, so a step of 15 gives 30.
        const double maxW = std::max(g.width(), bandWidth(doc.page, band) - g.left());
        const double maxH = std::max(g.height(), band.height - g.top());
        g.setWidth(std::clamp(g.width() + dw, 0.0, maxW));
        g.setHeight(std::clamp(g.height() + dh, 0.0, maxH));
    }
}

void setGroupExpression(ReportDocument &doc, int band, const QString &expression)
{
    doc.bands[band].groupExpression = expression;
    // A group over a field of the list's cards needs them read in that field's order: the key
    // goes first in the data band's order unless it leads it already.
    static const QRegularExpression fieldOnly(
        u"^\\s*\\[?\\s*(?:([A-Za-z_][A-Za-z0-9_]*)\\.)?([A-Za-z_][A-Za-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*)\\s*\\]?\\s*$"_s);
    const QRegularExpressionMatch m = fieldOnly.match(expression);
    // Both "[Rows.City]" and "[Doc.Rows.City]" give the source Rows and the field City. A computed
    // expression such as "Upper(Rows.City)" does not match and leaves the sort keys alone.
    if (m.hasMatch() && doc.bands[band].type == BandType::GroupHeader) {
        const QString source = m.captured(2);
        const QString field = m.captured(3);
        // The groups above this one keep their keys ahead of it.
        int level = 0;
        for (int i = 0; i < band; ++i)
            level += doc.bands[i].type == BandType::GroupHeader;
        // Only the first master band below the header is looked at, whether or not its source
        // matches.
        for (int i = band + 1; i < int(doc.bands.size()); ++i) {
            Band &master = doc.bands[i];
            if (master.type != BandType::MasterData)
                continue;
            const QString dataName = master.dataSource.section(u'.', -1);
            if (dataName.compare(source, Qt::CaseInsensitive) == 0) {
                std::vector<SortKey> &keys = master.sort;
                const auto same = [&](const SortKey &k) {
                    return k.field.compare(field, Qt::CaseInsensitive) == 0;
                };
                const int at = std::min(level, int(keys.size()));
                const auto found = std::find_if(keys.begin(), keys.end(), same);
                // A key at or before its target place stays. With one group above and keys A, B,
                // C, grouping on C finds it at 2, past 1, and gives A, C, B. The new key is built
                // before the erase, while the old one's direction can still be read.
                if (found == keys.end() || found - keys.begin() > at) {
                    SortKey key{field, found != keys.end() && found->descending};
                    if (found != keys.end())
                        keys.erase(found);
                    // A full list does not take a field that is new to it.
                    if (int(keys.size()) < limits::kMaxSortKeys)
                        keys.insert(keys.begin() + std::min(at, int(keys.size())), key);
                }
            }
            break;
        }
    }
}

bool commitGeometry(ReportDocument &doc, const SceneGeometry &scene, bool snapOn)
{
    bool moved = false;
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-6; };
    // Both lengths bound the loops, so entries without a counterpart in the document are ignored.
    for (int i = 0; i < int(scene.bandHeights.size()) && i < int(doc.bands.size()); ++i) {
        const double h = scene.bandHeights[i];
        if (!near(h, doc.bands[i].height)) {
            doc.bands[i].height = std::max(0.0, snap(h, snapOn));
            moved = true;
        }
        if (i >= int(scene.items.size()))
            continue;
        const std::vector<QRectF> &items = scene.items[i];
        for (int j = 0; j < int(items.size()) && j < int(doc.bands[i].items.size()); ++j) {
            QRectF &geometry = doc.bands[i].items[j].geometry;
            const QRectF &now = items[j];
            // Position and size are tested apart, so a plain drag leaves an off-grid size exactly
            // as it was. A change in x alone snaps y too.
            if (!near(now.x(), geometry.x()) || !near(now.y(), geometry.y())) {
                geometry.moveTopLeft(QPointF(snap(now.x(), snapOn), snap(now.y(), snapOn)));
                moved = true;
            }
            if (!near(now.width(), geometry.width()) || !near(now.height(), geometry.height())) {
                geometry.setSize(QSizeF(std::max(0.0, snap(now.width(), snapOn)),
                                        std::max(0.0, snap(now.height(), snapOn))));
                moved = true;
            }
        }
    }
    return moved;
}

} // namespace report::layoutedit
