#pragma once

#include "platform/report/expression.h"
#include "platform/report/pagebuilder.h"
#include "platform/report/reportmodel.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <vector>

// A layout made ready for the page builder: its expressions compiled against the data
// sources, its bands sorted into sections, its aggregates bound to accumulators. Not part of
// the report's interface.
namespace report {

class DataSource;
class DataSourceRegistry;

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
    int index = 0; // within the expression
    AggregateKind kind = AggregateKind::Count;
    int section = -1; // the group's section, -1 for the whole report
    int level = -1;   // the group level it is reset at
};

// Builds every band, in the order of the layout. A section is a master band with the group
// headers before it and the group footers after it; a footer without a header is left out.
struct CompiledLayout
{
    Q_DISABLE_COPY_MOVE(CompiledLayout)

    // Throws core::Error for a bad expression, an aggregate in a band's condition or group, or
    // an unknown data source of a master band. A grown text that never changes is measured
    // once here, evaluated in `context`.
    CompiledLayout(const ReportDocument &doc, const DataSourceRegistry &registry,
                   const Resolver &resolver, const EvalContext &context);

    std::vector<CompiledBand> bands; // one per band of the layout; the pointers below are in it
    std::vector<Section> sections;
    std::set<DataSource *> touched; // every source the layout reads
    std::vector<AggregateSlot> aggregates;
    CompiledBand *title = nullptr;
    CompiledBand *pageHeader = nullptr;
    CompiledBand *columnHeader = nullptr;
    CompiledBand *pageFooter = nullptr;
    CompiledBand *summary = nullptr;
    bool usesPageCount = false;
    QStringList warnings; // pictures that cannot be read
};

} // namespace report
