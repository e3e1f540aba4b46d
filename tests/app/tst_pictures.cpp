// Uses nothing of the program on purpose: linking its pictures must be enough for them to be
// there, beside the platform's.
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureIsEmbeddedAndDraws();
};

void TestPictures::everyPictureIsEmbeddedAndDraws()
{
    // The source folder is the list of what must be embedded, so an SVG added there but not to the
    // resources fails here.
    const QDir source(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/icons"));
    const QStringList files = source.entryList({u"*.svg"_s}, QDir::Files);
    // Without a minimum, a wrong or empty folder would pass with no loop iteration at all.
    QVERIFY(files.size() >= 11);
    for (const QString &file : files) {
        const QString path = u":/icons/"_s + file;
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSvgRenderer renderer(path);
        QVERIFY2(renderer.isValid(), qPrintable(path));
        QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        // More than a twentieth of the pixels must be mostly opaque: the logo's 176 x 41 = 7216
        // pixels need at least 361.
        QVERIFY2(opaque > image.width() * image.height() / 20, qPrintable(path));
    }
    QCOMPARE(QSvgRenderer(u":/icons/logo.svg"_s).defaultSize(), QSize(176, 41));
    // QIcon loads SVG through Qt's plugins, which the direct renderer above does not exercise.
    QVERIFY(!QIcon(u":/icons/persone.svg"_s).pixmap(24, 24).isNull());
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
