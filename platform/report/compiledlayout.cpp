#include "platform/report/compiledlayout.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// Each group footer's section and the group level it closes.
using FooterScope = std::map<const CompiledBand *, std::pair<int, int>>;

void setOnce(CompiledBand *&slot, CompiledBand &cb)
{
    if (!slot)
        slot = &cb;
}

// What a compiled text or expression reads, and whether it needs the page count.
template<class Compiled> void noteUses(CompiledLayout &layout, const Compiled &compiled)
{
    layout.usesPageCount = layout.usesPageCount || compiled.usesPageCount();
    for (const FieldRef &f : compiled.fields())
        layout.touched.insert(f.source);
}

// One item: a text compiled (a grown one that never changes measured once), a picture that
// cannot be read told in the warnings.
CompiledItem compileItem(CompiledLayout &layout, const Band &band, const Item &item,
                         const Resolver &resolver, const EvalContext &context)
{
    CompiledItem ci;
    ci.style = std::make_shared<ItemStyle>(prepareItem(item));
    if (item.type == ItemType::Text) {
        ci.text = TextTemplate::compile(item.text, resolver);
        ci.constant = ci.text.isConstant();
        noteUses(layout, ci.text);
        if (item.grow && ci.constant)
            ci.constantHeight =
                TextBlock(*ci.style, ci.text.evaluate(context), item.geometry.width()).height();
    } else if (item.type == ItemType::Picture && !item.imageData.isEmpty()
               && ci.style->image.isNull()) {
        layout.warnings << u"   L'immagine di %1 KB nella banda «%2» (a %3 mm dal "
                           "margine sinistro e %4 mm dall'alto) non si può leggere e "
                           "non viene stampata.   "_s.arg(
                               QString::number((item.imageData.size() + 1023) / 1024),
                               bandTypeTitle(band.type), QString::number(qRound(item.geometry.x())),
                               QString::number(qRound(item.geometry.y())));
    }
    return ci;
}

// One band: its items, their order by top, its print condition and group expression.
CompiledBand compileBand(CompiledLayout &layout, const Band &band, int index,
                         const Resolver &resolver, const EvalContext &context)
{
    CompiledBand cb;
    cb.band = &band;
    cb.index = index;
    for (const Item &item : band.items) {
        cb.items.push_back(compileItem(layout, band, item, resolver, context));
        if (item.type == ItemType::Text)
            cb.grows = cb.grows || item.grow;
    }
    cb.order.resize(cb.items.size());
    for (std::size_t j = 0; j < cb.order.size(); ++j)
        cb.order[j] = j;
    std::stable_sort(cb.order.begin(), cb.order.end(), [&](std::size_t a, std::size_t b) {
        return band.items[a].geometry.top() < band.items[b].geometry.top();
    });
    cb.condition = Expression::compile(band.condition, resolver);
    cb.group = Expression::compile(band.groupExpression, resolver);
    for (const Expression *e : {&cb.condition, &cb.group}) {
        if (e->aggregateCount() > 0)
            throw core::Error(core::ErrorCode::InvalidValue,
                              u"   Le funzioni di totale non si possono usare nella "
                              "condizione di stampa o nel gruppo della banda «%1».   "_s.arg(
                                  bandTypeTitle(band.type)));
        noteUses(layout, *e);
    }
    return cb;
}

// The page's bands take their roles (the first of each kind), and each master band becomes a
// section with the group headers before it, the group footers after it and its data source.
void sortIntoSections(CompiledLayout &layout, const DataSourceRegistry &registry,
                      const Resolver &resolver)
{
    std::vector<CompiledBand *> pendingHeaders;
    for (CompiledBand &cb : layout.bands) {
        switch (cb.band->type) {
        case BandType::ReportTitle:
            setOnce(layout.title, cb);
            break;
        case BandType::PageHeader:
            setOnce(layout.pageHeader, cb);
            break;
        case BandType::ColumnHeader:
            setOnce(layout.columnHeader, cb);
            break;
        case BandType::PageFooter:
            setOnce(layout.pageFooter, cb);
            break;
        case BandType::ReportSummary:
            setOnce(layout.summary, cb);
            break;
        case BandType::GroupHeader:
            pendingHeaders.push_back(&cb);
            break;
        case BandType::GroupFooter:
            if (!layout.sections.empty())
                layout.sections.back().footers.push_back(&cb);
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
                        resolver.missing.begin(), resolver.missing.end(), [&](const QString &m) {
                            return m.compare(name, Qt::CaseInsensitive) == 0;
                        });
                    if (!missing)
                        throw core::Error(
                            core::ErrorCode::NotFound,
                            u"   Sorgente dati sconosciuta «%1».   "_s.arg(name.left(80)));
                    s.leftOut = true;
                } else {
                    layout.touched.insert(s.source);
                }
            }
            layout.sections.push_back(std::move(s));
            break;
        }
        }
    }
}

// Each section keeps as many footers as it has headers, and the fields of its source that its
// footers show (a footer prints the values of its group's last record).
FooterScope closeSections(CompiledLayout &layout)
{
    FooterScope scope;
    for (std::size_t si = 0; si < layout.sections.size(); ++si) {
        Section &s = layout.sections[si];
        // Only as many footers as headers: the k-th footer closes the k-th group from inside.
        if (s.footers.size() > s.headers.size())
            s.footers.resize(s.headers.size());
        const int levels = int(s.headers.size());
        for (std::size_t f = 0; f < s.footers.size(); ++f)
            scope[s.footers[f]] = {int(si), levels - 1 - int(f)};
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
    return scope;
}

// Aggregates: a group footer's run over its group, every other over the report.
void bindAggregates(CompiledLayout &layout, const FooterScope &footerScope)
{
    for (CompiledBand &cb : layout.bands) {
        const auto scope = footerScope.find(&cb);
        for (CompiledItem &ci : cb.items) {
            for (Expression *e : ci.text.expressions()) {
                for (int i = 0; i < e->aggregateCount(); ++i) {
                    AggregateSlot slot;
                    slot.expression = e;
                    slot.index = i;
                    slot.kind = e->aggregateKind(i);
                    if (scope != footerScope.end()) {
                        slot.section = scope->second.first;
                        slot.level = scope->second.second;
                    }
                    e->bindAggregate(i, int(layout.aggregates.size()));
                    layout.aggregates.push_back(slot);
                }
            }
        }
    }
}

} // namespace

CompiledLayout::CompiledLayout(const ReportDocument &doc, const DataSourceRegistry &registry,
                               const Resolver &resolver, const EvalContext &context)
{
    // Every band first: the sections point into bands, which no longer grows after this.
    bands.reserve(doc.bands.size());
    for (std::size_t i = 0; i < doc.bands.size(); ++i)
        bands.push_back(compileBand(*this, doc.bands[i], int(i), resolver, context));
    sortIntoSections(*this, registry, resolver);
    bindAggregates(*this, closeSections(*this));
}

} // namespace report
