/*
 * Exercises the report designer's editing rules and its undo commands on plain ReportDocument
 * values, with no window. Small helpers build documents from band types and read back types and
 * rectangles, so a test edits a document and compares the whole outcome. The layoutedit functions
 * are called directly on a document, while the undo commands act through Host, whose document is
 * what the tests inspect after push, undo and redo. QtTest runs each slot ending in _data before
 * the slot of the same name, then calls that slot once per row, so the column names must match the
 * QFETCH names.
 */
#include "platform/core/error.h"
#include "platform/report/editing/changebandcommand.h"
#include "platform/report/editing/changedocumentcommand.h"
#include "platform/report/editing/changeitemcommand.h"
#include "platform/report/editing/documenthost.h"
#include "platform/report/editing/layoutedit.h"
#include "platform/report/frfformat.h"

#include <QTest>
#include <QUndoStack>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// The designer as its undo commands see it, without a window.
struct Host final : DocumentHost
{
    ReportDocument doc;
    int states = 0;

    const ReportDocument &document() const override { return doc; }
    // The commands hand over a complete document, so undo and redo can be checked by comparing doc
    // as a whole with an earlier copy.
    void setDocumentState(const ReportDocument &d) override
    {
        doc = d;
        ++states;
    }
};

// The header holds two items that differ in position and text, and the data band holds none. Tests
// rely on this: {0, 0} and {0, 1} are valid references, and items pasted into band 1 start at
// index 0.
ReportDocument twoBands()
{
    ReportDocument doc;
    Band header;
    header.type = BandType::PageHeader;
    header.height = 20;
    Item a;
    a.geometry = QRectF(10, 2, 30, 5);
    a.text = u"A"_s;
    Item b = a;
    b.geometry = QRectF(25, 9, 50, 5);
    b.text = u"B"_s;
    header.items = {a, b};
    Band data;
    data.dataSource = u"frm_main.Anagrafica"_s;
    data.height = 10;
    doc.bands = {header, data};
    return doc;
}

// One step of a table of edits: an item's text or a band's height, with or without an id.
struct Edit
{
    // When true, only ref.band is used and the item index is -1; when false, ref must name an
    // existing item in the starting document.
    bool band = false;
    ItemRef ref;
    // Handed to the command unchanged. Two edits that both carry nullopt must stay two steps, even
    // on the same item.
    std::optional<UndoId> merge;
};

} // namespace

using Types = std::vector<BandType>;

// The bands have the given order, a height of 10 and no items; a test that needs a data source,
// columns or items sets them afterwards.
ReportDocument withBands(const Types &types)
{
    ReportDocument doc;
    for (BandType t : types) {
        Band b;
        b.type = t;
        b.height = 10;
        doc.bands.push_back(b);
    }
    return doc;
}

Types typesOf(const ReportDocument &doc)
{
    Types out;
    for (const Band &b : doc.bands)
        out.push_back(b.type);
    return out;
}

using Rects = QList<QRectF>;

Rects geometries(const Band &band)
{
    Rects out;
    for (const Item &i : band.items)
        out << i.geometry;
    return out;
}

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace. The test tables carry Edit and Types as column values.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Types)

class TestDesignerEdit : public QObject
{
    Q_OBJECT

private slots:
    // Two edits in a row are one undo step only for the same item or band with the same id.
    void commandsMerge_data()
    {
        QTest::addColumn<Edit>("first");
        QTest::addColumn<Edit>("second");
        QTest::addColumn<int>("steps");
        // Reference {0, 1} is the header's second item. The following rows change one thing at a
        // time, the id, the item or the band, to show that each difference alone prevents a merge.
        const Edit text{false, {0, 1}, UndoId::ItemText};
        QTest::newRow("same item, same box") << text << text << 1;
        QTest::newRow("same item, another box")
            << text << Edit{false, {0, 1}, UndoId::ItemFont} << 2;
        QTest::newRow("another item, same box")
            << text << Edit{false, {0, 0}, UndoId::ItemText} << 2;
        QTest::newRow("another band's item, same box")
            << Edit{false, {1, 0}, UndoId::ItemText} << Edit{false, {0, 0}, UndoId::ItemText} << 2;
        QTest::newRow("without an id")
            << Edit{false, {0, 1}, std::nullopt} << Edit{false, {0, 1}, std::nullopt} << 2;
        const Edit height{true, {0, -1}, UndoId::BandHeight};
        QTest::newRow("same band, same box") << height << height << 1;
        QTest::newRow("another band, same box")
            << height << Edit{true, {1, -1}, UndoId::BandHeight} << 2;
        QTest::newRow("a band after an item") << text << height << 2;
    }

    void commandsMerge()
    {
        QFETCH(Edit, first);
        QFETCH(Edit, second);
        QFETCH(int, steps);
        Host host;
        ReportDocument start = twoBands();
        // twoBands leaves the data band empty, but one row edits item {1, 0}, so a copy of the
        // header's first item is put there.
        start.bands[1].items.push_back(start.bands[0].items[0]);
        host.doc = start;
        // Declared after host, so it is destroyed first and its commands, which were given a
        // pointer to host, never outlive it.
        QUndoStack stack;
        int n = 0;
        // Each pass starts from host.doc as the previous push left it. Adding n makes the two
        // edits differ: the text B becomes B1 and then B12, the height 20 becomes 21 and then 23.
        for (const Edit &e : {first, second}) {
            ++n;
            if (e.band) {
                Band after = host.doc.bands[e.ref.band];
                after.height += n;
                // push takes ownership of the command and calls its redo at once, so host.doc
                // already holds the new height when the next pass reads it.
                stack.push(new ChangeBandCommand(&host, e.ref.band, host.doc.bands[e.ref.band],
                                                 after, u"Altezza"_s, e.merge));
            } else {
                const Item &before = host.doc.bands[e.ref.band].items[e.ref.item];
                Item after = before;
                after.text += QString::number(n);
                stack.push(new ChangeItemCommand(&host, e.ref, before, after, u"Testo"_s, e.merge));
            }
        }
        // A merged pair leaves one command on the stack, so one undo has to take back both edits.
        QCOMPARE(stack.count(), steps);
        const ReportDocument edited = host.doc;
        // Guards the checks below: had the edits changed nothing, undoing to start would prove
        // nothing.
        QVERIFY(!(edited == start));
        while (stack.canUndo())
            stack.undo();
        // Holds for merged and separate steps alike, so a merged command must keep the first
        // edit's before state and the second edit's after state.
        QVERIFY(host.doc == start);
        while (stack.canRedo())
            stack.redo();
        QVERIFY(host.doc == edited);
    }

    // A new band goes where the page builds it, whatever order it is added in.
    void bandOrder_data()
    {
        QTest::addColumn<Types>("before");
        QTest::addColumn<int>("added");
        // The index the new band has after insertion, which is also the value addBand returns.
        QTest::addColumn<int>("at");
        using B = BandType;
        const Types list{B::PageHeader, B::MasterData, B::PageFooter};
        QTest::newRow("first band") << Types{} << int(B::MasterData) << 0;
        QTest::newRow("title on top") << list << int(B::ReportTitle) << 0;
        QTest::newRow("column header after the page header") << list << int(B::ColumnHeader) << 1;
        QTest::newRow("group header before the data") << list << int(B::GroupHeader) << 1;
        // Groups nest round the data: a new header goes right before the data band, inside the
        // existing group, and in the next rows a new footer goes right after it, ahead of the
        // footer already there.
        QTest::newRow("inner group header last")
            << Types{B::PageHeader, B::GroupHeader, B::MasterData} << int(B::GroupHeader) << 2;
        QTest::newRow("group footer after the data") << list << int(B::GroupFooter) << 2;
        QTest::newRow("inner group footer first")
            << Types{B::MasterData, B::GroupFooter, B::PageFooter} << int(B::GroupFooter) << 1;
        QTest::newRow("summary before the page footer") << list << int(B::ReportSummary) << 2;
        QTest::newRow("page footer last")
            << Types{B::MasterData, B::ReportSummary} << int(B::PageFooter) << 2;
        // Band types may repeat. The new data band goes after the existing one but still before
        // the page footer, at index 2.
        QTest::newRow("second data band after the first") << list << int(B::MasterData) << 2;
    }

    void bandOrder()
    {
        QFETCH(Types, before);
        QFETCH(int, added);
        QFETCH(int, at);
        ReportDocument doc = withBands(before);
        const BandType type = BandType(added);
        // A failed QCOMPARE leaves the function, so the index is known to be right before it is
        // used below.
        QCOMPARE(layoutedit::addBand(doc, type, u"frm_main.Anagrafica"_s, u"[Anagrafica.Stampa]"_s),
                 at);
        Types expected = before;
        // When at equals the old size this inserts at the end, as for the first band of an empty
        // document. Comparing the whole list also shows that the other bands kept their order.
        expected.insert(expected.begin() + at, type);
        QCOMPARE(typesOf(doc), expected);
        const Band &band = doc.bands[at];
        const bool master = type == BandType::MasterData;
        QCOMPARE(band.height, master ? 8.0 : 12.0);
        // The source and the condition are passed for each type, but only a data band keeps them;
        // the others must end up with empty strings.
        QCOMPARE(band.dataSource, master ? u"frm_main.Anagrafica"_s : QString());
        QCOMPARE(band.condition, master ? u"[Anagrafica.Stampa]"_s : QString());
    }

    void tooManyBandsOrItemsAreRefused()
    {
        // The document is already full, so one more band must throw and leave the count as it was.
        ReportDocument doc = withBands(Types(limits::kMaxBands, BandType::MasterData));
        QVERIFY_THROWS_EXCEPTION(core::Error, layoutedit::addBand(doc, BandType::PageHeader));
        QCOMPARE(int(doc.bands.size()), limits::kMaxBands);

        doc = withBands({BandType::MasterData});
        // One place is left and two items are pasted: the paste is refused as a whole, without
        // filling the free place first.
        doc.bands[0].items.resize(limits::kMaxItemsPerBand - 1);
        const std::vector<Item> two(2);
        QVERIFY_THROWS_EXCEPTION(core::Error, layoutedit::paste(doc, 0, two));
        QCOMPARE(int(doc.bands[0].items.size()), limits::kMaxItemsPerBand - 1);
        // Takes the last place, which shows that the limit itself is allowed. The next insertItem
        // and insertField must then both throw.
        layoutedit::insertItem(doc, 0, ItemType::Text, QPointF(2, 1));
        QVERIFY_THROWS_EXCEPTION(core::Error, layoutedit::insertItem(doc, 0, ItemType::Line, {}));
        QVERIFY_THROWS_EXCEPTION(core::Error, layoutedit::insertField(doc, 0, u"x"_s, {}, true));
        QCOMPARE(int(doc.bands[0].items.size()), limits::kMaxItemsPerBand);
    }

    // Where an item goes when none is chosen, and the size it starts with.
    void insertedItems_data()
    {
        QTest::addColumn<Types>("bands");
        // -1 means that no band is selected. A data band is then preferred, and without one the
        // first band is taken.
        QTest::addColumn<int>("selected");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("band");
        QTest::addColumn<QRectF>("geometry");
        using B = BandType;
        const Types list{B::PageHeader, B::MasterData};
        QTest::newRow("text in the selected band")
            << list << 0 << 20.0 << int(ItemType::Text) << 0 << QRectF(2, 1, 40, 6);
        QTest::newRow("else in the data band")
            << list << -1 << 20.0 << int(ItemType::Text) << 1 << QRectF(2, 1, 40, 6);
        QTest::newRow("else in the first band") << Types{B::PageHeader, B::PageFooter} << -1 << 20.0
                                                << int(ItemType::Rect) << 0 << QRectF(2, 1, 30, 6);
        // A text is 6 high in a band of 20. In a band of 3 it is made lower but keeps 4, although
        // from y = 1 that reaches past the band's bottom.
        QTest::newRow("a low band's text keeps a line")
            << list << 1 << 3.0 << int(ItemType::Text) << 1 << QRectF(2, 1, 40, 4);
        QTest::newRow("a line has no height")
            << list << 1 << 3.0 << int(ItemType::Line) << 1 << QRectF(2, 1, 40, 0);
        QTest::newRow("a picture is square")
            << list << 1 << 3.0 << int(ItemType::Picture) << 1 << QRectF(2, 1, 20, 20);
    }

    void insertedItems()
    {
        QFETCH(Types, bands);
        QFETCH(int, selected);
        QFETCH(double, height);
        QFETCH(int, type);
        QFETCH(int, band);
        QFETCH(QRectF, geometry);
        ReportDocument doc = withBands(bands);
        for (Band &b : doc.bands)
            b.height = height;
        // bandForInsert turns the selection into a real index first; insertItem itself refuses -1,
        // as noBandNoItem shows.
        const ItemRef ref = layoutedit::insertItem(doc, layoutedit::bandForInsert(doc, selected),
                                                   ItemType(type), QPointF(2, 1));
        // The extra parentheses keep the comma inside the braces from being read as a separator
        // between macro arguments.
        QCOMPARE(ref, (ItemRef{band, 0}));
        const Item &item = doc.bands[band].items[0];
        QCOMPARE(item.type, ItemType(type));
        QCOMPARE(item.geometry, geometry);
        QCOMPARE(item.text, type == int(ItemType::Text) ? u"Testo"_s : QString());
    }

    void noBandNoItem()
    {
        ReportDocument doc;
        // With no bands there is nothing to fall back on, so the answer is -1, and passing that on
        // to insertItem throws.
        QCOMPARE(layoutedit::bandForInsert(doc, -1), -1);
        QVERIFY_THROWS_EXCEPTION(core::Error, layoutedit::insertItem(doc, -1, ItemType::Text, {}));
    }

    // A field dropped on a band: on the grid when it is on, inside the band and the margin.
    void droppedFields_data()
    {
        QTest::addColumn<bool>("snap");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QRectF>("geometry");
        // The grid step is 2 and halves go up: 51 / 2 = 25.5 becomes 26, giving 52, and 3 / 2 =
        // 1.5 becomes 2, giving 4.
        QTest::newRow("on the grid") << true << 1 << QPointF(51, 3) << QRectF(52, 4, 40, 5);
        QTest::newRow("off the grid") << false << 1 << QPointF(51, 3) << QRectF(51, 3, 40, 5);
        QTest::newRow("left of the band") << true << 1 << QPointF(-7, 0) << QRectF(0, 0, 40, 5);
        // The band is 10 high and a field 5, so the lowest allowed top is 5 and the drop at 30 is
        // pulled up to it.
        QTest::newRow("below the band") << false << 1 << QPointF(5, 30) << QRectF(5, 5, 40, 5);
        // Three columns of (190 - 2 * 5) / 3 = 60 mm.
        QTest::newRow("right edge of a column")
            << false << 3 << QPointF(50, 0) << QRectF(20, 0, 40, 5);
    }

    void droppedFields()
    {
        QFETCH(bool, snap);
        QFETCH(int, columns);
        QFETCH(QPointF, at);
        QFETCH(QRectF, geometry);
        ReportDocument doc = withBands({BandType::MasterData});
        doc.bands[0].columns = columns;
        doc.bands[0].columnGap = 5;
        const ItemRef ref = layoutedit::insertField(doc, 0, u"[Anagrafica.Citta]"_s, at, snap);
        QCOMPARE(ref, (ItemRef{0, 0}));
        QCOMPARE(doc.bands[0].items[0].text, u"[Anagrafica.Citta]"_s);
        QCOMPARE(doc.bands[0].items[0].geometry, geometry);
    }

    // Fields added one after the other (a double click each in the field list) stand side
    // by side while the band's width has room, then start a row below; the band grows to
    // hold them.
    void addedFieldsFollowOneAnother_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<QRectF>>("already");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QRectF>>("placed");
        QTest::addColumn<double>("height");
        const QSizeF f(40, 5);
        // The next field starts 2 after the last one's right edge: 2 + 40 + 2 = 44. A fifth would
        // end at 170 + 40 = 210, beyond 190, so it starts a row at y = 6 + 1 = 7. The lowest field
        // ends at 12 and the band grows to 13.
        QTest::newRow("a row of four on the page's 190 mm, then the next row")
            << 1 << QList<QRectF>() << 6
            << QList<QRectF>{{QPointF(2, 1), f},   {QPointF(44, 1), f}, {QPointF(86, 1), f},
                             {QPointF(128, 1), f}, {QPointF(2, 7), f},  {QPointF(44, 7), f}}
            << 13.0;
        // Three columns of (190 - 2 * 5) / 3 = 60 mm: one field a row.
        QTest::newRow("a narrow column: one under the other")
            << 3 << QList<QRectF>() << 3
            << QList<QRectF>{{QPointF(2, 1), f}, {QPointF(2, 7), f}, {QPointF(2, 13), f}} << 19.0;
        // The last item ends at 190, so a new row is needed. It goes 1 below the lowest bottom of
        // all items, 2 + 6 = 8, and not below the last item, which ends at 5.
        QTest::newRow("after an item at the right edge: below the lowest")
            << 1 << QList<QRectF>{QRectF(0, 2, 10, 6), QRectF(150, 0, 40, 5)} << 1
            << QList<QRectF>{{QPointF(2, 9), f}} << 15.0;
        // The field takes the last item's top, 3, and starts at 10 + 20 + 2 = 32. It ends at 8, so
        // the band keeps its height of 10 and is not shrunk.
        QTest::newRow("room beside the last one") << 1 << QList<QRectF>{QRectF(10, 3, 20, 4)} << 1
                                                  << QList<QRectF>{{QPointF(32, 3), f}} << 10.0;
    }

    void addedFieldsFollowOneAnother()
    {
        QFETCH(int, columns);
        QFETCH(QList<QRectF>, already);
        QFETCH(int, count);
        QFETCH(QList<QRectF>, placed);
        QFETCH(double, height);
        ReportDocument doc = withBands({BandType::PageHeader, BandType::MasterData});
        Band &band = doc.bands[1];
        band.columns = columns;
        band.columnGap = 5;
        for (const QRectF &r : already) {
            Item item;
            item.geometry = r;
            band.items.push_back(item);
        }
        for (int i = 0; i < count; ++i) {
            const ItemRef ref = layoutedit::addField(doc, 1, u"[Anagrafica.Citta]"_s);
            // New fields are appended, so their indexes go on from the items already in the band.
            QCOMPARE(ref, (ItemRef{1, int(already.size()) + i}));
            QCOMPARE(doc.bands[1].items[size_t(ref.item)].geometry, placed[i]);
        }
        QCOMPARE(doc.bands[1].height, height);
        QVERIFY(doc.bands[0].items.empty());
    }

    void expressionFromTheHelper_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        // The placeholder is the text insertItem gives a new text item. It is replaced whole,
        // wherever the cursor stands, and the cursor ends after the 18 characters inserted.
        QTest::newRow("a new item's placeholder is replaced")
            << u"Testo"_s << 5 << u"[Anagrafica.Citta]"_s << 18;
        QTest::newRow("the placeholder with the cursor at its start")
            << u"Testo"_s << 0 << u"[Anagrafica.Citta]"_s << 18;
        QTest::newRow("at the end of a text")
            << u"Città: "_s << 7 << u"Città: [Anagrafica.Citta]"_s << 25;
        QTest::newRow("in the middle") << u"ab"_s << 1 << u"a[Anagrafica.Citta]b"_s << 19;
        // Only a text equal to the placeholder is replaced; this longer one is kept and the
        // expression is added at the cursor, 7 + 18 = 25.
        QTest::newRow("a text that only begins like the placeholder")
            << u"Testo: "_s << 7 << u"Testo: [Anagrafica.Citta]"_s << 25;
        // The cursor is first brought back to the text's length, 1, so it ends at 1 + 18 = 19.
        QTest::newRow("a cursor past the end") << u"x"_s << 9 << u"x[Anagrafica.Citta]"_s << 19;
    }

    void expressionFromTheHelper()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        // withExpression adds the square brackets and also moves cursor, which is why the variable
        // is compared again after the call.
        QCOMPARE(layoutedit::withExpression(text, cursor, u"Anagrafica.Citta"_s), after);
        QCOMPARE(cursor, cursorAfter);
    }

    // Tab goes through a band's items in reading order, not in the order they were made.
    void itemsInReadingOrder_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("next");
        // Items 0 (50, 10), 1 (10, 10), 2 (10, 2): read 2, 1, 0.
        QTest::newRow("none: the first") << -1 << true << 2;
        QTest::newRow("none, backwards: the last") << -1 << false << 0;
        QTest::newRow("top to the one below") << 2 << true << 1;
        QTest::newRow("left to right on a row") << 1 << true << 0;
        // Going past either end gives -1 and does not wrap round, unlike nextBand.
        QTest::newRow("past the last") << 0 << true << -1;
        QTest::newRow("before the first") << 2 << false << -1;
        QTest::newRow("back along the row") << 0 << false << 1;
    }

    void itemsInReadingOrder()
    {
        QFETCH(int, current);
        QFETCH(bool, forward);
        QFETCH(int, next);
        Band band;
        // The items are made in exactly the reverse of their reading order, so stepping by index
        // would fail the rows.
        for (const QPointF at : {QPointF(50, 10), QPointF(10, 10), QPointF(10, 2)}) {
            Item item;
            item.geometry = QRectF(at, QSizeF(20, 5));
            band.items.push_back(item);
        }
        QCOMPARE(layoutedit::nextItemInBand(band, current, forward), next);
        QCOMPARE(layoutedit::nextItemInBand(Band(), -1, true), -1);
    }

    void bandsRoundThePage()
    {
        const ReportDocument doc =
            withBands({BandType::PageHeader, BandType::MasterData, BandType::PageFooter});
        // With no current band, going forward starts at the first and going backwards at the last.
        // From either end the step wraps round to the other, and an empty document gives -1.
        QCOMPARE(layoutedit::nextBand(doc, -1, true), 0);
        QCOMPARE(layoutedit::nextBand(doc, -1, false), 2);
        QCOMPARE(layoutedit::nextBand(doc, 1, true), 2);
        QCOMPARE(layoutedit::nextBand(doc, 2, true), 0);
        QCOMPARE(layoutedit::nextBand(doc, 0, false), 2);
        QCOMPARE(layoutedit::nextBand(ReportDocument(), -1, true), -1);
        // References come by band and then by item index; the empty data band adds none.
        QCOMPARE(layoutedit::allItems(twoBands()), (std::vector<ItemRef>{{0, 0}, {0, 1}}));
    }

    // Pasted copies come after the band's items, a grid step off; deleted items go from any
    // band in any order of selection.
    void pasteAndDelete()
    {
        ReportDocument doc = twoBands();
        // A copy, not a reference, because the pastes and deletions below change the document it
        // comes from.
        const std::vector<Item> copied = doc.bands[0].items;
        const std::vector<ItemRef> pasted = layoutedit::paste(doc, 1, copied);
        QCOMPARE(pasted, (std::vector<ItemRef>{{1, 0}, {1, 1}}));
        // Each copy moves by 2 both ways, from (10, 2) to (12, 4) and from (25, 9) to (27, 11),
        // and keeps its size.
        QCOMPARE(geometries(doc.bands[1]), (Rects{QRectF(12, 4, 30, 5), QRectF(27, 11, 50, 5)}));
        QCOMPARE(doc.bands[1].items[1].text, u"B"_s);
        layoutedit::paste(doc, 0, {copied[1]});
        QCOMPARE(geometries(doc.bands[0]).last(), QRectF(27, 11, 50, 5));

        // The references mean the items as they stand before the call. Removing {0, 0} first and
        // then using index 2 unchanged would miss the last item of band 0, which would have moved
        // to index 1.
        layoutedit::deleteItems(doc, {{0, 0}, {1, 1}, {0, 2}});
        QCOMPARE(geometries(doc.bands[0]), (Rects{QRectF(25, 9, 50, 5)}));
        QCOMPARE(geometries(doc.bands[1]), (Rects{QRectF(12, 4, 30, 5)}));
    }

    // What the mouse left in the scene: what moved snaps to the grid, the rest keeps its
    // exact value.
    void committedGeometry_data()
    {
        QTest::addColumn<bool>("snap");
        QTest::addColumn<double>("bandHeight");
        QTest::addColumn<QRectF>("dragged");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<double>("height");
        QTest::addColumn<QRectF>("geometry");
        const QRectF a(10.125, 2.375, 30.0625, 5); // off the grid already
        // The rectangle is off the grid and snapping is on, yet nothing may change: snapping
        // applies to what the mouse changed, not to old values.
        QTest::newRow("nothing moved") << true << 20.0 << a << false << 20.0 << a;
        // The position (16.925, 5.475) goes to the nearest multiples of 2, (16, 6). The width was
        // not dragged, so it stays 30.0625.
        QTest::newRow("moved, snapped")
            << true << 20.0 << a.translated(6.8, 3.1) << true << 20.0 << QRectF(16, 6, 30.0625, 5);
        QTest::newRow("moved, free")
            << false << 20.0 << a.translated(6.8, 3.1) << true << 20.0 << a.translated(6.8, 3.1);
        // Only the size is snapped, 33.3 to 34 and 0.7 to 0, while the corner keeps its off-grid
        // position.
        QTest::newRow("resized, snapped") << true << 20.0 << QRectF(a.topLeft(), QSizeF(33.3, 0.7))
                                          << true << 20.0 << QRectF(a.topLeft(), QSizeF(34, 0));
        QTest::newRow("band lowered, snapped") << true << 13.1 << a << true << 14.0 << a;
        // A height below zero is held at 0 even when snapping is off.
        QTest::newRow("band dragged above its top") << false << -3.0 << a << true << 0.0 << a;
    }

    void committedGeometry()
    {
        QFETCH(bool, snap);
        QFETCH(double, bandHeight);
        QFETCH(QRectF, dragged);
        QFETCH(bool, moved);
        QFETCH(double, height);
        QFETCH(QRectF, geometry);
        ReportDocument doc = twoBands();
        doc.bands[0].items[0].geometry = QRectF(10.125, 2.375, 30.0625, 5);
        layoutedit::SceneGeometry scene;
        // The scene gives a height and a list of item rectangles for each band, in document order.
        // Everything except the first band's height and its first item repeats the document's own
        // values, so it has to come out unchanged.
        scene.bandHeights = {bandHeight, doc.bands[1].height};
        scene.items = {{dragged, doc.bands[0].items[1].geometry}, {}};
        // Taken before the commit, as the reference for the item and the band that nobody touched.
        const ReportDocument before = doc;
        QCOMPARE(layoutedit::commitGeometry(doc, scene, snap), moved);
        QCOMPARE(doc.bands[0].height, height);
        QCOMPARE(doc.bands[0].items[0].geometry, geometry);
        QCOMPARE(doc.bands[0].items[1], before.bands[0].items[1]);
        QVERIFY(doc.bands[1] == before.bands[1]);
    }

    // A group on a field of the data band's source leads that band's order, after the keys
    // of the groups outside it.
    void groupExpressionLeadsTheOrder_data()
    {
        QTest::addColumn<Types>("bands");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("sortBefore");
        QTest::addColumn<QString>("sortAfter");
        using B = BandType;
        const Types one{B::GroupHeader, B::MasterData};
        const Types two{B::GroupHeader, B::GroupHeader, B::MasterData};
        QTest::newRow("first key") << one << 0 << u"[Anagrafica.Zona]"_s << QString() << u"Zona"_s;
        QTest::newRow("ahead of the others")
            << one << 0 << u"Anagrafica.Zona"_s << u"Cognome_Nome DESC"_s
            << u"Zona, Cognome_Nome DESC"_s;
        QTest::newRow("with the form's name")
            << one << 0 << u"[frm_main.Anagrafica.Zona]"_s << QString() << u"Zona"_s;
        // The field is matched without regard to case. The existing key moves to the front with
        // its DESC, now spelled as in the expression.
        QTest::newRow("moved up, its direction kept")
            << one << 0 << u"[Anagrafica.zona]"_s << u"Cognome_Nome, Zona DESC"_s
            << u"zona DESC, Cognome_Nome"_s;
        // The key already stands where the group needs it, so the order stays as it is, direction
        // included.
        QTest::newRow("leading already")
            << one << 0 << u"[Anagrafica.Zona]"_s << u"Zona DESC, Citta"_s << u"Zona DESC, Citta"_s;
        // Group 1 has one group header outside it, so the first key, Zona, stays in front and
        // Citta is inserted second.
        QTest::newRow("inner group after the outer's key")
            << two << 1 << u"[Anagrafica.Citta]"_s << u"Zona, Cognome_Nome"_s
            << u"Zona, Citta, Cognome_Nome"_s;
        QTest::newRow("another source")
            << one << 0 << u"[Fornitori.Zona]"_s << u"Citta"_s << u"Citta"_s;
        // The field is wrapped in a function call, so there is no plain field to sort by and the
        // order is left alone.
        QTest::newRow("not a field alone")
            << one << 0 << u"MAIUSCOLO([Anagrafica.Zona])"_s << u"Citta"_s << u"Citta"_s;
        QTest::newRow("not a group header") << Types{B::PageHeader, B::MasterData} << 0
                                            << u"[Anagrafica.Zona]"_s << u"Citta"_s << u"Citta"_s;
    }

    void groupExpressionLeadsTheOrder()
    {
        QFETCH(Types, bands);
        QFETCH(int, group);
        QFETCH(QString, expression);
        QFETCH(QString, sortBefore);
        QFETCH(QString, sortAfter);
        ReportDocument doc = withBands(bands);
        // In each row the data band comes last, so back() finds it whatever the number of groups.
        Band &data = doc.bands.back();
        data.dataSource = u"frm_main.Anagrafica"_s;
        data.sort = parseSortKeys(sortBefore);
        layoutedit::setGroupExpression(doc, group, expression);
        // The expression is stored exactly as given, brackets included, even in the rows where the
        // order does not change.
        QCOMPARE(doc.bands[group].groupExpression, expression);
        QCOMPARE(sortKeysText(doc.bands.back().sort), sortAfter);
    }

    void documentCommandNeverMerges()
    {
        Host host;
        host.doc = twoBands();
        QUndoStack stack;
        // Two edits of the same kind in a row, each removing the last band of what the previous
        // push left, so the document goes from two bands to one and then to none.
        for (int i = 0; i < 2; ++i) {
            ReportDocument after = host.doc;
            after.bands.pop_back();
            stack.push(new ChangeDocumentCommand(&host, host.doc, after, u"Elimina banda"_s));
        }
        QCOMPARE(stack.count(), 2);
        QVERIFY(host.doc.bands.empty());
        stack.undo();
        // One undo brings back one band only, which shows that each command holds its own before
        // state.
        QCOMPARE(host.doc.bands.size(), std::size_t(1));
        stack.undo();
        QVERIFY(host.doc == twoBands());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDesignerEdit)
#include "tst_designeredit.moc"
