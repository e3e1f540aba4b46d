#include "platform/report/datasource.h"
#include "platform/report/designer/designer.h"
#include "platform/report/renderer.h"

#include <QBuffer>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// An item drawn at the designer's scale, as the page prints it and as the design page shows
// it (its item alone, on white paper).
struct Drawn
{
    QImage printed;
    QImage designed;
    QRect place; // the item's rectangle in both, in pixels
};

Drawn draw(const Item &item)
{
    ReportDocument doc;
    Band title;
    title.type = BandType::ReportTitle;
    title.height = 60;
    title.items = {item};
    doc.bands = {title};
    const DataSourceRegistry registry;
    const double k = Designer::kScale;
    Drawn out;
    out.printed = renderPageImage(buildReport(doc, registry), 0, k);
    out.designed = QImage(out.printed.size(), out.printed.format());
    out.designed.fill(Qt::white);
    core::LogSink log;
    Designer d(doc, &registry, QString(), QString(), log);
    QPainter p(&out.designed);
    for (QGraphicsItem *g : d.scene()->items()) {
        if (!g->parentItem() || !g->flags().testFlag(QGraphicsItem::ItemIsMovable))
            continue;
        const QPointF at = g->scenePos() - d.pageGraphic()->rect().topLeft();
        out.place = QRectF(at, static_cast<QGraphicsRectItem *>(g)->rect().size()).toRect();
        p.save();
        p.translate(at);
        const QStyleOptionGraphicsItem option;
        g->paint(&p, &option, nullptr);
        p.restore();
    }
    return out;
}

// What a printed stroke leaves and the designer's dotted outline of what does not print
// never does: a dark or a coloured pixel.
bool ink(QRgb c)
{
    const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
    return qGray(c) < 0x90 || hi - lo > 40;
}

int inkAround(const QImage &image, const QRect &r)
{
    int n = 0;
    const QRect area = r.adjusted(-4, -4, 4, 4).intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += ink(image.pixel(x, y));
    return n;
}

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestDesignerPaint : public QObject
{
    Q_OBJECT

private slots:
    // The design page shows an item as it prints: the same pixels inside it and nothing
    // around it, apart from the dotted outline of what does not print, along its edges.
    void designerShowsWhatPrints_data()
    {
        QTest::addColumn<Item>("item");
        Item picture;
        picture.type = ItemType::Picture;
        picture.geometry = QRectF(10, 5, 40, 40);
        picture.imageData = png(QSize(80, 40), Qt::blue);
        picture.keepAspect = true;
        QTest::newRow("picture at its proportions") << picture;
        picture.keepAspect = false;
        QTest::newRow("picture stretched") << picture;
        Item text;
        text.geometry = QRectF(20, 10, 60, 12);
        text.text = u"Quirella\nseconda riga"_s;
        text.fontSize = 12;
        text.background = QColor(0xff, 0xf0, 0xc0);
        text.frame = FrameLeft | FrameTop | FrameRight | FrameBottom;
        text.frameWidth = 0.5;
        text.frameColor = Qt::darkGreen;
        QTest::newRow("framed text") << text;
        text.frame = 0;
        text.alignment = Qt::AlignRight | Qt::AlignBottom;
        QTest::newRow("text aligned to the bottom right") << text;
        Item rect;
        rect.type = ItemType::Rect;
        rect.geometry = QRectF(5, 5, 50, 20);
        rect.background = QColor(0xc0, 0xe0, 0xff);
        rect.lineWidth = 0.8;
        rect.lineColor = Qt::red;
        QTest::newRow("rectangle") << rect;
        rect.lineWidth = 0;
        QTest::newRow("rectangle without an outline") << rect;
        Item line;
        line.type = ItemType::Line;
        line.geometry = QRectF(10, 20, 100, 0);
        line.lineColor = Qt::red;
        line.lineWidth = 0.5;
        QTest::newRow("line") << line;
        line.lineWidth = 0;
        QTest::newRow("line without a width") << line;
        line.lineWidth = 0.5;
        line.lineColor = QColor();
        QTest::newRow("line without a colour") << line;
    }

    void designerShowsWhatPrints()
    {
        QFETCH(Item, item);
        const Drawn d = draw(item);
        QVERIFY(!d.place.isNull() || item.type == ItemType::Line);
        QRect inside = d.place.adjusted(3, 3, -3, -3);
        if (!inside.isValid())
            inside = QRect(); // a line has no inside
        const QRect edges = d.place.adjusted(-4, -4, 4, 4);
        int differ = 0;
        QPoint first;
        for (int y = 0; y < d.printed.height(); ++y) {
            for (int x = 0; x < d.printed.width(); ++x) {
                const QPoint at(x, y);
                if (!inside.contains(at) && edges.contains(at))
                    continue; // where the outline of what does not print may be
                if (d.printed.pixel(at) != d.designed.pixel(at) && differ++ == 0)
                    first = at;
            }
        }
        QVERIFY2(
            differ == 0,
            qPrintable(u"%1 pixels differ, the first at %2, %3"_s.arg(differ).arg(first.x()).arg(
                first.y())));
        // Along the edges: a stroke that prints shows, one that does not only as an outline.
        const int printedInk = inkAround(d.printed, d.place);
        const int designedInk = inkAround(d.designed, d.place);
        QVERIFY2((printedInk == 0) == (designedInk == 0),
                 qPrintable(u"%1 printed, %2 designed"_s.arg(printedInk).arg(designedInk)));
        QVERIFY(qAbs(printedInk - designedInk) <= printedInk / 10);
    }

    // Where a picture lands in its rectangle.
    void pictureTarget_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QRectF>("target");
        const QRectF r(10, 20, 40, 40);
        QTest::newRow("stretched") << false << QSizeF(80, 40) << r;
        QTest::newRow("wide, centred down") << true << QSizeF(80, 40) << QRectF(10, 30, 40, 20);
        QTest::newRow("tall, centred across") << true << QSizeF(10, 40) << QRectF(25, 20, 10, 40);
        QTest::newRow("square") << true << QSizeF(300, 300) << r;
    }

    void pictureTarget()
    {
        QFETCH(bool, keep);
        QFETCH(QSizeF, image);
        QFETCH(QRectF, target);
        Item item;
        item.type = ItemType::Picture;
        item.keepAspect = keep;
        QCOMPARE(report::pictureTarget(item, image, QRectF(10, 20, 40, 40)), target);
    }
};

QTEST_MAIN(TestDesignerPaint)
#include "tst_designerpaint.moc"
