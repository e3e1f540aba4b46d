#include "platform/report/renderer.h"

#include "platform/core/error.h"
#include "platform/report/pagesource.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace report {

namespace {

QPen penFor(const QColor &color, double widthMm, double pxPerMm)
{
    QPen pen(color);
    pen.setWidthF(std::max(widthMm * pxPerMm, 1.0));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QRectF toPixels(const QRectF &mm, double k)
{
    return QRectF(mm.x() * k, mm.y() * k, mm.width() * k, mm.height() * k);
}

void drawFrame(QPainter &p, const Item &item, const QRectF &r, double k)
{
    if (!framePrints(item))
        return;
    p.setPen(penFor(item.frameColor, item.frameWidth, k));
    if (item.frame & FrameLeft)
        p.drawLine(r.topLeft(), r.bottomLeft());
    if (item.frame & FrameTop)
        p.drawLine(r.topLeft(), r.topRight());
    if (item.frame & FrameRight)
        p.drawLine(r.topRight(), r.bottomRight());
    if (item.frame & FrameBottom)
        p.drawLine(r.bottomLeft(), r.bottomRight());
}

} // namespace

bool strokePrints(const Item &item)
{
    return item.lineWidth > 0 && item.lineColor.isValid();
}

bool framePrints(const Item &item)
{
    return item.frame && item.frameWidth > 0 && item.frameColor.isValid();
}

QRectF pictureTarget(const Item &item, QSizeF imageSize, const QRectF &rect)
{
    if (!item.keepAspect || imageSize.isEmpty())
        return rect;
    QRectF target(QPointF(0, 0), imageSize.scaled(rect.size(), Qt::KeepAspectRatio));
    target.moveCenter(rect.center());
    return target;
}

void paintItem(QPainter &p, const ItemStyle &style, const QString &text, const QRectF &rectMm,
               double k, const TextBlock *block)
{
    const Item &item = style.item;
    const QRectF r = toPixels(rectMm, k);
    switch (item.type) {
    case ItemType::Text:
        if (item.background.isValid())
            p.fillRect(r, item.background);
        if (!text.isEmpty()) {
            p.setPen(item.textColor.isValid() ? item.textColor : QColor(Qt::black));
            if (block) {
                block->draw(p, r, k);
            } else {
                const TextBlock lines(style, text, rectMm.width());
                lines.draw(p, r, k);
            }
        }
        drawFrame(p, item, r, k);
        break;
    case ItemType::Line:
        if (strokePrints(item)) {
            p.setPen(penFor(item.lineColor, item.lineWidth, k));
            p.drawLine(r.topLeft(), r.bottomRight());
        }
        break;
    case ItemType::Rect:
        if (item.background.isValid())
            p.fillRect(r, item.background);
        if (strokePrints(item)) {
            p.setPen(penFor(item.lineColor, item.lineWidth, k));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
        }
        drawFrame(p, item, r, k);
        break;
    case ItemType::Picture: {
        const QImage &image = style.image;
        if (!image.isNull() && r.width() > 0 && r.height() > 0)
            p.drawImage(pictureTarget(item, QSizeF(image.size()), r), image);
        if (item.background.isValid() && image.isNull())
            p.fillRect(r, item.background);
        drawFrame(p, item, r, k);
        break;
    }
    }
}

void renderPage(QPainter &p, const Page &page, QSizeF pageSize, double k)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setClipRect(QRectF(QPointF(0, 0), pageSize * k));
    for (const Primitive &prim : page.primitives)
        paintItem(p, *prim.style, prim.text, prim.rect, k, prim.block.get());
    p.restore();
}

QImage renderPageImage(const Page &page, QSizeF pageSize, double k)
{
    const QSize size = (pageSize * k).toSize();
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const int dpm = qRound(k * 1000);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter p(&image);
    renderPage(p, page, pageSize, k);
    return image;
}

QImage renderPageImage(const BuiltReport &report, int page, double k)
{
    static const Page blank;
    const bool known = page >= 0 && page < int(report.pages.size());
    return renderPageImage(known ? report.pages[page] : blank, report.pageSize, k);
}

QPageLayout pageLayoutFor(QSizeF pageSize)
{
    const bool landscape = pageSize.width() > pageSize.height();
    const QSizeF portrait = landscape ? pageSize.transposed() : pageSize;
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

namespace {

void writePdf(const PageSource &source, const QString &path, const QString &title,
              const Progress &progress)
{
    const QString name = QFileInfo(path).fileName();
    // Written beside the target and renamed over it when complete: a stopped or failed export
    // leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile creare il file PDF «%1».   "_s.arg(name));
    {
        QPdfWriter writer(&file);
        writer.setResolution(600);
        writer.setTitle(title);
        writer.setCreator(u"Quirella"_s);
        writer.setPageLayout(pageLayoutFor(source.size));
        QPainter p;
        if (!p.begin(&writer))
            throw core::Error(core::ErrorCode::Io,
                              u"   Impossibile creare il file PDF «%1».   "_s.arg(name));
        const double k = writer.resolution() / 25.4;
        source.forEach(0, source.count - 1, [&](int i, Page &&page) {
            if (progress && progress(i, source.count)) {
                p.end();
                file.cancelWriting();
                throw BuildStopped();
            }
            if (i > 0)
                writer.newPage();
            renderPage(p, page, source.size, k);
        });
        if (source.count == 0)
            renderPage(p, Page(), source.size, k);
        if (!p.end())
            throw core::Error(core::ErrorCode::Io,
                              u"   Impossibile scrivere il file PDF «%1».   "_s.arg(name));
    }
    if (!file.commit())
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile scrivere il file PDF «%1».   "_s.arg(name));
}

} // namespace

PageSource pageSourceOf(const BuiltReport &report)
{
    return {report.pageSize,
            int(report.pages.size()),
            [&report](int i) { return report.pages[i]; },
            {}};
}

PageSource pageSourceOf(PagedReport &report, const Progress &progress)
{
    if (!report.isComplete()) {
        report.setPoll([&progress](int pages) { return progress && progress(pages, 0); });
        struct Unset
        {
            PagedReport &r;
            ~Unset() { r.setPoll({}); }
        } unset{report};
        report.paginate();
    }
    PageSource source{
        report.pageSize(), report.pageCount(), [&report](int i) { return report.page(i); }, {}};
    source.inOrder = [&report](int from, int to, const std::function<void(int, Page &&)> &sink) {
        report.pages(from, to, sink);
    };
    return source;
}

void exportPdf(const BuiltReport &report, const QString &path, const QString &title)
{
    writePdf(pageSourceOf(report), path, title, {});
}

void exportPdf(PagedReport &report, const QString &path, const QString &title,
               const Progress &progress)
{
    writePdf(pageSourceOf(report, progress), path, title, progress);
}

} // namespace report
