#pragma once

#include "platform/report/bandlayout.h"
#include "platform/report/compiledlayout.h"
#include "platform/report/datasource.h"
#include "platform/report/pagebuilder.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// The page builder behind PagedReport and buildReport. It walks the data section by section
// (pagebuilder.cpp) and places the bands on the pages (placement.cpp). Not part of the
// report's interface.
namespace report {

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
    std::size_t measured = 0;   // texts measured so far: the next one's place in the heights
    bool inSection = false;
    std::vector<Accumulator> acc;
};

// The lines of the texts met last, by style, width and text: a town, a heading or a date
// that comes back is laid out once. Bounded, so that a long report holds little.
class TextBlockCache
{
public:
    std::shared_ptr<const TextBlock> get(const ItemStyle &style, const QString &text,
                                         double widthMm);

private:
    struct Key
    {
        const ItemStyle *style;
        double width;
        QString text;
        bool operator==(const Key &o) const
        {
            return style == o.style && width == o.width && text == o.text;
        }
    };
    friend size_t qHash(const Key &k, size_t seed) { return qHash(k.text, seed) ^ qHash(k.style); }
    static constexpr int kMaxBlocks = 2048;
    QHash<Key, std::shared_ptr<const TextBlock>> m_blocks;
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

class Builder
{
public:
    Builder(ReportDocument doc, const DataSourceRegistry &registry, BuildOptions options);
    ~Builder() { m_bookmarks.restore(); }

    QSizeF pageSize() const { return m_pageSize; }
    // Pages laid out to their end: the last one started is known only when it is complete.
    int pageCount() const;
    bool complete() const { return m_done; }
    bool usesPageCount() const { return m_layout.usesPageCount; }
    const QStringList &warnings() const { return m_layout.warnings; }
    void setPoll(std::function<bool(int)> poll) { m_options.poll = std::move(poll); }

    bool paginate(int pages, int budgetMs);
    // Lays out page `index` again from its start and returns its primitives.
    Page page(int index, std::vector<PlacedBand> *bands);
    // Lays out the known pages [from, to] again in one pass from the start of `from`, handing
    // each to sink as it is complete: reading every page in order costs one pass, where a page
    // at a time would lay out again what a record spread over many pages put before it.
    void pages(int from, int to, const std::function<void(int index, Page &&page)> &sink,
               bool lines);
    void replay(int from, int to, std::vector<PlacedBand> *bands,
                const std::function<void(int, Page &&)> *sink, Page *out);
    // Every page at once, captured as it is laid out: one pass unless the page count shows.
    BuiltReport all();

private:
    // The walk through the data.
    const EvalContext &ctx();
    void poll();
    // Puts the source of the section in progress on the record the cursor stands on.
    void resumeSource();
    void step();
    void beginSection(const Section &s);
    void recordStep(const Section &s);
    void resetGroup(int section, int level);
    // Feeds the current record to the report's aggregates and to those of its section's groups.
    void accumulate(int section);
    // Prints the footers of the groups from the innermost down to level `outer`, reading the
    // fields of the record that closed them.
    void closeGroups(const Section &s, int outer);

    // The pages and the bands on them.
    bool capturing() const
    {
        return m_all || (m_replay && m_cur.page - 1 >= m_target && m_cur.page - 1 <= m_targetEnd);
    }
    void startPage();
    void finishPage();
    void newPage();
    void flushRow();
    // Keeps the lines it measured when the page is being captured, for the renderer.
    double textHeight(const CompiledItem &ci, const QString &text,
                      std::shared_ptr<const TextBlock> *keep);
    LaidBand layout(const CompiledBand &cb);
    // The body's height on a page that starts now: what a band that keeps together must fit.
    double freshRoom() const;
    // Places a band at the current position. One that does not fit either moves whole to the
    // next page or continues there.
    void place(const CompiledBand &cb, double x, bool mayBreak = true);
    void output(const CompiledBand &cb, const LaidBand &l, QPointF origin, double height);
    double columnWidth(const Band &band) const;
    void placeRecord(const CompiledBand &cb);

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
    TextBlockCache m_blocks;

    bool m_replay = false;
    bool m_replayAll = false;
    int m_target = -1;
    int m_targetEnd = -1;
    const std::function<void(int, Page &&)> *m_sink = nullptr;
    // Whether captured texts keep their lines for the renderer: not when another thread draws.
    bool m_keepLines = true;
    // The height of every text the pagination measured, in the order it did, with a hash of
    // the item and text: a replay that needs no lines takes them from here where the text is
    // the same, instead of laying each out again.
    struct Measured
    {
        std::size_t key;
        double height;
    };
    std::vector<Measured> m_heights;
    Page m_pageOut;
    std::vector<PlacedBand> *m_bandsOut = nullptr;
    BuiltReport *m_all = nullptr;
};

} // namespace report
