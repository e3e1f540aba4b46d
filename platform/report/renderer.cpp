#include "platform/report/renderer.h"

#include "platform/db/errors.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>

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
    if (!item.frame || item.frameWidth <= 0 || !item.frameColor.isValid())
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

void renderPage(QPainter &p, const Page &page, QSizeF pageSize, double k)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setClipRect(QRectF(QPointF(0, 0), pageSize * k));
    const double deviceDpi = p.device() ? p.device()->logicalDpiY() : 96;
    const double fontScale = k * 25.4 / deviceDpi;
    const std::shared_ptr<const ItemStyle> *lastFont = nullptr;
    for (const Primitive &prim : page.primitives) {
        const Item &item = prim.style->item;
        const QRectF r = toPixels(prim.rect, k);
        switch (item.type) {
        case ItemType::Text: {
            if (item.background.isValid())
                p.fillRect(r, item.background);
            if (!prim.text.isEmpty()) {
                if (!lastFont || lastFont->get() != prim.style.get()) {
                    QFont font = prim.style->font;
                    font.setPointSizeF(item.fontSize * fontScale);
                    p.setFont(font);
                    lastFont = &prim.style;
                }
                p.setPen(item.textColor.isValid() ? item.textColor : QColor(Qt::black));
                int flags = int(item.alignment) | (item.wordWrap ? int(Qt::TextWordWrap) : 0);
                p.save();
                p.setClipRect(r, Qt::IntersectClip);
                p.drawText(r, flags, prim.text);
                p.restore();
            }
            drawFrame(p, item, r, k);
            break;
        }
        case ItemType::Line:
            if (item.lineWidth > 0 && item.lineColor.isValid()) {
                p.setPen(penFor(item.lineColor, item.lineWidth, k));
                p.drawLine(r.topLeft(), r.bottomRight());
            }
            break;
        case ItemType::Rect:
            if (item.background.isValid())
                p.fillRect(r, item.background);
            if (item.lineWidth > 0 && item.lineColor.isValid()) {
                p.setPen(penFor(item.lineColor, item.lineWidth, k));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r);
            }
            drawFrame(p, item, r, k);
            break;
        case ItemType::Picture: {
            const QImage &image = prim.style->image;
            if (!image.isNull() && r.width() > 0 && r.height() > 0) {
                QRectF target = r;
                if (item.keepAspect) {
                    const QSizeF fitted = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                    target = QRectF(QPointF(0, 0), fitted);
                    target.moveCenter(r.center());
                }
                p.drawImage(target, image);
            }
            if (item.background.isValid() && image.isNull())
                p.fillRect(r, item.background);
            drawFrame(p, item, r, k);
            break;
        }
        }
    }
    p.restore();
}

QImage renderPageImage(const BuiltReport &report, int page, double k)
{
    const QSize size = (report.pageSize * k).toSize();
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const int dpm = qRound(k * 1000);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    if (page >= 0 && page < int(report.pages.size())) {
        QPainter p(&image);
        renderPage(p, report.pages[page], report.pageSize, k);
    }
    return image;
}

QPageLayout pageLayoutFor(QSizeF pageSize)
{
    const bool landscape = pageSize.width() > pageSize.height();
    const QSizeF portrait = landscape ? pageSize.transposed() : pageSize;
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void exportPdf(const BuiltReport &report, const QString &path, const QString &title)
{
    QPdfWriter writer(path);
    writer.setResolution(600);
    writer.setTitle(title);
    writer.setCreator(u"Quirella"_s);
    writer.setPageLayout(pageLayoutFor(report.pageSize));
    QPainter p;
    if (!p.begin(&writer))
        throw db::Error(db::ErrorCode::Io, u"   Impossibile creare il file PDF «%1».   "_s.arg(
                                               QFileInfo(path).fileName()));
    const double k = writer.resolution() / 25.4;
    for (std::size_t i = 0; i < report.pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        renderPage(p, report.pages[i], report.pageSize, k);
    }
    if (!p.end())
        throw db::Error(db::ErrorCode::Io, u"   Impossibile scrivere il file PDF «%1».   "_s.arg(
                                               QFileInfo(path).fileName()));
}

void printReport(const BuiltReport &report, QPrinter &printer)
{
    printer.setFullPage(true);
    const int count = int(report.pages.size());
    int from = 1, to = count;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(1, printer.fromPage());
        to = std::min(count, printer.toPage() > 0 ? printer.toPage() : count);
    }
    QPainter p;
    if (!p.begin(&printer))
        throw db::Error(db::ErrorCode::Io, u"   La stampante non è disponibile.   "_s);
    const double k = printer.resolution() / 25.4;
    for (int i = from; i <= to; ++i) {
        if (i > from)
            printer.newPage();
        renderPage(p, report.pages[i - 1], report.pageSize, k);
    }
    p.end();
}

bool printWithDialog(const BuiltReport &report, const QString &title, QWidget *parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(pageLayoutFor(report.pageSize));
    printer.setDocName(title);
    printer.setFromTo(1, int(report.pages.size()));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(u"Stampa"_s);
    dialog.setMinMax(1, int(report.pages.size()));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    printReport(report, printer);
    return true;
}

} // namespace report
