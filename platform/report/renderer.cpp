#include "platform/report/renderer.h"

#include "platform/core/error.h"
#include "platform/report/builder.h"
#include "platform/report/pagesource.h"
#include "platform/report/pdfmerge.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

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

constexpr int kPdfResolution = 600;

// The writer of a PDF: the sheet, the resolution its texts are laid out at, the metadata.
void setUp(QPdfWriter &writer, const QString &title, QSizeF size)
{
    writer.setResolution(kPdfResolution);
    writer.setTitle(title);
    writer.setCreator(u"Quirella"_s);
    writer.setPageLayout(pageLayoutFor(size));
}

[[noreturn]] void cannotWrite(const QString &name)
{
    throw core::Error(core::ErrorCode::Io,
                      u"   Impossibile scrivere il file PDF «%1».   "_s.arg(name));
}

// Begins painting on a PDF writer, one writer at a time: the engine's start reads the local
// time (the file's creation date), and the C library's time zone is not safe to read from
// several threads at once.
bool beginOne(QPainter &p, QPdfWriter &writer)
{
    static std::mutex starting;
    const std::lock_guard lock(starting);
    return p.begin(&writer);
}

// Most of a long PDF's time is Qt's PDF engine (each glyph written and the page streams
// compressed), one page after another. Long reports are written by several of these at
// once: each takes every n-th page as the layout hands it over and writes it into a PDF of
// its own in memory, on a thread of its own with fonts of its own (Qt's fonts are per thread;
// a font or a text layout made on one thread is never used on another). The parts are joined
// in page order at the end.
class PartWriter
{
    Q_DISABLE_COPY_MOVE(PartWriter)

public:
    PartWriter(QSizeF size, const QString &title, const QString &fileName)
        : m_size(size), m_title(title), m_fileName(fileName), m_thread([this] { run(); })
    {}
    ~PartWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
            m_cancelled = true;
            m_queue.clear();
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Takes a page to write after the ones before; waits while enough are waiting. Rethrows
    // what stopped the writer.
    void push(Page &&page)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < kQueued || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_queue.push_back(std::move(page));
        lock.unlock();
        m_changed.notify_all();
    }
    // Waits for every page to be written; the part's file, or what stopped the writer thrown.
    QByteArray finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
        m_thread = std::thread();
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(m_bytes);
    }

private:
    static constexpr std::size_t kQueued = 8;

    void run()
    {
        try {
            write();
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        m_changed.notify_all();
    }

    // The next page, or false when there are no more.
    bool take(Page &page)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
        if (m_queue.empty() || m_cancelled)
            return false;
        page = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // The item as this thread draws it: the same item with a font of this thread.
    std::shared_ptr<const ItemStyle> ownStyle(const std::shared_ptr<const ItemStyle> &style)
    {
        std::shared_ptr<const ItemStyle> &own = m_styles[style.get()];
        if (!own) {
            auto made = std::make_shared<ItemStyle>();
            made->item = style->item;
            made->image = style->image;
            if (made->item.type == ItemType::Text)
                made->font = layoutFont(made->item);
            own = std::move(made);
        }
        return own;
    }

    void write()
    {
        QBuffer buffer(&m_bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        setUp(writer, m_title, m_size);
        QPainter p;
        if (!beginOne(p, writer))
            throw core::Error(core::ErrorCode::Io,
                              u"   Impossibile creare il file PDF «%1».   "_s.arg(m_fileName));
        const double k = writer.resolution() / 25.4;
        Page page;
        for (bool first = true; take(page); first = false) {
            for (Primitive &prim : page.primitives) {
                prim.style = ownStyle(prim.style);
                if (prim.type() == ItemType::Text && !prim.text.isEmpty())
                    prim.block = m_blocks.get(*prim.style, prim.text, prim.rect.width());
            }
            if (!first)
                writer.newPage();
            renderPage(p, page, m_size, k);
            page = Page();
        }
        if (!p.end())
            cannotWrite(m_fileName);
    }

    const QSizeF m_size;
    const QString m_title;
    const QString m_fileName;
    QByteArray m_bytes;
    // Keyed by the layout's own item: the styles first, as the laid out texts refer to them.
    std::unordered_map<const ItemStyle *, std::shared_ptr<const ItemStyle>> m_styles;
    TextBlockCache m_blocks;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Page> m_queue;
    bool m_closed = false;
    bool m_cancelled = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

std::atomic<int> fixedWriters{0};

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
    const int writers = pdfWriters(source.count);
    const auto stop = [&](int i) {
        if (progress && progress(i, source.count)) {
            file.cancelWriting();
            throw BuildStopped();
        }
    };
    if (writers > 1) {
        std::vector<std::unique_ptr<PartWriter>> parts;
        for (int j = 0; j < writers; ++j)
            parts.push_back(std::make_unique<PartWriter>(source.size, title, name));
        source.forEach(
            0, source.count - 1,
            [&](int i, Page &&page) {
                stop(i);
                for (Primitive &prim : page.primitives)
                    prim.block.reset(); // laid out again by the writer, with its fonts
                parts[std::size_t(i % writers)]->push(std::move(page));
            },
            false);
        std::vector<QByteArray> bytes;
        for (const auto &part : parts)
            bytes.push_back(part->finish());
        parts.clear();
        mergePdfParts(bytes, file);
    } else {
        QPdfWriter writer(&file);
        setUp(writer, title, source.size);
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
            cannotWrite(name);
    }
    if (!file.commit())
        cannotWrite(name);
}

} // namespace

int pdfWriters(int pages)
{
    if (const int fixed = fixedWriters.load(); fixed > 0)
        return std::clamp(pages, 1, fixed);
    // Beside the thread that lays the pages out; a short report is not worth the join.
    constexpr int kMostWriters = 6;
    constexpr int kPagesEach = 16;
    const int cores = std::max(1, QThread::idealThreadCount() - 1);
    return std::clamp(pages / kPagesEach, 1, std::min(cores, kMostWriters));
}

void setPdfWriters(int writers)
{
    fixedWriters.store(std::max(writers, 0));
}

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
    source.inOrder = [&report](int from, int to, const std::function<void(int, Page &&)> &sink,
                               bool lines) { report.pages(from, to, sink, lines); };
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
