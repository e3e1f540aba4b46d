#include "platform/report/compiledlayout.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace report {

namespace {

void setOnce(CompiledBand *&slot, CompiledBand &cb)
{
    if (!slot)
        slot = &cb;
}

} // namespace

CompiledLayout::CompiledLayout(const ReportDocument &doc, const DataSourceRegistry &registry,
                               const Resolver &resolver, const EvalContext &context)
{
    std::map<const CompiledBand *, std::pair<int, int>> footerScope;
    bands.reserve(doc.bands.size());
    for (std::size_t i = 0; i < doc.bands.size(); ++i) {
        const Band &band = doc.bands[i];
        CompiledBand cb;
        cb.band = &band;
        cb.index = int(i);
        for (std::size_t j = 0; j < band.items.size(); ++j) {
            const Item &item = band.items[j];
            auto style = std::make_shared<ItemStyle>(prepareItem(item));
            CompiledItem ci;
            if (item.type == ItemType::Text) {
                ci.text = TextTemplate::compile(item.text, resolver);
                ci.constant = ci.text.isConstant();
                usesPageCount = usesPageCount || ci.text.usesPageCount();
                for (const FieldRef &f : ci.text.fields())
                    touched.insert(f.source);
                cb.grows = cb.grows || item.grow;
            } else if (item.type == ItemType::Picture && !item.imageData.isEmpty()
                       && style->image.isNull()) {
                warnings << u"   L'immagine di %1 KB nella banda «%2» (a %3 mm dal "
                            "margine sinistro e %4 mm dall'alto) non si può leggere e "
                            "non viene stampata.   "_s.arg(
                                QString::number((item.imageData.size() + 1023) / 1024),
                                bandTypeTitle(band.type),
                                QString::number(qRound(item.geometry.x())),
                                QString::number(qRound(item.geometry.y())));
            }
            ci.style = std::move(style);
            cb.items.push_back(std::move(ci));
            if (item.type == ItemType::Text && item.grow && cb.items.back().constant) {
                CompiledItem &c = cb.items.back();
                const QString text = c.text.evaluate(context);
                c.constantHeight = TextBlock(*c.style, text, item.geometry.width()).height();
            }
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
            usesPageCount = usesPageCount || e->usesPageCount();
            for (const FieldRef &f : e->fields())
                touched.insert(f.source);
        }
        bands.push_back(std::move(cb));
    }

    std::vector<CompiledBand *> pendingHeaders;
    for (CompiledBand &cb : bands) {
        switch (cb.band->type) {
        case BandType::ReportTitle:
            setOnce(title, cb);
            break;
        case BandType::PageHeader:
            setOnce(pageHeader, cb);
            break;
        case BandType::ColumnHeader:
            setOnce(columnHeader, cb);
            break;
        case BandType::PageFooter:
            setOnce(pageFooter, cb);
            break;
        case BandType::ReportSummary:
            setOnce(summary, cb);
            break;
        case BandType::GroupHeader:
            pendingHeaders.push_back(&cb);
            break;
        case BandType::GroupFooter:
            if (!sections.empty())
                sections.back().footers.push_back(&cb);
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
                    touched.insert(s.source);
                }
            }
            sections.push_back(std::move(s));
            break;
        }
        }
    }
    for (std::size_t si = 0; si < sections.size(); ++si) {
        Section &s = sections[si];
        // Only as many footers as headers: the k-th footer closes the k-th group from inside.
        if (s.footers.size() > s.headers.size())
            s.footers.resize(s.headers.size());
        const int levels = int(s.headers.size());
        for (std::size_t f = 0; f < s.footers.size(); ++f)
            footerScope[s.footers[f]] = {int(si), levels - 1 - int(f)};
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
    for (CompiledBand &cb : bands) {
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
                    e->bindAggregate(i, int(aggregates.size()));
                    aggregates.push_back(slot);
                }
            }
        }
    }
}

} // namespace report
