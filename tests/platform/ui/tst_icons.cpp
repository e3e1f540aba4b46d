// Uses nothing of quirella_ui on purpose: linking the library must be enough for the
// pictures to be there.
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::StringLiterals;

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureIsEmbeddedAndDraws();
};

void TestIcons::everyPictureIsEmbeddedAndDraws()
{
    // The list is read from the source tree, so a picture added there but left out of the
    // resources fails the test.
    const QDir source(QStringLiteral(QUIRELLA_SOURCE_DIR "/platform/ui/icons"));
    const QStringList files = source.entryList({u"*.svg"_s}, QDir::Files);
    // Keeps a wrong or empty folder from passing with no picture checked.
    QVERIFY(files.size() >= 12);
    for (const QString &file : files) {
        const QString path = u":/icons/"_s + file;
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSvgRenderer renderer(path);
        QVERIFY2(renderer.isValid(), qPrintable(path));
        QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, which would spoil the count below.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        // More than a twentieth must be over half opaque: at 24 by 24 that is 576 / 20 = 28, so at
        // least 29 pixels. A valid but blank drawing fails.
        QVERIFY2(opaque > image.width() * image.height() / 20, qPrintable(path));
    }
    QVERIFY(!QIcon(u":/icons/nav_primo.svg"_s).pixmap(24, 24).isNull());
    // The program's pictures are not the platform's.
    QVERIFY(!QFile::exists(u":/icons/quirella.svg"_s));
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
