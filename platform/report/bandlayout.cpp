#include "platform/report/bandlayout.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace report {

QString LaidItem::shownText() const
{
    return firstLine > 0 && block ? text.mid(block->lineStart(firstLine)) : text;
}

namespace {

// How many lines from `first` on end within `height` below the top of `first`; the line
// bottoms grow, so a halving search finds it without walking a long text.
int linesWithinFrom(const TextBlock &block, int first, double height)
{
    const double base = first > 0 ? block.lineTop(first) : 0;
    int lo = 0, hi = block.lineCount() - first;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (block.lineBottom(first + mid - 1) - base <= height + 0.01)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

} // namespace

LaidBand layOutBand(const CompiledBand &cb, const EvalContext &context, const MeasureText &measure)
{
    const std::size_t n = cb.items.size();
    std::vector<QString> texts(n);
    std::vector<double> growth(n, 0);
    std::vector<bool> hidden(n, false);
    std::vector<std::shared_ptr<const TextBlock>> blocks(n);
    double maxGrowth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const CompiledItem &ci = cb.items[i];
        const Item &item = ci.style->item;
        if (item.type != ItemType::Text)
            continue;
        texts[i] = ci.text.evaluate(context);
        if (texts[i].contains(u'\r')) {
            texts[i].replace(u"\r\n"_s, u"\n"_s);
            texts[i].replace(u'\r', u'\n');
        }
        if (item.hideWhenEmpty && texts[i].trimmed().isEmpty()) {
            hidden[i] = true;
            continue;
        }
        if (item.grow && !texts[i].isEmpty()) {
            growth[i] = std::max(0.0, measure(ci, texts[i], &blocks[i]) - item.geometry.height());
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
                if (growth[j] > 0 && g.top() >= cb.items[j].style->item.geometry.bottom() - 0.01)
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

namespace {

// Where a laid item goes when its band is cut: wholly above or below; cut through with a
// rest below only for its frame or background (Piece); moved below whole, or cut through
// when it starts above the tail (Whole); its lines divided (Text).
enum class CutKind { Head, Tail, Piece, Whole, Text };

struct CutPlan
{
    CutKind kind = CutKind::Head;
    int keepTo = 0;    // text kept above, up to here
    int carryFrom = 0; // text carried below, from here
    double next = 0;   // where the first carried line starts, in the band
    int carryLine = 0; // the first line carried below
    std::shared_ptr<const TextBlock> block;
};

// A text across the cut: the lines that end above it stay, the others go on below.
CutPlan planTextCut(const CompiledBand &cb, const LaidItem &li, double cut)
{
    CutPlan plan;
    const QRectF &r = li.rect;
    const Item &item = cb.items[li.item].style->item;
    // Laid out once: a continued text brings its layout along.
    plan.block =
        li.block ? li.block
                 : std::make_shared<const TextBlock>(*cb.items[li.item].style, li.text, r.width());
    const TextBlock &block = *plan.block;
    const int first = li.block ? li.firstLine : 0;
    const double base = first > 0 ? block.lineTop(first) : 0;
    const int shown = linesWithinFrom(block, first, r.height());
    double dy = 0;
    if (first + shown == block.lineCount()) {
        const double height = block.height() - base;
        const Qt::Alignment v = item.alignment & Qt::AlignVertical_Mask;
        if (v & Qt::AlignVCenter)
            dy = (r.height() - height) / 2;
        else if (v & Qt::AlignBottom)
            dy = r.height() - height;
    }
    int keep = 0;
    while (keep < shown && r.top() + dy + block.lineBottom(first + keep) - base <= cut + 0.01)
        ++keep;
    if (shown == 0 || keep == shown) {
        plan.kind = CutKind::Piece; // every line it shows stays above
    } else if (keep == 0) {
        plan.kind = CutKind::Whole;
    } else {
        plan.kind = CutKind::Text;
        plan.carryFrom = block.lineStart(first);
        plan.keepTo = block.lineEnd(first + keep - 1);
        plan.carryLine = first + keep;
        plan.next = r.top() + dy + block.lineTop(first + keep) - base;
    }
    return plan;
}

// The plan of every item, and where the tail begins: at the cut, or higher where an item
// moved below whole, or a text's first carried line, starts above it.
std::vector<CutPlan> planCut(const CompiledBand &cb, const LaidBand &l, double cut,
                             double &tailStart)
{
    std::vector<CutPlan> plans(l.items.size());
    for (std::size_t k = 0; k < l.items.size(); ++k) {
        const LaidItem &li = l.items[k];
        const QRectF &r = li.rect;
        CutPlan &plan = plans[k];
        if (!(r.top() < cut - kEps && r.bottom() > cut + kEps)) {
            plan.kind = r.top() < cut - kEps ? CutKind::Head : CutKind::Tail;
            continue;
        }
        const Item &item = cb.items[li.item].style->item;
        if (item.type == ItemType::Rect || (item.type == ItemType::Text && li.text.isEmpty()))
            plan.kind = CutKind::Piece;
        else if (item.type != ItemType::Text)
            plan.kind = CutKind::Whole;
        else
            plan = planTextCut(cb, li, cut);
        if (plan.kind == CutKind::Whole)
            tailStart = std::min(tailStart, r.top());
        else if (plan.kind == CutKind::Text)
            tailStart = std::min(tailStart, plan.next);
    }
    return plans;
}

// An item, or what of it goes below, into the tail with its top at `top` in the band; a
// piece left with no height is dropped, but for a line.
void addToTail(LaidBand &tail, const CompiledBand &cb, LaidItem item, double top, double tailStart)
{
    item.rect.setTop(top);
    item.rect.translate(0, -tailStart);
    if (item.rect.height() > kEps || cb.items[item.item].style->item.type == ItemType::Line)
        tail.items.push_back(std::move(item));
}

// One item into the head, the tail, or both, as planned.
void divideItem(const CompiledBand &cb, const LaidItem &li, const CutPlan &plan, double cut,
                double tailStart, LaidBand &head, LaidBand &tail)
{
    const QRectF &r = li.rect;
    const Item &item = cb.items[li.item].style->item;
    switch (plan.kind) {
    case CutKind::Head:
        head.items.push_back(li);
        break;
    case CutKind::Tail:
        addToTail(tail, cb, li, r.top(), tailStart);
        break;
    case CutKind::Piece: {
        LaidItem top = li;
        top.rect.setBottom(cut);
        head.items.push_back(std::move(top));
        if (item.frame || item.background.isValid() || item.type == ItemType::Rect) {
            LaidItem rest = li;
            rest.text.clear();
            rest.block.reset();
            rest.firstLine = 0;
            addToTail(tail, cb, std::move(rest), std::max(r.top(), tailStart), tailStart);
        }
        break;
    }
    case CutKind::Whole:
        if (r.top() >= tailStart - kEps) {
            addToTail(tail, cb, li, r.top(), tailStart);
        } else {
            // Cut straight through: what is above stays, a text goes on below.
            LaidItem top = li;
            top.rect.setBottom(cut);
            head.items.push_back(std::move(top));
            if (item.type == ItemType::Text)
                addToTail(tail, cb, li, tailStart, tailStart);
        }
        break;
    case CutKind::Text: {
        // The lines above the cut, as a text of their own; the rest goes on with the
        // layout and the whole text.
        LaidItem top = li;
        top.rect.setBottom(cut);
        top.block.reset();
        top.firstLine = 0;
        top.text = li.text.mid(plan.carryFrom, plan.keepTo - plan.carryFrom);
        while (!top.text.isEmpty() && top.text.back().isSpace())
            top.text.chop(1);
        head.items.push_back(std::move(top));
        LaidItem rest = li;
        rest.block = plan.block;
        rest.firstLine = plan.carryLine;
        addToTail(tail, cb, std::move(rest), std::max(plan.next, tailStart), tailStart);
        break;
    }
    }
}

} // namespace

std::pair<LaidBand, LaidBand> splitBand(const CompiledBand &cb, const LaidBand &l, double cut,
                                        bool force)
{
    double tailStart = cut;
    const std::vector<CutPlan> plans = planCut(cb, l, cut, tailStart);
    if (force && tailStart <= kEps)
        tailStart = cut;

    LaidBand head, tail;
    head.height = cut;
    tail.height = std::max(0.0, l.height - tailStart);
    tail.grown = true;
    for (std::size_t k = 0; k < l.items.size(); ++k)
        divideItem(cb, l.items[k], plans[k], cut, tailStart, head, tail);
    return {std::move(head), std::move(tail)};
}

} // namespace report
