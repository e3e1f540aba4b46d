#include "platform/report/builder.h"

#include <algorithm>

namespace report {

std::shared_ptr<const TextBlock> TextBlockCache::get(const ItemStyle &style, const QString &text,
                                                     double widthMm)
{
    Key key{&style, widthMm, text};
    if (const auto it = m_blocks.constFind(key); it != m_blocks.constEnd())
        return it.value();
    if (m_blocks.size() >= kMaxBlocks)
        m_blocks.clear();
    auto block = std::make_shared<const TextBlock>(style, text, widthMm);
    m_blocks.insert(std::move(key), block);
    return block;
}

void Builder::startPage()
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

void Builder::finishPage()
{
    if (m_layout.pageFooter) {
        const double saved = m_cur.y;
        m_cur.y = m_content.bottom()
                  - std::min(m_layout.pageFooter->band->height, m_content.height() / 2);
        place(*m_layout.pageFooter, m_content.left(), false);
        m_cur.y = saved;
    }
    if (m_replay && !m_replayAll && capturing()) {
        if (m_sink) {
            (*m_sink)(m_cur.page - 1, std::move(m_pageOut));
            m_pageOut = Page();
        }
        if (m_cur.page - 1 == m_targetEnd)
            throw PageDone();
    }
    poll();
}

void Builder::newPage()
{
    flushRow();
    finishPage();
    startPage();
}

void Builder::flushRow()
{
    if (m_cur.column > 0) {
        m_cur.y += m_cur.rowHeight;
        m_cur.column = 0;
        m_cur.rowHeight = 0;
    }
}

// Keeps the lines it measured when the page is being captured, for the renderer.
double Builder::textHeight(const CompiledItem &ci, const QString &text,
                           std::shared_ptr<const TextBlock> *keep)
{
    const bool lines = capturing() && m_keepLines;
    if (ci.constantHeight && !lines)
        return *ci.constantHeight;
    if (++m_measured % 256 == 0)
        poll();
    const std::size_t at = m_cur.measured++;
    const std::size_t key = qHashMulti(0, text, ci.style.get());
    if (m_replay && !lines && at < m_heights.size() && m_heights[at].key == key)
        return m_heights[at].height;
    auto block = m_blocks.get(*ci.style, text, ci.style->item.geometry.width());
    const double height = block->height();
    if (!m_replay) {
        // A step done again after a stop measures its texts again.
        if (at < m_heights.size())
            m_heights[at] = {key, height};
        else if (at == m_heights.size())
            m_heights.push_back({key, height});
    }
    if (lines)
        *keep = std::move(block);
    return height;
}

LaidBand Builder::layout(const CompiledBand &cb)
{
    return layOutBand(
        cb, ctx(),
        [this](const CompiledItem &ci, const QString &text,
               std::shared_ptr<const TextBlock> *keep) { return textHeight(ci, text, keep); });
}

// The body's height on a page that starts now: what a band that keeps together must fit.
double Builder::freshRoom() const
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
void Builder::place(const CompiledBand &cb, double x, bool mayBreak)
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

void Builder::output(const CompiledBand &cb, const LaidBand &l, QPointF origin, double height)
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
        if (li.firstLine > 0) { // the renderer lays out the lines left of a continued text
            page.primitives.push_back({r, li.shownText(), ci.style, nullptr});
        } else if (!m_all && m_keepLines && !li.block && ci.style->item.type == ItemType::Text
                   && !li.text.isEmpty()) {
            // Laid out here, as the renderer would, so that a text that comes back is laid
            // out once. Not for a report built whole, which would hold every text's lines.
            page.primitives.push_back(
                {r, li.text, ci.style, m_blocks.get(*ci.style, li.text, r.width())});
        } else {
            page.primitives.push_back({r, li.text, ci.style, li.block});
        }
    }
}

double Builder::columnWidth(const Band &band) const
{
    const int n = std::max(1, band.columns);
    return std::max(1.0, (m_content.width() - band.columnGap * (n - 1)) / n);
}

void Builder::placeRecord(const CompiledBand &cb)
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

} // namespace report
