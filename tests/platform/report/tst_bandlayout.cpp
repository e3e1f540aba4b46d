/*
 * Checks how a laid out band is divided at a page end. Each row of cut_data() gives a list of
 * items, the force flag and the expected rectangles and texts on both sides; cut() wraps the items
 * in a document with one band, compiles it, lays it out and splits it 20 mm down. The helpers
 * reduce both halves to plain lists, so a comparison covers the number and order of the items as
 * well as their positions.
 */
#include "platform/report/bandlayout.h"
#include "platform/report/compiledlayout.h"
#include "platform/report/datasource.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// Frame, background and font size keep their defaults; rows that need them set them on the
// returned copy.
Item item(ItemType type, QRectF geometry, const QString &text = {})
{
    Item it;
    it.type = type;
    it.geometry = geometry;
    it.text = text;
    return it;
}

QList<QRectF> rects(const LaidBand &band)
{
    QList<QRectF> out;
    for (const LaidItem &li : band.items)
        out << li.rect;
    return out;
}

QStringList texts(const LaidBand &band)
{
    QStringList out;
    for (const LaidItem &li : band.items)
        out << li.text;
    return out;
}

} // namespace

// Where the items of a band 40 mm tall go when a page ends 20 mm down it: what stays above
// the cut, what carries on below and where the rest of the band starts.
class TestBandLayout : public QObject
{
    Q_OBJECT

private slots:
    void cut_data()
    {
        // The columns are fetched by name in cut(), with the same types, and the values of a row
        // follow the order in which the columns are added here.
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QList<QRectF>>("head");
        QTest::addColumn<QStringList>("headTexts");
        QTest::addColumn<QList<QRectF>>("tail");
        QTest::addColumn<QStringList>("tailTexts");
        QTest::addColumn<double>("tailHeight");

        Item framed = item(ItemType::Text, {0, 10, 50, 20});
        framed.frame = FrameAll;
        Item shaded = item(ItemType::Text, {0, 10, 50, 20}, u"breve"_s);
        shaded.background = Qt::yellow;
        Item big = item(ItemType::Text, {0, 0, 50, 40}, u"testo"_s);
        big.fontSize = 72; // one line, taller than the cut

        // Positions in the lower half count from where that half starts: the second item moves
        // from 25 to 25 - 20 = 5.
        QTest::newRow("items wholly above and below")
            << QList<Item>{item(ItemType::Text, {0, 0, 50, 5}, u"sopra"_s),
                           item(ItemType::Text, {0, 25, 50, 5}, u"sotto"_s)}
            << false << QList<QRectF>{{0, 0, 50, 5}} << QStringList{u"sopra"_s}
            << QList<QRectF>{{0, 5, 50, 5}} << QStringList{u"sotto"_s} << 20.0;
        QTest::newRow("rectangle continues")
            << QList<Item>{item(ItemType::Rect, {0, 10, 50, 20})} << false
            << QList<QRectF>{{0, 10, 50, 10}} << QStringList{QString()}
            << QList<QRectF>{{0, 0, 50, 10}} << QStringList{QString()} << 20.0;
        QTest::newRow("framed empty text continues")
            << QList<Item>{framed} << false << QList<QRectF>{{0, 10, 50, 10}}
            << QStringList{QString()} << QList<QRectF>{{0, 0, 50, 10}} << QStringList{QString()}
            << 20.0;
        // Without text, frame or background the lower 10 mm would show nothing, so no item is
        // carried over.
        QTest::newRow("plain empty text ends at the cut")
            << QList<Item>{item(ItemType::Text, {0, 10, 50, 20})} << false
            << QList<QRectF>{{0, 10, 50, 10}} << QStringList{QString()} << QList<QRectF>{}
            << QStringList{} << 20.0;
        // The short text fits above the cut, so the lower piece keeps the background but has an
        // empty text; otherwise the word would be printed twice.
        QTest::newRow("text above the cut, its background continues")
            << QList<Item>{shaded} << false << QList<QRectF>{{0, 10, 50, 10}}
            << QStringList{u"breve"_s} << QList<QRectF>{{0, 0, 50, 10}} << QStringList{QString()}
            << 20.0;
        // Just 2 mm lie above the cut, too little for a line. The rest of the band then starts at
        // the item's top, 18, and is 40 - 18 = 22 mm tall.
        QTest::newRow("text whose first line crosses goes below whole")
            << QList<Item>{item(ItemType::Text, {0, 18, 50, 20}, u"testo"_s)} << false
            << QList<QRectF>{} << QStringList{} << QList<QRectF>{{0, 0, 50, 20}}
            << QStringList{u"testo"_s} << 22.0;
        QTest::newRow("picture goes below whole")
            << QList<Item>{item(ItemType::Picture, {0, 10, 50, 20})} << false << QList<QRectF>{}
            << QStringList{} << QList<QRectF>{{0, 0, 50, 20}} << QStringList{QString()} << 30.0;
        QTest::newRow("line goes below whole")
            << QList<Item>{item(ItemType::Line, {0, 10, 50, 20})} << false << QList<QRectF>{}
            << QStringList{} << QList<QRectF>{{0, 0, 50, 20}} << QStringList{QString()} << 30.0;
        // The picture moves down whole, so the lower half starts at 12 and is 28 mm tall. The
        // rectangle, from 5 to 35, shows 15 mm above, and below it runs from 0 to 35 - 12 = 23:
        // the stretch from 12 to 20 is drawn on both sides.
        QTest::newRow("a picture below pulls up the rest of a rectangle")
            << QList<Item>{item(ItemType::Picture, {0, 12, 20, 20}),
                           item(ItemType::Rect, {30, 5, 20, 30})}
            << false << QList<QRectF>{{30, 5, 20, 15}} << QStringList{QString()}
            << QList<QRectF>{{0, 0, 20, 20}, {30, 0, 20, 23}} << QStringList{QString(), QString()}
            << 28.0;
        QTest::newRow("nothing above: all of it below")
            << QList<Item>{item(ItemType::Picture, {0, 0, 50, 30})} << false << QList<QRectF>{}
            << QStringList{} << QList<QRectF>{{0, 0, 50, 30}} << QStringList{QString()} << 40.0;
        // With force the upper half takes what fits, 20 of the picture's 30 mm, and the remaining
        // 10 mm are not carried over.
        QTest::newRow("forced: cut through a picture")
            << QList<Item>{item(ItemType::Picture, {0, 0, 50, 30})} << true
            << QList<QRectF>{{0, 0, 50, 20}} << QStringList{QString()} << QList<QRectF>{}
            << QStringList{} << 20.0;
        // At 72 points the font is 25.4 mm high, more than the 20 mm above the cut. Both halves
        // hold the whole text.
        QTest::newRow("forced: a text taller than the cut shows above and goes on below")
            << QList<Item>{big} << true << QList<QRectF>{{0, 0, 50, 20}} << QStringList{u"testo"_s}
            << QList<QRectF>{{0, 0, 50, 20}} << QStringList{u"testo"_s} << 20.0;
    }

    void cut()
    {
        QFETCH(QList<Item>, items);
        QFETCH(bool, force);
        QFETCH(QList<QRectF>, head);
        QFETCH(QStringList, headTexts);
        QFETCH(QList<QRectF>, tail);
        QFETCH(QStringList, tailTexts);
        QFETCH(double, tailHeight);

        ReportDocument doc;
        Band band;
        band.type = BandType::MasterData;
        band.height = 40;
        band.items.assign(items.begin(), items.end());
        doc.bands.push_back(band);
        // An empty registry is enough, since the items hold literal text and no field has to be
        // looked up.
        const DataSourceRegistry registry;
        const Resolver resolver{.registry = &registry, .missing = {}};
        const EvalContext context;
        const CompiledLayout layout(doc, registry, resolver, context);
        // A reference into layout, which therefore has to outlive it.
        const CompiledBand &cb = layout.bands.front();
        const LaidBand laid = layOutBand(cb, context, {});
        // The expected lower heights are worked out from 40 mm, so the band must not have grown
        // while it was laid out.
        QCOMPARE(laid.height, 40.0);

        const auto [above, below] = splitBand(cb, laid, 20, force);
        // The upper half stays 20 mm tall even if the lower one starts higher up: in the picture
        // row the two add up to 20 + 30 = 50.
        QCOMPARE(above.height, 20.0);
        QCOMPARE(rects(above), head);
        QCOMPARE(texts(above), headTexts);
        QCOMPARE(rects(below), tail);
        QCOMPARE(texts(below), tailTexts);
        QCOMPARE(below.height, tailHeight);
    }
};

// Supplies the application object that fonts need. The class is declared in a .cpp file, so its
// meta-object code is included after it.
QTEST_MAIN(TestBandLayout)
#include "tst_bandlayout.moc"
