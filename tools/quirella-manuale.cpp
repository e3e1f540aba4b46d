// quirella-manuale IN.html OUT.pdf: renders the user manual to an A4 PDF with page numbers.
//
// The manual is written as plain HTML so that it can be edited with any text editor; this tool
// lays it out with Qt's rich-text engine, so the build needs no browser or office suite.

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int Resolution = 300; // device units per inch of the PDF
// The text is laid out in CSS pixels, whatever the screen, so that lengths in the HTML mean
// what they mean in a browser; the painter scales them to the PDF.
constexpr int LayoutDpi = 96;
constexpr qreal FooterMm = 10; // band below the text that holds the page number
// A heading closer than this to the bottom of its page starts the next page instead.
constexpr qreal KeepWithNextMm = 22;

qreal mmToDevice(qreal mm)
{
    return mm * Resolution / 25.4;
}

qreal mmToLayout(qreal mm)
{
    return mm * LayoutDpi / 25.4;
}

// Vector pictures (the program's icons) are drawn at their natural size of a few pixels by the
// rich-text engine, which looks blurred on paper: rasterise them finely instead. The HTML gives
// their printed size with width and height.
class ManualDocument final : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type == QTextDocument::ImageResource
            && name.path().endsWith(u".svg"_s, Qt::CaseInsensitive)) {
            const QUrl url = name.isRelative() ? baseUrl().resolved(name) : name;
            QImageReader reader(url.toLocalFile());
            if (reader.canRead()) {
                reader.setScaledSize(reader.size() * 12);
                const QImage image = reader.read();
                if (!image.isNull())
                    return image;
            }
        }
        return QTextDocument::loadResource(type, name);
    }
};

void fail(const QString &text)
{
    std::fprintf(stderr, "quirella-manuale: %s\n", qPrintable(text));
}

bool isPictureOnly(const QTextBlock &block)
{
    return block.length() == 2 && block.text().at(0) == QChar::ObjectReplacementCharacter
           && block.begin().fragment().charFormat().isImageFormat();
}

// Qt's layout has no keep-with-next: a heading that would be stranded at the foot of a page, or
// a picture whose caption would go to the next page, starts the next page instead. A move shifts
// everything after it, so the blocks are taken one at a time in document order, each after a full
// layout (the layout's incremental update after a format change leaves blocks before a table
// unlaid).
void keepWithNext(QTextDocument &doc, qreal pageHeight)
{
    const qreal keep = mmToLayout(KeepWithNextMm);
    auto pageOf = [pageHeight](qreal y) { return std::floor(y / pageHeight); };
    auto stranded = [&](const QTextBlock &block) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
            return false;
        const QRectF r = doc.documentLayout()->blockBoundingRect(block);
        if (r.top() < 1)
            return false;
        if (format.headingLevel() > 0)
            return (pageOf(r.top()) + 1) * pageHeight - r.bottom() < keep;
        if (isPictureOnly(block) && block.next().isValid()) {
            const QRectF caption = doc.documentLayout()->blockBoundingRect(block.next());
            return pageOf(caption.bottom() - 1) != pageOf(r.top());
        }
        return false;
    };
    QTextBlock from = doc.begin();
    for (;;) {
        QTextBlock found;
        for (QTextBlock block = from; block.isValid() && !found.isValid(); block = block.next())
            if (stranded(block))
                found = block;
        if (!found.isValid())
            return;
        QTextBlockFormat format = found.blockFormat();
        format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(found).setBlockFormat(format);
        doc.markContentsDirty(0, doc.characterCount());
        from = found.next();
    }
}

void drawFooter(QPainter &painter, const QRectF &band, const QString &title, int page, int pages)
{
    painter.save();
    painter.setPen(QPen(QColor(0x9a, 0xa8, 0xb8), mmToDevice(0.2)));
    painter.drawLine(band.topLeft(), band.topRight());
    QFont font(u"DejaVu Sans"_s);
    font.setPointSizeF(8);
    painter.setFont(font);
    painter.setPen(QColor(0x50, 0x5a, 0x66));
    const QRectF text = band.adjusted(0, mmToDevice(2), 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, title);
    painter.drawText(text, Qt::AlignRight | Qt::AlignTop,
                     u"Pagina %1 di %2"_s.arg(page).arg(pages));
    painter.restore();
}

int render(const QString &inPath, const QString &outPath)
{
    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(u"cannot read %1: %2"_s.arg(inPath, in.errorString()));
        return 1;
    }
    const QString html = QString::fromUtf8(in.readAll());
    in.close();

    // Written beside the target and renamed over it only when complete.
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly)) {
        fail(u"cannot write %1: %2"_s.arg(outPath, out.errorString()));
        return 1;
    }

    QPdfWriter writer(&out);
    writer.setResolution(Resolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 15, 18, 12), QPageLayout::Millimeter));
    writer.setCreator(u"Quirella"_s);

    ManualDocument doc;
    // Relative image paths resolve against the HTML file's own folder, not the current one.
    doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(inPath).absoluteFilePath()));
    QImage layoutDevice(1, 1, QImage::Format_RGB32);
    layoutDevice.setDotsPerMeterX(qRound(LayoutDpi / 0.0254));
    layoutDevice.setDotsPerMeterY(qRound(LayoutDpi / 0.0254));
    doc.documentLayout()->setPaintDevice(&layoutDevice);
    QFont body(u"DejaVu Sans"_s);
    body.setPointSizeF(10);
    doc.setDefaultFont(body);
    doc.setDocumentMargin(0);
    doc.setHtml(html);
    QString title = doc.metaInformation(QTextDocument::DocumentTitle);
    if (title.isEmpty())
        title = QFileInfo(inPath).completeBaseName();
    writer.setTitle(title);

    // Device units: the painter's origin is the top left corner inside the margins.
    const QRectF paint = writer.pageLayout().paintRectPixels(Resolution).toRectF();
    const qreal footer = mmToDevice(FooterMm);
    const qreal scale = qreal(Resolution) / layoutDevice.logicalDpiX();
    const QSizeF textPage(paint.width() / scale, (paint.height() - footer) / scale);
    doc.setPageSize(textPage);
    keepWithNext(doc, textPage.height());
    const int pages = doc.pageCount();

    QPainter painter;
    if (!painter.begin(&writer)) {
        fail(u"cannot start the PDF %1"_s.arg(outPath));
        out.cancelWriting();
        return 1;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -i * textPage.height());
        doc.drawContents(&painter, QRectF(QPointF(0, i * textPage.height()), textPage));
        painter.restore();
        const qreal footerTop = paint.height() - footer;
        drawFooter(painter, QRectF(0, footerTop + footer * 0.35, paint.width(), footer * 0.65),
                   title, i + 1, pages);
    }
    painter.end();
    if (!out.commit()) {
        fail(u"cannot write %1: %2"_s.arg(outPath, out.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A build step on a machine without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        fail(u"usage: quirella-manuale IN.html OUT.pdf"_s);
        return 2;
    }
    return render(args.at(1), args.at(2));
}
