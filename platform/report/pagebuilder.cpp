#include "platform/report/pagebuilder.h"

#include "platform/report/datasource.h"
#include "platform/report/frfformat.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace report {

QStringList BuiltReport::texts(int page) const
{
    QStringList out;
    if (page < 0 || page >= int(pages.size()))
        return out;
    for (const Primitive &p : pages[page].primitives)
        if (p.type() == ItemType::Text)
            out << p.text;
    return out;
}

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
constexpr double kEps = 1e-6;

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

namespace {

struct CompiledItem
{
    std::shared_ptr<const ItemStyle> style;
    TextTemplate text;
    bool constant = false;
    std::optional<double> constantHeight; // mm, a grown text that never changes
};

struct CompiledBand
{
    const Band *band = nullptr;
    int index = -1;
    std::vector<CompiledItem> items;
    std::vector<std::size_t> order; // items by their top, for the moves below grown texts
    Expression condition;
    Expression group;
    bool grows = false;
};

struct Section
{
    CompiledBand *master = nullptr;
    DataSource *source = nullptr;
    bool leftOut = false;
    std::vector<CompiledBand *> headers; // outermost first
    std::vector<CompiledBand *> footers; // innermost first
    std::vector<QString> snapshotFields;
};

// An aggregate of a text, bound to one accumulator.
struct AggregateSlot
{
    const Expression *expression = nullptr;
    int index = 0;        // within the expression
    AggregateKind kind = AggregateKind::Count;
    int section = -1;     // the group's section, -1 for the whole report
    int level = -1;       // the group level it is reset at
};

// Where the laying out stands: everything a page needs to be laid out again from its start.
struct Cursor
{
    enum class Stage { Start, Begin, Records, End, Summary, Done };
    Stage stage = Stage::Start;
    int section = 0;
    int record = 0; // position in the section's source
    bool any = false;
    std::vector<QString> previous;
    QHash<QString, QVariant> snapshot;
    int page = 0;     // pages started
    int recordNo = 0; // RIGA
    double y = 0;
    double bodyStart = 0;
    int column = 0;
    double rowHeight = 0;
    bool labelsSkipped = false; // the used labels of a first sheet passed over
    bool inSection = false;
    std::vector<Accumulator> acc;
};

struct LaidItem
{
    std::size_t item;
    QRectF rect; // in the band
    QString text;
    std::shared_ptr<const TextBlock> block; // of this text at this width, when measured
};

struct LaidBand
{
    double height = 0;
    bool grown = false;
    std::vector<LaidItem> items;
};

// Thrown inside a replay when the page asked for is complete.
struct PageDone
{};

// Saves every source's position at the start and puts it back at the end.
class Bookmarks
{
public:
    void save(std::vector<DataSource *> sources)
    {
        m_sources = std::move(sources);
        for (DataSource *s : m_sources)
            s->saveBookmark();
        m_held = true;
    }
    void restore() noexcept
    {
        if (!m_held)
            return;
        m_held = false;
        for (DataSource *s : m_sources) {
            try {
                s->restoreBookmark();
            } catch (...) {
                // The build's own error, if any, is the one to report.
            }
        }
    }
    void restoreOrThrow()
    {
        if (!m_held)
            return;
        m_held = false;
        for (DataSource *s : m_sources)
            s->restoreBookmark();
    }
    // The sources are read again after they were put back: put them back once more later.
    void rearm() { m_held = !m_sources.empty(); }

private:
    std::vector<DataSource *> m_sources;
    bool m_held = false;
};

} // namespace

class Builder
{
public:
    Builder(ReportDocument doc, const DataSourceRegistry &registry, BuildOptions options)
        : m_doc(std::move(doc)), m_options(std::move(options))
    {
        m_resolver.registry = &registry;
        m_resolver.missing = m_options.missingSources;
        m_ctx.today = m_options.today;
        m_ctx.now = m_options.now;
        compile(registry);
        m_pageSize = m_doc.page.size();
        m_content = m_doc.page.contentRect();
        const double footer = m_pageFooter ? m_pageFooter->band->height : 0;
        m_bodyBottom = m_content.bottom() - std::min(footer, m_content.height() / 2);
        m_cur.acc.resize(m_slots.size());
        m_bookmarks.save(std::vector<DataSource *>(m_touched.begin(), m_touched.end()));
    }

    ~Builder() { m_bookmarks.restore(); }

    QSizeF pageSize() const { return m_pageSize; }
    // Pages laid out to their end: the last one started is known only when it is complete.
    int pageCount() const
    {
        return m_done ? int(m_starts.size()) : std::max(0, int(m_starts.size()) - 1);
    }
    bool complete() const { return m_done; }
    bool usesPageCount() const { return m_usesPageCount; }
    const QStringList &warnings() const { return m_warnings; }
    void setPoll(std::function<bool(int)> poll) { m_options.poll = std::move(poll); }

    bool paginate(int pages, int budgetMs)
    {
        if (m_done)
            return true;
        QElapsedTimer clock;
        clock.start();
        resumeSource();
        while (m_cur.stage != Cursor::Stage::Done && pageCount() < pages
               && (budgetMs <= 0 || clock.elapsed() < budgetMs)) {
            m_stepStart = m_cur;
            const std::size_t known = m_starts.size();
            try {
                step();
            } catch (...) {
                // A stopped or failed step leaves no trace: the next call does it again.
                m_cur = m_stepStart;
                m_starts.resize(known);
                throw;
            }
        }
        if (m_cur.stage == Cursor::Stage::Done) {
            m_done = true;
            m_bookmarks.restoreOrThrow();
        }
        return m_done;
    }

    // Lays out page `index` again from its start and returns its primitives.
    Page page(int index, std::vector<PlacedBand> *bands)
    {
        if (index < 0 || index >= pageCount())
            return {};
        struct Reset
        {
            Builder &b;
            Cursor live;
            ~Reset()
            {
                b.m_cur = std::move(live);
                b.m_replay = false;
                b.m_target = -1;
                b.m_bandsOut = nullptr;
                if (b.m_done)
                    b.m_bookmarks.restore(); // the replay read the sources again
            }
        } reset{*this, m_cur};
        if (m_done)
            m_bookmarks.rearm();
        m_cur = m_starts[index];
        m_replay = true;
        m_target = index;
        m_pageOut = Page();
        m_bandsOut = bands;
        try {
            resumeSource();
            while (m_cur.stage != Cursor::Stage::Done)
                step();
        } catch (const PageDone &) {
        }
        return std::move(m_pageOut);
    }

    // Every page at once, captured as it is laid out: one pass unless the page count shows.
    BuiltReport all()
    {
        BuiltReport out;
        out.pageSize = m_pageSize;
        struct Release
        {
            Builder &b;
            ~Release()
            {
                b.m_all = nullptr;
                b.m_replay = false;
                b.m_replayAll = false;
            }
        } release{*this};
        if (!m_usesPageCount) {
            m_all = &out;
            paginate(std::numeric_limits<int>::max(), 0);
            return out;
        }
        paginate(std::numeric_limits<int>::max(), 0);
        out.pages.reserve(m_starts.size());
        // Once more from the start with the final page count.
        m_bookmarks.rearm();
        m_cur = m_starts.front();
        m_replay = true;
        m_replayAll = true;
        m_all = &out;
        while (m_cur.stage != Cursor::Stage::Done)
            step();
        m_bookmarks.restoreOrThrow();
        return out;
    }

private:
    void compile(const DataSourceRegistry &registry)
    {
        m_compiled.reserve(m_doc.bands.size());
        for (std::size_t i = 0; i < m_doc.bands.size(); ++i) {
            const Band &band = m_doc.bands[i];
            CompiledBand cb;
            cb.band = &band;
            cb.index = int(i);
            for (std::size_t j = 0; j < band.items.size(); ++j) {
                const Item &item = band.items[j];
                auto style = std::make_shared<ItemStyle>();
                style->item = item;
                CompiledItem ci;
                if (item.type == ItemType::Text) {
                    style->font = itemFont(item);
                    ci.text = TextTemplate::compile(item.text, m_resolver);
                    ci.constant = ci.text.isConstant();
                    m_usesPageCount = m_usesPageCount || ci.text.usesPageCount();
                    for (const FieldRef &f : ci.text.fields())
                        m_touched.insert(f.source);
                    cb.grows = cb.grows || item.grow;
                } else if (item.type == ItemType::Picture && !item.imageData.isEmpty()) {
                    style->image = loadPicture(item);
                    if (style->image.isNull())
                        m_warnings << u"   L'immagine di %1 KB nella banda «%2» (a %3 mm dal "
                                      "margine sinistro e %4 mm dall'alto) non si può leggere e "
                                      "non viene stampata.   "_s
                                          .arg(QString::number((item.imageData.size() + 1023) / 1024),
                                               bandTypeTitle(band.type),
                                               QString::number(qRound(item.geometry.x())),
                                               QString::number(qRound(item.geometry.y())));
                }
                ci.style = std::move(style);
                cb.items.push_back(std::move(ci));
                if (item.type == ItemType::Text && item.grow && cb.items.back().constant) {
                    CompiledItem &c = cb.items.back();
                    const QString text = c.text.evaluate(m_ctx);
                    c.constantHeight = TextBlock(*c.style, text, item.geometry.width()).height();
                }
            }
            cb.order.resize(cb.items.size());
            for (std::size_t j = 0; j < cb.order.size(); ++j)
                cb.order[j] = j;
            std::stable_sort(cb.order.begin(), cb.order.end(), [&](std::size_t a, std::size_t b) {
                return band.items[a].geometry.top() < band.items[b].geometry.top();
            });
            cb.condition = Expression::compile(band.condition, m_resolver);
            cb.group = Expression::compile(band.groupExpression, m_resolver);
            for (const Expression *e : {&cb.condition, &cb.group}) {
                if (e->aggregateCount() > 0)
                    throw core::Error(core::ErrorCode::InvalidValue,
                                    u"   Le funzioni di totale non si possono usare nella "
                                    "condizione di stampa o nel gruppo della banda «%1».   "_s
                                        .arg(bandTypeTitle(band.type)));
                m_usesPageCount = m_usesPageCount || e->usesPageCount();
                for (const FieldRef &f : e->fields())
                    m_touched.insert(f.source);
            }
            m_compiled.push_back(std::move(cb));
        }

        std::vector<CompiledBand *> pendingHeaders;
        for (CompiledBand &cb : m_compiled) {
            switch (cb.band->type) {
            case BandType::ReportTitle: setOnce(m_title, cb); break;
            case BandType::PageHeader: setOnce(m_pageHeader, cb); break;
            case BandType::ColumnHeader: setOnce(m_columnHeader, cb); break;
            case BandType::PageFooter: setOnce(m_pageFooter, cb); break;
            case BandType::ReportSummary: setOnce(m_summary, cb); break;
            case BandType::GroupHeader: pendingHeaders.push_back(&cb); break;
            case BandType::GroupFooter:
                if (!m_sections.empty())
                    m_sections.back().footers.push_back(&cb);
                break;
            case BandType::MasterData: {
                Section s;
                s.master = &cb;
                s.headers = std::exchange(pendingHeaders, {});
                const QString &name = cb.band->dataSource;
                if (!name.trimmed().isEmpty()) {
                    s.source = registry.find(name);
                    if (!s.source) {
                        const bool missing = std::any_of(
                            m_resolver.missing.begin(), m_resolver.missing.end(),
                            [&](const QString &m) {
                                return m.compare(name, Qt::CaseInsensitive) == 0;
                            });
                        if (!missing)
                            throw core::Error(core::ErrorCode::NotFound,
                                            u"   Sorgente dati sconosciuta «%1».   "_s.arg(
                                                name.left(80)));
                        s.leftOut = true;
                    } else {
                        m_touched.insert(s.source);
                    }
                }
                m_sections.push_back(std::move(s));
                break;
            }
            }
        }
        for (std::size_t si = 0; si < m_sections.size(); ++si) {
            Section &s = m_sections[si];
            // Only as many footers as headers: the k-th footer closes the k-th group from inside.
            if (s.footers.size() > s.headers.size())
                s.footers.resize(s.headers.size());
            const int levels = int(s.headers.size());
            for (std::size_t f = 0; f < s.footers.size(); ++f)
                m_footerScope[s.footers[f]] = {int(si), levels - 1 - int(f)};
            if (!s.source || s.footers.empty())
                continue;
            std::set<QString> fields;
            for (const CompiledBand *f : s.footers)
                for (const CompiledItem &ci : f->items)
                    for (const FieldRef &ref : ci.text.fields())
                        if (ref.source == s.source)
                            fields.insert(ref.field);
            s.snapshotFields.assign(fields.begin(), fields.end());
        }
        // Aggregates: a group footer's run over its group, every other over the report.
        for (CompiledBand &cb : m_compiled) {
            const auto scope = m_footerScope.find(&cb);
            for (CompiledItem &ci : cb.items) {
                for (Expression *e : ci.text.expressions()) {
                    for (int i = 0; i < e->aggregateCount(); ++i) {
                        AggregateSlot slot;
                        slot.expression = e;
                        slot.index = i;
                        slot.kind = e->aggregateKind(i);
                        if (scope != m_footerScope.end()) {
                            slot.section = scope->second.first;
                            slot.level = scope->second.second;
                        }
                        e->bindAggregate(i, int(m_slots.size()));
                        m_slots.push_back(slot);
                    }
                }
            }
        }
    }

    static void setOnce(CompiledBand *&slot, CompiledBand &cb)
    {
        if (!slot)
            slot = &cb;
    }

    const EvalContext &ctx()
    {
        m_ctx.page = m_cur.page;
        m_ctx.record = m_cur.recordNo;
        m_ctx.pageCount = m_done ? pageCount() : std::max(int(m_starts.size()), m_cur.page);
        m_ctx.aggregates = m_cur.acc.empty() ? nullptr : m_cur.acc.data();
        return m_ctx;
    }

    void poll()
    {
        if (m_options.poll && !m_replay && m_options.poll(pageCount()))
            throw BuildStopped();
    }

    // Puts the source of the section in progress on the record the cursor stands on.
    void resumeSource()
    {
        if (m_cur.stage != Cursor::Stage::Records)
            return;
        const Section &s = m_sections[m_cur.section];
        if (s.source)
            s.source->seek(m_cur.record);
    }

    void step()
    {
        switch (m_cur.stage) {
        case Cursor::Stage::Start:
            startPage();
            m_cur.section = 0;
            m_cur.stage = m_sections.empty() ? Cursor::Stage::Summary : Cursor::Stage::Begin;
            break;
        case Cursor::Stage::Begin:
            beginSection(m_sections[m_cur.section]);
            break;
        case Cursor::Stage::Records:
            recordStep(m_sections[m_cur.section]);
            break;
        case Cursor::Stage::End: {
            Section &s = m_sections[m_cur.section];
            if (m_cur.any)
                closeGroups(s, 0);
            m_cur.any = false;
            m_cur.previous.clear();
            m_cur.snapshot.clear();
            ++m_cur.section;
            m_cur.stage = m_cur.section < int(m_sections.size()) ? Cursor::Stage::Begin
                                                                 : Cursor::Stage::Summary;
            break;
        }
        case Cursor::Stage::Summary:
            m_cur.inSection = false;
            flushRow();
            if (m_summary)
                place(*m_summary, m_content.left());
            m_cur.stage = Cursor::Stage::Done;
            finishPage();
            break;
        case Cursor::Stage::Done:
            break;
        }
    }

    void beginSection(Section &s)
    {
        flushRow();
        m_cur.recordNo = 0;
        m_cur.inSection = true;
        m_cur.record = 0;
        m_cur.any = false;
        m_cur.previous.clear();
        m_cur.snapshot.clear();
        if (m_columnHeader) {
            // A new page brings its own column header.
            if (m_cur.y + m_columnHeader->band->height > m_bodyBottom
                && m_cur.y > m_cur.bodyStart + kEps)
                newPage();
            else
                place(*m_columnHeader, m_content.left(), false);
        }
        if (s.leftOut) {
            m_cur.stage = Cursor::Stage::End;
            return;
        }
        if (!s.source) {
            // A master band bound to no source prints once.
            m_cur.recordNo = 1;
            accumulate(-1);
            placeRecord(*s.master);
            m_cur.stage = Cursor::Stage::End;
            return;
        }
        if (m_replay)
            s.source->seek(0);
        else
            s.source->first();
        m_cur.stage = Cursor::Stage::Records;
    }

    void recordStep(Section &s)
    {
        DataSource &src = *s.source;
        // Records left out by the condition cost little; a step takes many of them.
        for (int skipped = 0;; ++skipped) {
            if (src.eof()) {
                m_cur.stage = Cursor::Stage::End;
                return;
            }
            if (s.master->condition.isEmpty() || valueToBool(s.master->condition.evaluate(ctx())))
                break;
            src.next();
            ++m_cur.record;
            if (skipped >= 512)
                return;
        }
        const int sectionIndex = m_cur.section;
        std::vector<QString> values;
        values.reserve(s.headers.size());
        for (const CompiledBand *h : s.headers)
            values.push_back(valueToText(h->group.evaluate(ctx())));
        int changed = m_cur.any ? -1 : 0;
        for (std::size_t i = 0; m_cur.any && i < values.size(); ++i) {
            if (values[i] != m_cur.previous[i]) {
                changed = int(i);
                break;
            }
        }
        if (m_cur.any && changed >= 0)
            closeGroups(s, changed);
        if (changed >= 0) {
            for (std::size_t i = changed; i < s.headers.size(); ++i) {
                flushRow();
                if (s.headers[i]->band->startNewPage && m_cur.y > m_cur.bodyStart + kEps)
                    newPage();
                resetGroup(sectionIndex, int(i));
                place(*s.headers[i], m_content.left());
            }
        }
        ++m_cur.recordNo;
        accumulate(sectionIndex);
        placeRecord(*s.master);
        m_cur.previous = std::move(values);
        m_cur.any = true;
        if (!s.snapshotFields.empty()) {
            m_cur.snapshot.clear();
            for (const QString &f : s.snapshotFields)
                m_cur.snapshot.insert(f, src.value(f));
        }
        src.next();
        ++m_cur.record;
    }

    void resetGroup(int section, int level)
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].section == section && m_slots[i].level >= level)
                m_cur.acc[i] = Accumulator();
    }

    // Feeds the current record to the report's aggregates and to those of its section's groups.
    void accumulate(int section)
    {
        if (m_slots.empty())
            return;
        const EvalContext &c = ctx();
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            const AggregateSlot &slot = m_slots[i];
            if (slot.section >= 0 && slot.section != section)
                continue;
            bool counted = false;
            const QVariant v = slot.expression->aggregateArgument(slot.index, c, &counted);
            m_cur.acc[i].add(slot.kind, v, counted);
        }
    }

    // Prints the footers of the groups from the innermost down to level `outer`, reading the
    // fields of the record that closed them.
    void closeGroups(Section &s, int outer)
    {
        flushRow();
        const QHash<QString, QVariant> snapshot = m_cur.snapshot;
        m_ctx.snapshotSource = s.source;
        m_ctx.snapshot = &snapshot;
        struct Clear
        {
            EvalContext &c;
            ~Clear()
            {
                c.snapshotSource = nullptr;
                c.snapshot = nullptr;
            }
        } clear{m_ctx};
        const int levels = int(s.headers.size());
        for (int level = levels - 1; level >= outer; --level) {
            const int footer = levels - 1 - level;
            if (footer < int(s.footers.size()))
                place(*s.footers[footer], m_content.left());
        }
    }

    bool capturing() const { return m_all || (m_replay && m_cur.page - 1 == m_target); }

    void startPage()
    {
        ++m_cur.page;
        if (!m_replay) {
            m_starts.push_back(m_stepStart);
            if (m_all)
                m_all->pages.emplace_back();
        } else if (m_all && m_replayAll) {
            m_all->pages.emplace_back();
        }
        m_cur.y = m_content.top();
        m_cur.column = 0;
        m_cur.rowHeight = 0;
        if (m_cur.page == 1 && m_title)
            place(*m_title, m_content.left(), false);
        if (m_pageHeader)
            place(*m_pageHeader, m_content.left(), false);
        if (m_cur.inSection && m_columnHeader)
            place(*m_columnHeader, m_content.left(), false);
        m_cur.bodyStart = m_cur.y;
    }

    void finishPage()
    {
        if (m_pageFooter) {
            const double saved = m_cur.y;
            m_cur.y = m_content.bottom()
                      - std::min(m_pageFooter->band->height, m_content.height() / 2);
            place(*m_pageFooter, m_content.left(), false);
            m_cur.y = saved;
        }
        if (m_replay && !m_replayAll && m_cur.page - 1 == m_target)
            throw PageDone();
        poll();
    }

    void newPage()
    {
        flushRow();
        finishPage();
        startPage();
    }

    void flushRow()
    {
        if (m_cur.column > 0) {
            m_cur.y += m_cur.rowHeight;
            m_cur.column = 0;
            m_cur.rowHeight = 0;
        }
    }

    // Keeps the lines it measured when the page is being captured, for the renderer.
    double textHeight(const CompiledItem &ci, const QString &text,
                      std::shared_ptr<const TextBlock> *keep)
    {
        if (ci.constantHeight && !capturing())
            return *ci.constantHeight;
        if (++m_measured % 256 == 0)
            poll();
        auto block = std::make_shared<const TextBlock>(*ci.style, text,
                                                        ci.style->item.geometry.width());
        const double height = block->height();
        if (capturing())
            *keep = std::move(block);
        return height;
    }

    LaidBand layout(const CompiledBand &cb)
    {
        const std::size_t n = cb.items.size();
        std::vector<QString> texts(n);
        std::vector<double> growth(n, 0);
        std::vector<bool> hidden(n, false);
        std::vector<std::shared_ptr<const TextBlock>> blocks(n);
        double maxGrowth = 0;
        const EvalContext &c = ctx();
        for (std::size_t i = 0; i < n; ++i) {
            const CompiledItem &ci = cb.items[i];
            const Item &item = ci.style->item;
            if (item.type != ItemType::Text)
                continue;
            texts[i] = ci.text.evaluate(c);
            if (texts[i].contains(u'\r')) {
                texts[i].replace(u"\r\n"_s, u"\n"_s);
                texts[i].replace(u'\r', u'\n');
            }
            if (item.hideWhenEmpty && texts[i].trimmed().isEmpty()) {
                hidden[i] = true;
                continue;
            }
            if (item.grow && !texts[i].isEmpty()) {
                growth[i] = std::max(0.0, textHeight(ci, texts[i], &blocks[i])
                                              - item.geometry.height());
                maxGrowth = std::max(maxGrowth, growth[i]);
            }
        }
        std::vector<double> shift(n, 0);
        if (maxGrowth > 0) {
            // Items below a grown text move down by its growth, and by the moves above it.
            for (std::size_t a = 0; a < n; ++a) {
                const std::size_t i = cb.order[a];
                const QRectF g = cb.items[i].style->item.geometry;
                for (std::size_t b = 0; b < a; ++b) {
                    const std::size_t j = cb.order[b];
                    if (growth[j] > 0
                        && g.top() >= cb.items[j].style->item.geometry.bottom() - 0.01)
                        shift[i] = std::max(shift[i], shift[j] + growth[j]);
                }
                maxGrowth = std::max(maxGrowth, shift[i] + growth[i]);
            }
        }
        LaidBand l;
        l.height = cb.band->height + maxGrowth;
        l.grown = maxGrowth > 0;
        l.items.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (hidden[i])
                continue;
            QRectF r = cb.items[i].style->item.geometry;
            r.translate(0, shift[i]);
            r.setHeight(r.height() + growth[i]);
            l.items.push_back({i, r, std::move(texts[i]), std::move(blocks[i])});
        }
        return l;
    }

    // The body's height on a page that starts now: what a band that keeps together must fit.
    double freshRoom() const
    {
        double top = m_content.top();
        if (m_pageHeader)
            top += m_pageHeader->band->height;
        if (m_cur.inSection && m_columnHeader)
            top += m_columnHeader->band->height;
        return m_bodyBottom - top;
    }

    // Places a band at the current position. One that does not fit either moves whole to the
    // next page or continues there.
    void place(const CompiledBand &cb, double x, bool mayBreak = true)
    {
        LaidBand l = layout(cb);
        if (!mayBreak || freshRoom() < 1) {
            // Nothing breaks on a page that has no room for a body.
            output(cb, l, QPointF(x, m_cur.y), l.height);
            m_cur.y += l.height;
            return;
        }
        bool continuation = false;
        for (;;) {
            const double room = m_bodyBottom - m_cur.y;
            if (l.height <= room + kEps) {
                output(cb, l, QPointF(x, m_cur.y), l.height);
                m_cur.y += l.height;
                return;
            }
            const bool atTop = m_cur.y <= m_cur.bodyStart + kEps;
            const bool moveWhole = cb.band->keepTogether || !l.grown;
            if (!atTop && !continuation && moveWhole && l.height <= freshRoom() + kEps) {
                newPage();
                l = layout(cb); // the page number may appear in it
                continue;
            }
            if (!atTop && !continuation && cb.band->keepTogether) {
                // Too tall for any page: it starts on a page of its own and continues.
                newPage();
                l = layout(cb);
                continue;
            }
            auto [head, tail] = split(cb, l, std::max(room, 0.0), atTop);
            if (head.items.empty() && !atTop) {
                newPage();
                continue;
            }
            output(cb, head, QPointF(x, m_cur.y), head.height);
            m_cur.y += head.height;
            newPage();
            l = std::move(tail);
            continuation = true;
        }
    }

    // Cuts a band `cut` millimetres from its top. Texts that cross the cut keep their whole
    // lines above it and carry the rest; rectangles and text backgrounds continue; pictures and
    // lines that cross it go below whole. The tail starts where the first carried content
    // starts. `force` cuts straight through when nothing would be left above (at the top of a
    // page), so that every page takes something.
    std::pair<LaidBand, LaidBand> split(const CompiledBand &cb, const LaidBand &l, double cut,
                                        bool force)
    {
        enum class Kind { Head, Tail, Piece, Whole, Text };
        struct Plan
        {
            Kind kind = Kind::Head;
            int keepTo = 0;    // text kept above, up to here
            int carryFrom = 0; // text carried below, from here
            double next = 0;   // where the first carried line starts, in the band
        };
        std::vector<Plan> plans(l.items.size());
        double tailStart = cut;
        for (std::size_t k = 0; k < l.items.size(); ++k) {
            const LaidItem &li = l.items[k];
            const QRectF &r = li.rect;
            Plan &plan = plans[k];
            if (!(r.top() < cut - kEps && r.bottom() > cut + kEps)) {
                plan.kind = r.top() < cut - kEps ? Kind::Head : Kind::Tail;
                continue;
            }
            const Item &item = cb.items[li.item].style->item;
            if (item.type == ItemType::Rect || (item.type == ItemType::Text && li.text.isEmpty())) {
                plan.kind = Kind::Piece;
                continue;
            }
            if (item.type != ItemType::Text) {
                plan.kind = Kind::Whole;
                tailStart = std::min(tailStart, r.top());
                continue;
            }
            const TextBlock block(*cb.items[li.item].style, li.text, r.width());
            const int shown = block.linesWithin(r.height());
            double dy = 0;
            if (shown == block.lineCount()) {
                const Qt::Alignment v = item.alignment & Qt::AlignVertical_Mask;
                if (v & Qt::AlignVCenter)
                    dy = (r.height() - block.height()) / 2;
                else if (v & Qt::AlignBottom)
                    dy = r.height() - block.height();
            }
            int keep = 0;
            while (keep < shown && r.top() + dy + block.lineBottom(keep) <= cut + 0.01)
                ++keep;
            if (shown == 0 || keep == shown) {
                plan.kind = Kind::Piece; // every line it shows stays above
            } else if (keep == 0) {
                plan.kind = Kind::Whole;
                tailStart = std::min(tailStart, r.top());
            } else {
                plan.kind = Kind::Text;
                plan.keepTo = block.lineEnd(keep - 1);
                plan.carryFrom = block.lineStart(keep);
                plan.next = r.top() + dy + block.lineTop(keep);
                tailStart = std::min(tailStart, plan.next);
            }
        }
        if (force && tailStart <= kEps)
            tailStart = cut;

        LaidBand head, tail;
        head.height = cut;
        tail.height = std::max(0.0, l.height - tailStart);
        tail.grown = true;
        const auto toTail = [&](LaidItem item, double top) {
            item.rect.setTop(top);
            item.rect.translate(0, -tailStart);
            if (item.rect.height() > kEps || cb.items[item.item].style->item.type == ItemType::Line)
                tail.items.push_back(std::move(item));
        };
        for (std::size_t k = 0; k < l.items.size(); ++k) {
            const LaidItem &li = l.items[k];
            const QRectF &r = li.rect;
            const Item &item = cb.items[li.item].style->item;
            const Plan &plan = plans[k];
            switch (plan.kind) {
            case Kind::Head:
                head.items.push_back(li);
                break;
            case Kind::Tail:
                toTail(li, r.top());
                break;
            case Kind::Piece: {
                LaidItem top = li;
                top.rect.setBottom(cut);
                head.items.push_back(std::move(top));
                if (item.frame || item.background.isValid() || item.type == ItemType::Rect) {
                    LaidItem rest = li;
                    rest.text.clear();
                    toTail(std::move(rest), std::max(r.top(), tailStart));
                }
                break;
            }
            case Kind::Whole:
                if (r.top() >= tailStart - kEps) {
                    toTail(li, r.top());
                } else {
                    // Cut straight through: what is above stays, a text goes on below.
                    LaidItem top = li;
                    top.rect.setBottom(cut);
                    head.items.push_back(std::move(top));
                    if (item.type == ItemType::Text)
                        toTail(li, tailStart);
                }
                break;
            case Kind::Text: {
                LaidItem top = li;
                top.rect.setBottom(cut);
                top.block.reset();
                top.text = li.text.left(plan.keepTo);
                while (!top.text.isEmpty() && top.text.back().isSpace())
                    top.text.chop(1);
                head.items.push_back(std::move(top));
                LaidItem rest = li;
                rest.block.reset();
                rest.text = li.text.mid(plan.carryFrom);
                toTail(std::move(rest), std::max(plan.next, tailStart));
                break;
            }
            }
        }
        return {std::move(head), std::move(tail)};
    }

    void output(const CompiledBand &cb, const LaidBand &l, QPointF origin, double height)
    {
        if (!capturing())
            return;
        Page &page = m_all ? m_all->pages.back() : m_pageOut;
        const double bandWidth = cb.band->type == BandType::MasterData && cb.band->columns > 1
                                     ? columnWidth(*cb.band)
                                     : m_content.width();
        const PlacedBand placed{cb.band->type, cb.index, m_cur.page - 1,
                                QRectF(origin, QSizeF(bandWidth, height))};
        if (m_all)
            m_all->bands.push_back(placed);
        else if (m_bandsOut)
            m_bandsOut->push_back(placed);
        const double bottom = origin.y() + height;
        for (const LaidItem &li : l.items) {
            const CompiledItem &ci = cb.items[li.item];
            QRectF r = li.rect.translated(origin);
            if (r.top() >= bottom + kEps && ci.style->item.type != ItemType::Line)
                continue;
            if (r.bottom() > bottom && ci.style->item.type == ItemType::Text)
                r.setBottom(bottom);
            page.primitives.push_back({r, li.text, ci.style, li.block});
        }
    }

    double columnWidth(const Band &band) const
    {
        const int n = std::max(1, band.columns);
        return std::max(1.0, (m_content.width() - band.columnGap * (n - 1)) / n);
    }

    void placeRecord(const CompiledBand &cb)
    {
        const Band &band = *cb.band;
        if (band.columns <= 1) {
            place(cb, m_content.left());
            return;
        }
        // A partly used sheet: the first labels are left blank, up to the sheet's last one.
        for (int k = 1; k < band.firstLabel && !m_cur.labelsSkipped; ++k) {
            if (m_cur.column + 1 >= band.columns
                && m_cur.y + std::max(m_cur.rowHeight, band.height) + band.height > m_bodyBottom + kEps)
                break;
            m_cur.rowHeight = std::max(m_cur.rowHeight, band.height);
            if (++m_cur.column >= band.columns) {
                m_cur.y += m_cur.rowHeight;
                m_cur.column = 0;
                m_cur.rowHeight = 0;
            }
        }
        m_cur.labelsSkipped = true;
        LaidBand l = layout(cb);
        if (m_cur.column == 0 && m_cur.y + l.height > m_bodyBottom + kEps
            && m_cur.y > m_cur.bodyStart + kEps) {
            newPage();
            l = layout(cb);
        }
        // Labels across the page do not continue: what does not fit on one is cut, in whole
        // lines of text.
        const double height = std::min(l.height, std::max(m_bodyBottom - m_cur.bodyStart, 0.0));
        const double x = m_content.left() + m_cur.column * (columnWidth(band) + band.columnGap);
        output(cb, l, QPointF(x, m_cur.y), height);
        m_cur.rowHeight = std::max(m_cur.rowHeight, height);
        if (++m_cur.column >= band.columns) {
            m_cur.y += m_cur.rowHeight;
            m_cur.column = 0;
            m_cur.rowHeight = 0;
        }
    }

    friend class report::PagedReport;

    ReportDocument m_doc;
    BuildOptions m_options;
    Resolver m_resolver;
    EvalContext m_ctx;
    std::vector<CompiledBand> m_compiled;
    std::vector<Section> m_sections;
    std::set<DataSource *> m_touched;
    std::map<const CompiledBand *, std::pair<int, int>> m_footerScope;
    std::vector<AggregateSlot> m_slots;
    CompiledBand *m_title = nullptr;
    CompiledBand *m_pageHeader = nullptr;
    CompiledBand *m_columnHeader = nullptr;
    CompiledBand *m_pageFooter = nullptr;
    CompiledBand *m_summary = nullptr;
    bool m_usesPageCount = false;
    QStringList m_warnings;
    Bookmarks m_bookmarks;

    QSizeF m_pageSize;
    QRectF m_content;
    double m_bodyBottom = 0;
    Cursor m_cur;
    Cursor m_stepStart;
    std::vector<Cursor> m_starts; // per page: the cursor before the step that began it
    bool m_done = false;
    qint64 m_measured = 0;

    bool m_replay = false;
    bool m_replayAll = false;
    int m_target = -1;
    Page m_pageOut;
    std::vector<PlacedBand> *m_bandsOut = nullptr;
    BuiltReport *m_all = nullptr;
};

PagedReport::PagedReport(ReportDocument document, const DataSourceRegistry &registry,
                         BuildOptions options)
    : m_builder(std::make_unique<Builder>(std::move(document), registry, std::move(options)))
{}

PagedReport::~PagedReport() = default;

QSizeF PagedReport::pageSize() const
{
    return m_builder->pageSize();
}

int PagedReport::pageCount() const
{
    return m_builder->pageCount();
}

bool PagedReport::isComplete() const
{
    return m_builder->complete();
}

bool PagedReport::paginate(int pages, int budgetMs)
{
    return m_builder->paginate(pages, budgetMs);
}

Page PagedReport::page(int index, std::vector<PlacedBand> *bands)
{
    return m_builder->page(index, bands);
}

bool PagedReport::showsPageCount() const
{
    return m_builder->usesPageCount();
}

QStringList PagedReport::warnings() const
{
    return m_builder->warnings();
}

void PagedReport::setPoll(std::function<bool(int)> poll)
{
    m_builder->setPoll(std::move(poll));
}

BuiltReport buildReport(const ReportDocument &document, const DataSourceRegistry &registry,
                        const BuildOptions &options)
{
    Builder builder(document, registry, options);
    return builder.all();
}

} // namespace report
