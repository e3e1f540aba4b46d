#include "platform/report/pagebuilder.h"

#include "platform/report/frfformat.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace report {

QFont itemFont(const Item &item)
{
    QFont font(item.fontFamily);
    font.setPointSizeF(item.fontSize);
    font.setBold(item.bold);
    font.setItalic(item.italic);
    font.setUnderline(item.underline);
    // Hinting would fit glyphs to the device's pixels and change widths from one to another.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

// Text is laid out at printer resolution so that the heights hold on every device.
constexpr double kMeasureDpi = 600;
constexpr double kMeasurePxPerMm = kMeasureDpi / 25.4;
// Pictures are kept at no more than this resolution on the page.
constexpr double kPictureDpi = 300;

const QImage &measureDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        const int dpm = qRound(kMeasureDpi / 0.0254);
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        return image;
    }();
    return device;
}

QString layoutText(const QString &text)
{
    QString out = text;
    out.replace(u'\n', QChar::LineSeparator);
    return out;
}

} // namespace

TextBlock::TextBlock(const ItemStyle &style, const QString &text, double widthMm)
    : m_item(style.item), m_layout(layoutText(text), style.font, &measureDevice())
{
    QTextOption option(style.item.alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(style.item.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                           : QTextOption::ManualWrap);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    const double width = std::max(widthMm, 0.0) * kMeasurePxPerMm;
    double y = 0;
    m_layout.beginLayout();
    for (;;) {
        QTextLine line = m_layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout.endLayout();
    m_height = y / kMeasurePxPerMm;
}

double TextBlock::lineTop(int line) const
{
    return m_layout.lineAt(line).y() / kMeasurePxPerMm;
}

double TextBlock::lineBottom(int line) const
{
    const QTextLine l = m_layout.lineAt(line);
    return (l.y() + l.height()) / kMeasurePxPerMm;
}

int TextBlock::lineStart(int line) const
{
    return m_layout.lineAt(line).textStart();
}

int TextBlock::lineEnd(int line) const
{
    const QTextLine l = m_layout.lineAt(line);
    return l.textStart() + l.textLength();
}

int TextBlock::linesWithin(double heightMm) const
{
    int n = 0;
    while (n < lineCount() && lineBottom(n) <= heightMm + 0.01)
        ++n;
    return n;
}

void TextBlock::draw(QPainter &p, const QRectF &r, double k) const
{
    const double heightMm = r.height() / k;
    const int shown = linesWithin(heightMm);
    if (shown == 0)
        return;
    double dy = 0; // mm
    if (shown == lineCount()) {
        const Qt::Alignment v = m_item.alignment & Qt::AlignVertical_Mask;
        if (v & Qt::AlignVCenter)
            dy = (heightMm - m_height) / 2;
        else if (v & Qt::AlignBottom)
            dy = heightMm - m_height;
    }
    const double scale = k / kMeasurePxPerMm;
    const double w = r.width() / scale, h = r.height() / scale;
    // Whole lines only, so nothing is cut through its glyphs; what runs out sideways of a text
    // that does not wrap is cut at the item's edge. Most texts need no clip, which is costly in
    // a PDF.
    bool overflows = false;
    for (int i = 0; i < shown && !overflows; ++i) {
        const QTextLine line = m_layout.lineAt(i);
        overflows = line.x() < -0.5 || line.x() + line.naturalTextWidth() > w + 0.5;
    }
    if (scale == 1 && !overflows) {
        // At the resolution it was laid out at (a PDF), drawn where it stands: a change of the
        // painter's transform costs a PDF a new graphics state with its colours, twice a text.
        const QPointF origin = r.topLeft() + QPointF(0, dy * kMeasurePxPerMm);
        for (int i = 0; i < shown; ++i)
            m_layout.lineAt(i).draw(&p, origin);
        return;
    }
    p.save();
    p.translate(r.topLeft());
    p.scale(scale, scale);
    if (overflows)
        p.setClipRect(QRectF(0, -h, w, 3 * h), Qt::IntersectClip);
    const QPointF origin(0, dy * kMeasurePxPerMm);
    for (int i = 0; i < shown; ++i)
        m_layout.lineAt(i).draw(&p, origin);
    p.restore();
}

QImage loadPicture(const Item &item)
{
    if (item.imageData.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(item.imageData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (!full.isValid() || full.width() > limits::kMaxImageSide
        || full.height() > limits::kMaxImageSide)
        return {};
    const double k = kPictureDpi / 25.4;
    const QSize box(std::max(1, qCeil(item.geometry.width() * k)),
                    std::max(1, qCeil(item.geometry.height() * k)));
    QSize target = full;
    if (full.width() > box.width() || full.height() > box.height()) {
        target = item.keepAspect ? full.scaled(box, Qt::KeepAspectRatio) : full.boundedTo(box);
        target = target.expandedTo(QSize(1, 1));
    }
    reader.setScaledSize(target);
    // A reader that cannot decode at the smaller size holds the whole picture for a moment;
    // the layout reader has bounded its sides.
    const qint64 bytes = qint64(full.width()) * full.height() * 4;
    reader.setAllocationLimit(int(std::max<qint64>(256, bytes / (1024 * 1024) + 16)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QFont layoutFont(const Item &item)
{
    return QFont(itemFont(item), &measureDevice());
}

ItemStyle prepareItem(const Item &item)
{
    ItemStyle style;
    style.item = item;
    if (item.type == ItemType::Text)
        style.font = layoutFont(item);
    else if (item.type == ItemType::Picture)
        style.image = loadPicture(item);
    return style;
}

} // namespace report
