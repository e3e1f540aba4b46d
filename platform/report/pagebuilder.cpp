/*
 * Lays out a report as a resumable state machine: step() advances the cursor m_cur through Start,
 * then Begin, Records and End for each section, then Summary and Done. paginate() runs steps until
 * enough pages or time are used, and m_starts holds the cursor from which each page can be laid
 * out again. page() and pages() replay from such a cursor and then put the live one back, while
 * all() captures the whole report. Data sources are shared with the caller, so their positions are
 * bookmarked at construction and restored when the layout is complete.
 */
#include "platform/report/pagebuilder.h"

#include "platform/report/builder.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>

namespace report {

QStringList BuiltReport::texts(int page) const
{
    QStringList out;
    // An index outside the built pages gives an empty list.
    if (page < 0 || page >= int(pages.size()))
        return out;
    for (const Primitive &p : pages[page].primitives)
        if (p.type() == ItemType::Text)
            out << p.text;
    return out;
}

// m_layout is compiled from m_doc and is handed m_resolver and m_ctx, which in turn read
// m_options, so the members must be declared in that order.
Builder::Builder(ReportDocument doc, const DataSourceRegistry &registry, BuildOptions options)
    : m_doc(std::move(doc)),
      m_options(std::move(options)), m_resolver{.registry = &registry,
                                                .missing = m_options.missingSources},
      m_ctx{.today = m_options.today, .now = m_options.now},
      m_layout(m_doc, registry, m_resolver, m_ctx)
{
    m_pageSize = m_doc.page.size();
    m_content = m_doc.page.contentRect();
    const double footer = m_layout.pageFooter ? m_layout.pageFooter->band->height : 0;
    // The page footer takes at most half the content height, so the body keeps some room: with 200
    // of content and a footer of 150, the body still ends 100 above the bottom.
    m_bodyBottom = m_content.bottom() - std::min(footer, m_content.height() / 2);
    m_cur.acc.resize(m_layout.aggregates.size());
    // Saved before any record is read, so the positions are those the caller left.
    m_bookmarks.save(std::vector<DataSource *>(m_layout.touched.begin(), m_layout.touched.end()));
}

// Pages laid out to their end: the last one started is known only when it is complete.
int Builder::pageCount() const
{
    return m_done ? int(m_starts.size()) : std::max(0, int(m_starts.size()) - 1);
}

// Returns true once the whole report is laid out, false when it stopped at the page or time limit;
// calling again goes on from there. A budget of zero or less means no time limit. Time is checked
// between steps, so one long step can overrun it.
bool Builder::paginate(int pages, int budgetMs)
{
    if (m_done)
        return true;
    QElapsedTimer clock;
    clock.start();
    // A replay or the caller may have moved the source since the last call.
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
            // Drops the page starts the failed step added, which would otherwise be there twice
            // after the retry.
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
Page Builder::page(int index, std::vector<PlacedBand> *bands)
{
    // Only complete pages can be asked for; any other index gives an empty page.
    if (index < 0 || index >= pageCount())
        return {};
    Page out;
    replay(index, index, bands, nullptr, &out);
    return out;
}

void Builder::pages(int from, int to, const std::function<void(int index, Page &&page)> &sink,
                    bool lines)
{
    // The range is clamped to the complete pages: with 4 of them, -5 to 100 becomes 0 to 3, and a
    // range wholly outside calls the sink for none.
    from = std::max(from, 0);
    to = std::min(to, pageCount() - 1);
    if (from > to)
        return;
    m_keepLines = lines;
    // Set back on every way out, also when the sink throws.
    const auto keep = qScopeGuard([this] { m_keepLines = true; });
    replay(from, to, nullptr, &sink, nullptr);
}

// Runs the same steps as the first pass, starting from the saved cursor of page `from`. That
// cursor carries the accumulators and group values too, so totals on a late page come out right
// without going through the earlier ones.
void Builder::replay(int from, int to, std::vector<PlacedBand> *bands,
                     const std::function<void(int, Page &&)> *sink, Page *out)
{
    struct Reset
    {
        // The live cursor is copied here before it is overwritten below, and comes back even when
        // a step throws, so an unfinished paginate() can continue after a replay.
        Builder &b;
        Cursor live;
        ~Reset()
        {
            b.m_cur = std::move(live);
            b.m_replay = false;
            b.m_target = -1;
            b.m_targetEnd = -1;
            b.m_sink = nullptr;
            b.m_bandsOut = nullptr;
            if (b.m_done)
                b.m_bookmarks.restore(); // the replay read the sources again
        }
    } reset{*this, m_cur};
    // After completion the sources are back at the caller's positions, so the bookmarks are armed
    // again before the replay moves them.
    if (m_done)
        m_bookmarks.rearm();
    m_cur = m_starts[from];
    m_replay = true;
    m_target = from;
    m_targetEnd = to;
    m_sink = sink;
    m_pageOut = Page();
    m_bandsOut = bands;
    try {
        // The saved cursor may stand in the middle of a section's records.
        resumeSource();
        // PageDone is the normal early way out of this loop; a replay can also run through to
        // Done.
        while (m_cur.stage != Cursor::Stage::Done)
            step();
    } catch (const PageDone &) {
    }
    if (out)
        *out = std::move(m_pageOut);
}

// Every page at once, captured as it is laid out: one pass unless the page count shows.
BuiltReport Builder::all()
{
    BuiltReport out;
    out.pageSize = m_pageSize;
    struct Release
    {
        // m_all points to a local of this function and must not outlive it.
        Builder &b;
        ~Release()
        {
            b.m_all = nullptr;
            b.m_replay = false;
            b.m_replayAll = false;
        }
    } release{*this};
    // Without a page count on the layout, nothing printed depends on later pages, so the first
    // pass can be kept as it is.
    if (!m_layout.usesPageCount) {
        m_all = &out;
        paginate(std::numeric_limits<int>::max(), 0);
        return out;
    }
    // This pass only finds the page count; m_all is still null, so its pages are not captured.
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

// Brings m_ctx up to date with the cursor. Call it again after the cursor changes: the aggregates
// pointer goes into the vector of m_cur, which is replaced whenever a cursor is assigned. Until
// the layout is done, the page count is only the highest number reached so far.
const EvalContext &Builder::ctx()
{
    m_ctx.page = m_cur.page;
    m_ctx.record = m_cur.recordNo;
    m_ctx.pageCount = m_done ? pageCount() : std::max(int(m_starts.size()), m_cur.page);
    m_ctx.aggregates = m_cur.acc.empty() ? nullptr : m_cur.acc.data();
    return m_ctx;
}

void Builder::poll()
{
    // The callback is left alone during a replay, and returning true stops the layout. paginate()
    // undoes the step on that exception, so the work can be taken up again later.
    if (m_options.poll && !m_replay && m_options.poll(pageCount()))
        throw BuildStopped();
}

// Puts the source of the section in progress on the record the cursor stands on.
void Builder::resumeSource()
{
    if (m_cur.stage != Cursor::Stage::Records)
        return;
    const Section &s = m_layout.sections[m_cur.section];
    // The record index counts skipped records too, unlike recordNo: if the condition drops the
    // first three, the fourth has index 3 and number 1.
    if (s.source)
        s.source->seek(m_cur.record);
}

void Builder::step()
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
        // A section that printed no record opened no group, so it has no footers to close. The
        // snapshot is cleared only afterwards because the footers read it.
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

void Builder::beginSection(const Section &s)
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
        // m_cur.any is still false, so a section left out shows its column header and no group
        // footers.
        m_cur.stage = Cursor::Stage::End;
        return;
    }
    if (!s.source) {
        // A master band bound to no source prints once.
        m_cur.recordNo = 1;
        // With -1, only aggregates belonging to no section take this record; those of groups are
        // skipped.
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

// Handles one printed record: skips those the condition rejects, closes and opens groups where a
// value changed, prints the record and moves on. The source advances last, since headers,
// aggregates and the record all read the current row.
void Builder::recordStep(const Section &s)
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
        // Leaving after 513 rejected records gives paginate() a chance to check its time budget;
        // the cursor already stands on the next record, so nothing is tested twice.
        if (skipped >= 512)
            return;
    }
    const int sectionIndex = m_cur.section;
    std::vector<QString> values;
    values.reserve(s.headers.size());
    for (const CompiledBand *h : s.headers)
        values.push_back(valueToText(h->group.evaluate(ctx())));
    // Outermost group level whose value changed: 0 for the first record, which opens every group,
    // and -1 for no change. From (Roma, A) to (Roma, B) it is 1, so only the inner group restarts;
    // from (Roma, A) to (Milano, A) it is 0 and both do, although the inner value is equal.
    int changed = m_cur.any ? -1 : 0;
    for (std::size_t i = 0; m_cur.any && i < values.size(); ++i) {
        if (values[i] != m_cur.previous[i]) {
            changed = int(i);
            break;
        }
    }
    // Footers come before the resets below, while the accumulators still hold the closed groups'
    // totals.
    if (m_cur.any && changed >= 0)
        closeGroups(s, changed);
    if (changed >= 0) {
        for (std::size_t i = changed; i < s.headers.size(); ++i) {
            flushRow();
            // A header asking for a new page gets none when the page is still empty, so the first
            // group leaves no blank page.
            if (s.headers[i]->band->startNewPage && m_cur.y > m_cur.bodyStart + kEps)
                newPage();
            resetGroup(sectionIndex, int(i));
            place(*s.headers[i], m_content.left());
        }
    }
    // Numbered and accumulated before it is placed, so a running total on the record includes the
    // record itself.
    ++m_cur.recordNo;
    accumulate(sectionIndex);
    placeRecord(*s.master);
    m_cur.previous = std::move(values);
    m_cur.any = true;
    // By the time a group is seen to end, the source has moved on to the next record or its end,
    // so the fields the footers need are kept here.
    if (!s.snapshotFields.empty()) {
        m_cur.snapshot.clear();
        for (const QString &f : s.snapshotFields)
            m_cur.snapshot.insert(f, src.value(f));
    }
    src.next();
    ++m_cur.record;
}

void Builder::resetGroup(int section, int level)
{
    // Inner levels are cleared as well: resetting level 1 clears levels 1 and 2 and leaves the
    // total of level 0 running.
    for (std::size_t i = 0; i < m_layout.aggregates.size(); ++i)
        if (m_layout.aggregates[i].section == section && m_layout.aggregates[i].level >= level)
            m_cur.acc[i] = Accumulator();
}

// Feeds the current record to the report's aggregates and to those of its section's groups.
void Builder::accumulate(int section)
{
    if (m_layout.aggregates.empty())
        return;
    const EvalContext &c = ctx();
    for (std::size_t i = 0; i < m_layout.aggregates.size(); ++i) {
        const AggregateSlot &slot = m_layout.aggregates[i];
        // A negative section marks an aggregate over the whole report, which takes records from
        // every section.
        if (slot.section >= 0 && slot.section != section)
            continue;
        bool counted = false;
        const QVariant v = slot.expression->aggregateArgument(slot.index, c, &counted);
        m_cur.acc[i].add(slot.kind, v, counted);
    }
}

// Prints the footers of the groups from the innermost down to level `outer`, reading the
// fields of the record that closed them.
void Builder::closeGroups(const Section &s, int outer)
{
    flushRow();
    // A local copy, so the pointer given to m_ctx stays valid whatever happens to the cursor while
    // footers are placed. Clear removes that pointer before the copy dies, also on an exception.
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
        // Footers are stored innermost first, headers outermost first. With 3 headers and 2
        // footers, level 2 takes footer 0, level 1 takes footer 1, and level 0 would need footer 2
        // and prints none.
        const int footer = levels - 1 - level;
        if (footer < int(s.footers.size()))
            place(*s.footers[footer], m_content.left());
    }
}

// The builder owns its document, but the registry is passed by reference and must outlive the
// report.
PagedReport::PagedReport(ReportDocument document, const DataSourceRegistry &registry,
                         BuildOptions options)
    : m_builder(std::make_unique<Builder>(std::move(document), registry, std::move(options)))
{}

// Defined here because unique_ptr needs the complete Builder type to delete it.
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

void PagedReport::pages(int from, int to, const std::function<void(int, Page &&)> &sink, bool lines)
{
    m_builder->pages(from, to, sink, lines);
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
    // The builder takes its own copy of the document and options, so the caller's stay unchanged.
    Builder builder(document, registry, options);
    return builder.all();
}

} // namespace report
