#include "platform/report/pagebuilder.h"

#include "platform/report/bandlayout.h"
#include "platform/report/compiledlayout.h"
#include "platform/report/datasource.h"

#include <QElapsedTimer>

#include <algorithm>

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

namespace {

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
        : m_doc(std::move(doc)), m_options(std::move(options)),
          m_resolver{.registry = &registry, .missing = m_options.missingSources},
          m_ctx{.today = m_options.today, .now = m_options.now},
          m_layout(m_doc, registry, m_resolver, m_ctx)
    {
        m_pageSize = m_doc.page.size();
        m_content = m_doc.page.contentRect();
        const double footer = m_layout.pageFooter ? m_layout.pageFooter->band->height : 0;
        m_bodyBottom = m_content.bottom() - std::min(footer, m_content.height() / 2);
        m_cur.acc.resize(m_layout.aggregates.size());
        m_bookmarks.save(
            std::vector<DataSource *>(m_layout.touched.begin(), m_layout.touched.end()));
    }

    ~Builder() { m_bookmarks.restore(); }

    QSizeF pageSize() const { return m_pageSize; }
    // Pages laid out to their end: the last one started is known only when it is complete.
    int pageCount() const
    {
        return m_done ? int(m_starts.size()) : std::max(0, int(m_starts.size()) - 1);
    }
    bool complete() const { return m_done; }
    bool usesPageCount() const { return m_layout.usesPageCount; }
    const QStringList &warnings() const { return m_layout.warnings; }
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
        if (!m_layout.usesPageCount) {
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
        const Section &s = m_layout.sections[m_cur.section];
        if (s.source)
            s.source->seek(m_cur.record);
    }

    void step()
    {
        switch (m_cur.stage) {
        case Cursor::Stage::Start:
            startPage();
            m_cur.section = 0;
            m_cur.stage = m_layout.sections.empty() ? Cursor::Stage::Summary : Cursor::Stage::Begin;
            break;
        case Cursor::Stage::Begin:
            beginSection(m_layout.sections[m_cur.section]);
            break;
        case Cursor::Stage::Records:
            recordStep(m_layout.sections[m_cur.section]);
            break;
        case Cursor::Stage::End: {
            const Section &s = m_layout.sections[m_cur.section];
            if (m_cur.any)
                closeGroups(s, 0);
            m_cur.any = false;
            m_cur.previous.clear();
            m_cur.snapshot.clear();
            ++m_cur.section;
            m_cur.stage = m_cur.section < int(m_layout.sections.size()) ? Cursor::Stage::Begin
                                                                 : Cursor::Stage::Summary;
            break;
        }
        case Cursor::Stage::Summary:
            m_cur.inSection = false;
            flushRow();
            if (m_layout.summary)
                place(*m_layout.summary, m_content.left());
            m_cur.stage = Cursor::Stage::Done;
            finishPage();
            break;
        case Cursor::Stage::Done:
            break;
        }
    }

    void beginSection(const Section &s)
    {
        flushRow();
        m_cur.recordNo = 0;
        m_cur.inSection = true;
        m_cur.record = 0;
        m_cur.any = false;
        m_cur.previous.clear();
        m_cur.snapshot.clear();
        if (m_layout.columnHeader) {
            // A new page brings its own column header.
            if (m_cur.y + m_layout.columnHeader->band->height > m_bodyBottom
                && m_cur.y > m_cur.bodyStart + kEps)
                newPage();
            else
                place(*m_layout.columnHeader, m_content.left(), false);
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

    void recordStep(const Section &s)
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
        for (std::size_t i = 0; i < m_layout.aggregates.size(); ++i)
            if (m_layout.aggregates[i].section == section && m_layout.aggregates[i].level >= level)
                m_cur.acc[i] = Accumulator();
    }

    // Feeds the current record to the report's aggregates and to those of its section's groups.
    void accumulate(int section)
    {
        if (m_layout.aggregates.empty())
            return;
        const EvalContext &c = ctx();
        for (std::size_t i = 0; i < m_layout.aggregates.size(); ++i) {
            const AggregateSlot &slot = m_layout.aggregates[i];
            if (slot.section >= 0 && slot.section != section)
                continue;
            bool counted = false;
            const QVariant v = slot.expression->aggregateArgument(slot.index, c, &counted);
            m_cur.acc[i].add(slot.kind, v, counted);
        }
    }

    // Prints the footers of the groups from the innermost down to level `outer`, reading the
    // fields of the record that closed them.
    void closeGroups(const Section &s, int outer)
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
        if (m_cur.page == 1 && m_layout.title)
            place(*m_layout.title, m_content.left(), false);
        if (m_layout.pageHeader)
            place(*m_layout.pageHeader, m_content.left(), false);
        if (m_cur.inSection && m_layout.columnHeader)
            place(*m_layout.columnHeader, m_content.left(), false);
        m_cur.bodyStart = m_cur.y;
    }

    void finishPage()
    {
        if (m_layout.pageFooter) {
            const double saved = m_cur.y;
            m_cur.y = m_content.bottom()
                      - std::min(m_layout.pageFooter->band->height, m_content.height() / 2);
            place(*m_layout.pageFooter, m_content.left(), false);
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
        return layOutBand(cb, ctx(), [this](const CompiledItem &ci, const QString &text,
                                            std::shared_ptr<const TextBlock> *keep) {
            return textHeight(ci, text, keep);
        });
    }

    // The body's height on a page that starts now: what a band that keeps together must fit.
    double freshRoom() const
    {
        double top = m_content.top();
        if (m_layout.pageHeader)
            top += m_layout.pageHeader->band->height;
        if (m_cur.inSection && m_layout.columnHeader)
            top += m_layout.columnHeader->band->height;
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
            auto [head, tail] = splitBand(cb, l, std::max(room, 0.0), atTop);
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
    const CompiledLayout m_layout;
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
