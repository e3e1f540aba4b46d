#include "platform/report/pagebuilder.h"

#include "platform/db/errors.h"
#include "platform/report/datasource.h"

#include <QFontMetricsF>

#include <algorithm>
#include <optional>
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
    return font;
}

namespace {

// Text is measured at printer resolution so that the heights hold on every device.
constexpr double kMeasureDpi = 600;
constexpr double kMeasurePxPerMm = kMeasureDpi / 25.4;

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

int textFlags(const Item &item)
{
    return int(item.alignment) | (item.wordWrap ? int(Qt::TextWordWrap) : 0);
}

struct CompiledItem
{
    std::shared_ptr<const ItemStyle> style;
    TextTemplate text;
    std::optional<QFontMetricsF> metrics; // only for items that grow
};

struct CompiledBand
{
    const Band *band = nullptr;
    int index = -1;
    std::vector<CompiledItem> items;
    Expression condition;
    Expression group;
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

// Saves every source's position at the start and puts it back at the end, also on failure.
class BookmarkGuard
{
public:
    explicit BookmarkGuard(std::vector<DataSource *> sources) : m_sources(std::move(sources))
    {
        for (DataSource *s : m_sources)
            s->saveBookmark();
    }
    ~BookmarkGuard()
    {
        if (m_done)
            return;
        for (DataSource *s : m_sources) {
            try {
                s->restoreBookmark();
            } catch (...) {
                // The build has already failed; its own error is the one to report.
            }
        }
    }
    void restore()
    {
        m_done = true;
        for (DataSource *s : m_sources)
            s->restoreBookmark();
    }

private:
    std::vector<DataSource *> m_sources;
    bool m_done = false;
};

class Builder
{
public:
    Builder(const ReportDocument &doc, const DataSourceRegistry &registry,
            const BuildOptions &options)
        : m_doc(doc), m_options(options)
    {
        m_resolver.registry = &registry;
        m_resolver.missing = options.missingSources;
        m_ctx.today = options.today;
        m_ctx.now = options.now;
        compile(registry);
    }

    BuiltReport run()
    {
        std::vector<DataSource *> read(m_touched.begin(), m_touched.end());
        BookmarkGuard guard(read);
        pass(0);
        if (m_usesPageCount) {
            const int count = int(m_out.pages.size());
            pass(count);
        }
        guard.restore();
        return std::move(m_out);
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
            for (const Item &item : band.items) {
                auto style = std::make_shared<ItemStyle>();
                style->item = item;
                CompiledItem ci;
                if (item.type == ItemType::Text) {
                    style->font = itemFont(item);
                    ci.text = TextTemplate::compile(item.text, m_resolver);
                    m_usesPageCount = m_usesPageCount || ci.text.usesPageCount();
                    for (const FieldRef &f : ci.text.fields())
                        m_touched.insert(f.source);
                    if (item.grow)
                        ci.metrics.emplace(style->font, &measureDevice());
                } else if (item.type == ItemType::Picture && !item.imageData.isEmpty()) {
                    style->image = QImage::fromData(item.imageData);
                }
                ci.style = std::move(style);
                cb.items.push_back(std::move(ci));
            }
            cb.condition = Expression::compile(band.condition, m_resolver);
            cb.group = Expression::compile(band.groupExpression, m_resolver);
            for (const Expression *e : {&cb.condition, &cb.group}) {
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
                            throw db::Error(db::ErrorCode::NotFound,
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
        for (Section &s : m_sections) {
            // Only as many footers as headers: the k-th footer closes the k-th group from inside.
            if (s.footers.size() > s.headers.size())
                s.footers.resize(s.headers.size());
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
    }

    static void setOnce(CompiledBand *&slot, CompiledBand &cb)
    {
        if (!slot)
            slot = &cb;
    }

    void pass(int pageCount)
    {
        m_out = BuiltReport();
        m_out.pageSize = m_doc.page.size();
        m_content = m_doc.page.contentRect();
        m_ctx.pageCount = pageCount;
        m_ctx.record = 0;
        m_ctx.page = 0;
        m_activeSection = nullptr;
        const double footer = m_pageFooter ? m_pageFooter->band->height : 0;
        m_bodyBottom = m_content.bottom() - std::min(footer, m_content.height() / 2);
        startPage();
        for (Section &s : m_sections)
            runSection(s);
        m_activeSection = nullptr;
        flushRow();
        if (m_summary)
            place(*m_summary, m_content.left());
        finishPage();
    }

    void startPage()
    {
        m_out.pages.emplace_back();
        ++m_ctx.page;
        m_y = m_content.top();
        if (m_ctx.page == 1 && m_title)
            place(*m_title, m_content.left(), false);
        if (m_pageHeader)
            place(*m_pageHeader, m_content.left(), false);
        if (m_activeSection && m_columnHeader)
            place(*m_columnHeader, m_content.left(), false);
        m_bodyStart = m_y;
    }

    void finishPage()
    {
        if (m_pageFooter) {
            const double saved = m_y;
            m_y = m_content.bottom() - std::min(m_pageFooter->band->height, m_content.height() / 2);
            place(*m_pageFooter, m_content.left(), false);
            m_y = saved;
        }
        if (m_options.progress)
            m_options.progress(int(m_out.pages.size()));
    }

    void newPage()
    {
        flushRow();
        finishPage();
        startPage();
    }

    void flushRow()
    {
        if (m_column > 0) {
            m_y += m_rowHeight;
            m_column = 0;
            m_rowHeight = 0;
        }
    }

    struct Layout
    {
        double height = 0;
        std::vector<QString> texts;   // per item; hidden items get a null text
        std::vector<double> shift;    // per item, downwards
        std::vector<double> growth;   // per item
        std::vector<bool> hidden;
    };

    Layout layout(const CompiledBand &cb)
    {
        Layout l;
        const std::size_t n = cb.items.size();
        l.texts.resize(n);
        l.shift.assign(n, 0);
        l.growth.assign(n, 0);
        l.hidden.assign(n, false);
        double maxGrowth = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const CompiledItem &ci = cb.items[i];
            const Item &item = ci.style->item;
            if (item.type != ItemType::Text)
                continue;
            l.texts[i] = ci.text.evaluate(m_ctx);
            if (item.hideWhenEmpty && l.texts[i].trimmed().isEmpty()) {
                l.hidden[i] = true;
                continue;
            }
            if (ci.metrics && !l.texts[i].isEmpty()) {
                const double widthPx = item.geometry.width() * kMeasurePxPerMm;
                const QRectF r = ci.metrics->boundingRect(QRectF(0, 0, widthPx, 1e7),
                                                          textFlags(item), l.texts[i]);
                const double needed = r.height() / kMeasurePxPerMm;
                l.growth[i] = std::max(0.0, needed - item.geometry.height());
                maxGrowth = std::max(maxGrowth, l.growth[i]);
            }
        }
        if (maxGrowth > 0) {
            // Items below a grown text move down by its growth, and by the moves above it.
            std::vector<std::size_t> order(n);
            for (std::size_t i = 0; i < n; ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return cb.items[a].style->item.geometry.top() < cb.items[b].style->item.geometry.top();
            });
            for (std::size_t a = 0; a < n; ++a) {
                const std::size_t i = order[a];
                const QRectF g = cb.items[i].style->item.geometry;
                for (std::size_t b = 0; b < a; ++b) {
                    const std::size_t j = order[b];
                    const QRectF gj = cb.items[j].style->item.geometry;
                    if (l.growth[j] > 0 && g.top() >= gj.bottom() - 0.01)
                        l.shift[i] = std::max(l.shift[i], l.shift[j] + l.growth[j]);
                }
                maxGrowth = std::max(maxGrowth, l.shift[i] + l.growth[i]);
            }
        }
        l.height = cb.band->height + maxGrowth;
        return l;
    }

    // Places a band at the current position, moving to a new page first when it does not
    // fit. A band taller than a whole page is cut at the page's end.
    void place(const CompiledBand &cb, double x, bool mayBreak = true)
    {
        Layout l = layout(cb);
        const double room = m_bodyBottom - m_bodyStart;
        if (mayBreak && m_y + l.height > m_bodyBottom + 1e-6 && m_y > m_bodyStart + 1e-6) {
            newPage();
            l = layout(cb); // the page number may appear in it
        }
        double height = l.height;
        if (mayBreak)
            height = std::min(height, std::max(room, 0.0));
        output(cb, l, QPointF(x, m_y), height);
        m_y += height;
    }

    void output(const CompiledBand &cb, const Layout &l, QPointF origin, double height)
    {
        Page &page = m_out.pages.back();
        const double bandWidth = cb.band->type == BandType::MasterData && cb.band->columns > 1
                                     ? columnWidth(*cb.band)
                                     : m_content.width();
        m_out.bands.push_back({cb.band->type, cb.index, int(m_out.pages.size()) - 1,
                               QRectF(origin, QSizeF(bandWidth, height))});
        const double bottom = origin.y() + height;
        for (std::size_t i = 0; i < cb.items.size(); ++i) {
            if (l.hidden[i])
                continue;
            const CompiledItem &ci = cb.items[i];
            QRectF r = ci.style->item.geometry.translated(origin);
            r.translate(0, l.shift[i]);
            r.setHeight(r.height() + l.growth[i]);
            if (r.top() >= bottom + 1e-6 && ci.style->item.type != ItemType::Line)
                continue;
            if (r.bottom() > bottom && ci.style->item.type == ItemType::Text)
                r.setBottom(bottom);
            page.primitives.push_back({r, l.texts[i], ci.style});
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
        Layout l = layout(cb);
        if (m_column == 0 && m_y + l.height > m_bodyBottom + 1e-6 && m_y > m_bodyStart + 1e-6) {
            newPage();
            l = layout(cb);
        }
        const double height = std::min(l.height, std::max(m_bodyBottom - m_bodyStart, 0.0));
        const double x = m_content.left() + m_column * (columnWidth(band) + band.columnGap);
        output(cb, l, QPointF(x, m_y), height);
        m_rowHeight = std::max(m_rowHeight, height);
        if (++m_column >= band.columns) {
            m_y += m_rowHeight;
            m_column = 0;
            m_rowHeight = 0;
        }
    }

    void runSection(Section &s)
    {
        flushRow();
        m_ctx.record = 0;
        m_activeSection = &s;
        if (m_columnHeader) {
            // A new page brings its own column header.
            if (m_y + m_columnHeader->band->height > m_bodyBottom && m_y > m_bodyStart + 1e-6)
                newPage();
            else
                place(*m_columnHeader, m_content.left(), false);
        }
        if (s.leftOut)
            return;
        if (!s.source) {
            // A master band bound to no source prints once.
            m_ctx.record = 1;
            placeRecord(*s.master);
            return;
        }
        DataSource &src = *s.source;
        std::vector<QString> previous;
        QHash<QString, QVariant> snapshot;
        bool any = false;
        for (src.first(); !src.eof(); src.next()) {
            if (!s.master->condition.isEmpty()
                && !valueToBool(s.master->condition.evaluate(m_ctx)))
                continue;
            std::vector<QString> values;
            values.reserve(s.headers.size());
            for (const CompiledBand *h : s.headers)
                values.push_back(valueToText(h->group.evaluate(m_ctx)));
            int changed = any ? -1 : 0;
            for (std::size_t i = 0; any && i < values.size(); ++i) {
                if (values[i] != previous[i]) {
                    changed = int(i);
                    break;
                }
            }
            if (any && changed >= 0)
                closeGroups(s, changed, snapshot);
            if (changed >= 0) {
                for (std::size_t i = changed; i < s.headers.size(); ++i) {
                    flushRow();
                    if (s.headers[i]->band->startNewPage && m_y > m_bodyStart + 1e-6)
                        newPage();
                    place(*s.headers[i], m_content.left());
                }
            }
            ++m_ctx.record;
            placeRecord(*s.master);
            previous = std::move(values);
            any = true;
            if (!s.snapshotFields.empty()) {
                snapshot.clear();
                for (const QString &f : s.snapshotFields)
                    snapshot.insert(f, src.value(f));
            }
        }
        if (any)
            closeGroups(s, 0, snapshot);
    }

    // Prints the footers of the groups from the innermost down to level `outer`, reading the
    // fields of the record that closed them.
    void closeGroups(Section &s, int outer, const QHash<QString, QVariant> &snapshot)
    {
        flushRow();
        m_ctx.snapshotSource = s.source;
        m_ctx.snapshot = &snapshot;
        const int levels = int(s.headers.size());
        for (int level = levels - 1; level >= outer; --level) {
            const int footer = levels - 1 - level;
            if (footer < int(s.footers.size()))
                place(*s.footers[footer], m_content.left());
        }
        m_ctx.snapshotSource = nullptr;
        m_ctx.snapshot = nullptr;
    }

    const ReportDocument &m_doc;
    const BuildOptions &m_options;
    Resolver m_resolver;
    EvalContext m_ctx;
    std::vector<CompiledBand> m_compiled;
    std::vector<Section> m_sections;
    std::set<DataSource *> m_touched;
    CompiledBand *m_title = nullptr;
    CompiledBand *m_pageHeader = nullptr;
    CompiledBand *m_columnHeader = nullptr;
    CompiledBand *m_pageFooter = nullptr;
    CompiledBand *m_summary = nullptr;
    bool m_usesPageCount = false;

    BuiltReport m_out;
    QRectF m_content;
    double m_bodyBottom = 0;
    double m_bodyStart = 0;
    double m_y = 0;
    int m_column = 0;
    double m_rowHeight = 0;
    const Section *m_activeSection = nullptr;
};

} // namespace

BuiltReport buildReport(const ReportDocument &document, const DataSourceRegistry &registry,
                        const BuildOptions &options)
{
    Builder builder(document, registry, options);
    return builder.run();
}

} // namespace report
