#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

// A small, safe expression language of our own: a layout reaches the report's data sources,
// the page and record counters and today's date, and nothing else.
//
//   fields     [Anagrafica.Cognome_Nome]  [frm_main.Anagrafica.Cognome_Nome]  Anagrafica.Citta
//   literals   'text'  "text"  12  3.5  true  false  vero  falso
//   operators  + (sum or concatenation)  &  -  *  /  =  <>  <  >  <=  >=  and  or  not  ( )
//   functions  SE(cond; a; b) alias IIF, FORMATODATA(date, 'dddd d MMMM yyyy') in Italian,
//              MAIUSCOLO, MINUSCOLO, VUOTO(x)
//   aggregates CONTEGGIO() or CONTEGGIO(x) (records, or records where x is not empty),
//              SOMMA(x), MINIMO(x), MASSIMO(x), MEDIA(x), over the printed records: in a group
//              footer those of the group it closes, in the report summary the whole report,
//              elsewhere the records printed so far
//   variables  PAGINA, PAGINE (page count), OGGI (today), ORA (time now), RIGA (record number)
// Arguments are separated by ',' or ';'. Names are matched without regard to case.
namespace report {

class DataSource;
class DataSourceRegistry;

namespace limits {
inline constexpr int kMaxExpressionDepth = 64;
inline constexpr int kMaxExpressionNodes = 1000;
inline constexpr qsizetype kMaxValueChars = 1000 * 1000;
} // namespace limits

enum class AggregateKind { Count, Sum, Minimum, Maximum, Average };

// What an aggregate has seen so far.
struct Accumulator
{
    qint64 count = 0;   // values taken (records, for a count without argument)
    qint64 numbers = 0; // of which numbers, for the sum and the average
    double sum = 0;
    QVariant minimum;
    QVariant maximum;

    void add(AggregateKind kind, const QVariant &value, bool counted);
    QVariant result(AggregateKind kind) const;
    bool operator==(const Accumulator &) const = default;
};

struct FieldRef
{
    DataSource *source = nullptr;
    QString field; // spelled as the source spells it
};

struct EvalContext
{
    int page = 1;
    int pageCount = 0;
    int record = 0;
    QDate today = QDate::currentDate();
    QTime now = QTime::currentTime();
    // While a group footer is printed, fields of this source read the record that closed the
    // group instead of the source's current one.
    const DataSource *snapshotSource = nullptr;
    const QHash<QString, QVariant> *snapshot = nullptr;
    // The accumulators aggregates read, indexed by the slot each was bound to.
    const Accumulator *aggregates = nullptr;
};

// How names in an expression are resolved. Sources named in `missing` were left out at load:
// their fields read as empty instead of failing.
struct Resolver
{
    const DataSourceRegistry *registry = nullptr;
    QStringList missing;
};

class Expression
{
public:
    struct Node;

    Expression();
    ~Expression();
    Expression(Expression &&) noexcept;
    Expression &operator=(Expression &&) noexcept;
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    // Throws core::Error (InvalidValue) naming the fault in Italian. An empty or blank source
    // gives an empty expression, which evaluates to null.
    static Expression compile(const QString &source, const Resolver &resolver);

    // Throws core::Error for faults only the data can show (a division by zero, a text too long).
    QVariant evaluate(const EvalContext &context) const;
    bool isEmpty() const { return !m_root; }
    bool usesPageCount() const { return m_usesPageCount; }
    const std::vector<FieldRef> &fields() const { return m_fields; }

    // The aggregates in the expression, in the order they appear. Each reads the accumulator
    // of the slot it is bound to; the report feeds that accumulator with its argument.
    int aggregateCount() const { return int(m_aggregates.size()); }
    AggregateKind aggregateKind(int i) const;
    void bindAggregate(int i, int slot);
    // The argument's value for the current record, and whether it counts (not empty).
    QVariant aggregateArgument(int i, const EvalContext &context, bool *counted) const;

private:
    std::unique_ptr<Node> m_root;
    bool m_usesPageCount = false;
    std::vector<FieldRef> m_fields;
    std::vector<Node *> m_aggregates; // inside m_root
    friend class Parser;
};

// A text with expressions embedded in square brackets: "Pagina [PAGINA] di [PAGINE]".
class TextTemplate
{
public:
    static TextTemplate compile(const QString &text, const Resolver &resolver);
    QString evaluate(const EvalContext &context) const;
    bool isConstant() const;
    bool usesPageCount() const;
    std::vector<FieldRef> fields() const;
    // The expressions of the text, for their aggregates.
    std::vector<Expression *> expressions() const;

private:
    struct Segment
    {
        QString literal;
        std::shared_ptr<Expression> expression; // null for a literal
    };
    std::vector<Segment> m_segments;
};

// How values turn into printed text and truth: dates as dd/MM/yyyy, booleans as True/False,
// numbers in the Italian way.
QString valueToText(const QVariant &value);
bool valueToBool(const QVariant &value);

} // namespace report
