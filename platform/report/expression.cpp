/*
 * Computes the value of parsed expressions and fills text templates with them. Node::eval() walks
 * the tree from the root, taking its leaves from literals, data sources and the EvalContext.
 * Aggregates are gathered outside the tree: aggregateArgument() gives a record's value and whether
 * it counts, Accumulator::add() takes both, and after bindAggregate() the node reads the result
 * from its slot in the context. valueToText(), valueToBool() and Node::order() set the conversion
 * rules that operators, accumulators and templates share.
 */
#include "platform/report/expression.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expressionnode.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace report {

namespace {

[[noreturn]] void evalFail(const QString &cause)
{
    throw core::Error(core::ErrorCode::InvalidValue,
                      u"   Errore nel calcolo di un'espressione: %1.   "_s.arg(cause));
}

const QLocale &italian()
{
    static const QLocale locale(QLocale::Italian, QLocale::Italy);
    return locale;
}

// Booleans and texts that look like numbers are left out, which decides how Add works: "12" + 3
// gives "123".
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isDate(const QVariant &v)
{
    return v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime;
}

// A plain date becomes the start of its day, so it can be compared with a date and time. Callers
// test isDate() first.
QDateTime toDateTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    return v.toDateTime();
}

QVariant checked(QString text)
{
    if (text.size() > limits::kMaxValueChars)
        evalFail(u"testo troppo lungo"_s);
    return text;
}

} // namespace

QString valueToText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? u"True"_s : u"False"_s;
    case QMetaType::QDate:
        return v.toDate().toString(u"dd/MM/yyyy"_s);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // A time of exactly midnight is not shown, so such a value reads like a plain date.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(u"dd/MM/yyyy"_s);
        return dt.toString(u"dd/MM/yyyy hh:mm"_s);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Whole numbers are written without decimals or separators. The bound of 1e15 also keeps
        // the cast within qint64.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        // Six decimals are always written, so the zeros cut off below lie after the separator:
        // 12.5 goes from "12,500000" to "12,5", and a tiny 0.0000001 ends as "0".
        QString s = italian().toString(d, 'f', 6);
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(italian().decimalPoint()))
            s.chop(1);
        return s;
    }
    default:
        return v.toString();
    }
}

bool valueToBool(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0;
    if (isDate(v))
        return toDateTime(v).isValid();
    const QString s = v.toString().trimmed();
    // Other texts are true, "no" included.
    return !(s.isEmpty() || s == u"0"_s || s.compare(u"false"_s, Qt::CaseInsensitive) == 0
             || s.compare(u"falso"_s, Qt::CaseInsensitive) == 0);
}

QVariant Expression::Node::eval(const EvalContext &ctx) const
{
    switch (op) {
    case Op::Literal:
        return value;
    case Op::Field:
        if (missing)
            return {};
        // While a snapshot is set, its source's fields are read from it; other sources still give
        // their current record.
        if (ctx.snapshot && field.source == ctx.snapshotSource)
            return ctx.snapshot->value(field.field);
        return field.source->value(field.field);
    case Op::Variable:
        switch (var) {
        case Var::Page:
            return ctx.page;
        case Var::PageCount:
            return ctx.pageCount;
        case Var::Today:
            return ctx.today;
        case Var::Now:
            // The time is a text, so it compares as one.
            return ctx.now.toString(u"hh:mm"_s);
        case Var::Record:
            return ctx.record;
        }
        return {};
    case Op::Neg: {
        const QVariant a = args[0]->eval(ctx);
        return -a.toDouble();
    }
    case Op::Not:
        return !valueToBool(args[0]->eval(ctx));
    case Op::And:
        // The right side is evaluated only when the left is true, so an error there, such as a
        // division by zero, can be guarded against. Or and If likewise skip what they do not need.
        return valueToBool(args[0]->eval(ctx)) && valueToBool(args[1]->eval(ctx));
    case Op::Or:
        return valueToBool(args[0]->eval(ctx)) || valueToBool(args[1]->eval(ctx));
    case Op::If:
        return valueToBool(args[0]->eval(ctx)) ? args[1]->eval(ctx) : args[2]->eval(ctx);
    case Op::Concat:
        return checked(valueToText(args[0]->eval(ctx)) + valueToText(args[1]->eval(ctx)));
    case Op::Add: {
        const QVariant a = args[0]->eval(ctx), b = args[1]->eval(ctx);
        // Both sides must be numbers to be added; otherwise their texts are joined.
        if (isNumber(a) && isNumber(b))
            return a.toDouble() + b.toDouble();
        return checked(valueToText(a) + valueToText(b));
    }
    case Op::Sub:
    case Op::Mul:
    case Op::Div: {
        // A value that does not convert counts as 0, so an empty divisor also ends in the division
        // by zero error.
        const double a = args[0]->eval(ctx).toDouble(), b = args[1]->eval(ctx).toDouble();
        if (op == Op::Sub)
            return a - b;
        if (op == Op::Mul)
            return a * b;
        if (b == 0)
            evalFail(u"divisione per zero"_s);
        return a / b;
    }
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge:
        return compare(args[0]->eval(ctx), args[1]->eval(ctx));
    case Op::FormatDate: {
        const QVariant d = args[0]->eval(ctx);
        const QString format = valueToText(args[1]->eval(ctx));
        // A value that is not a date gives an empty text instead of an error.
        if (!isDate(d))
            return QString();
        const QDateTime dt = toDateTime(d);
        if (!dt.isValid())
            return QString();
        return checked(italian().toString(dt, format.left(200)));
    }
    case Op::Upper:
        return italian().toUpper(valueToText(args[0]->eval(ctx)));
    case Op::Lower:
        return italian().toLower(valueToText(args[0]->eval(ctx)));
    case Op::Empty: {
        const QVariant a = args[0]->eval(ctx);
        // Blanks count as empty, but the number 0 does not, as its text is "0".
        return valueToText(a).trimmed().isEmpty();
    }
    case Op::Aggregate:
        // Without a slot the result is that of an accumulator that was fed nothing. The slot's
        // upper bound is not checked, so it must lie within the context's array.
        if (slot < 0 || !ctx.aggregates)
            return Accumulator().result(aggregate);
        return ctx.aggregates[slot].result(aggregate);
    }
    return {};
}

bool Expression::Node::compare(const QVariant &a, const QVariant &b) const
{
    const int c = order(a, b);
    switch (op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c < 0;
    case Op::Gt:
        return c > 0;
    case Op::Le:
        return c <= 0;
    default:
        return c >= 0;
    }
}

int Expression::Node::order(const QVariant &a, const QVariant &b)
{
    int c = 0;
    // The pair of types picks the comparison. A number against a text compares as texts, so 10
    // comes before "9", while 12.5 equals "12,5".
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble(), y = b.toDouble();
        c = x < y ? -1 : (x > y ? 1 : 0);
    } else if (isDate(a) && isDate(b)) {
        const QDateTime x = toDateTime(a), y = toDateTime(b);
        c = x < y ? -1 : (x > y ? 1 : 0);
    } else if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool) {
        // One boolean is enough to compare both as booleans, so False equals "falso".
        c = int(valueToBool(a)) - int(valueToBool(b));
    } else {
        c = valueToText(a).compare(valueToText(b));
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return c;
}

namespace {

// A number from a value: numbers as they are, texts written either way ("12.5", "1.234,50").
std::optional<double> numberOf(const QVariant &v)
{
    if (isNumber(v))
        return v.toDouble();
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString s = v.toString().trimmed();
    bool ok = false;
    // The C form is tried first and wins where both could apply: "1.234" is 1.234, not 1234.
    double d = QLocale::c().toDouble(s, &ok);
    if (!ok)
        d = italian().toDouble(s, &ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace

void Accumulator::add(AggregateKind kind, const QVariant &value, bool counted)
{
    if (!counted)
        return;
    // Counts the values accepted for any kind, while numbers counts just those that read as a
    // number. From "10", "n/d" and "20" the count is 3 but the average is 30 / 2 = 15.
    ++count;
    switch (kind) {
    case AggregateKind::Count:
        return;
    case AggregateKind::Sum:
    case AggregateKind::Average:
        if (const auto d = numberOf(value)) {
            ++numbers;
            sum += *d;
        }
        return;
    case AggregateKind::Minimum:
    case AggregateKind::Maximum: {
        // Texts that read as numbers compare as numbers.
        QVariant v = value;
        if (const auto d = numberOf(value); d && !isNumber(value))
            v = *d;
        QVariant &held = kind == AggregateKind::Minimum ? minimum : maximum;
        const int c = held.isValid() ? Expression::Node::order(v, held) : 0;
        // The first value is taken as it is; later ones must be strictly better, so the earlier of
        // two equals stays.
        if (!held.isValid() || (kind == AggregateKind::Minimum ? c < 0 : c > 0))
            held = v;
        return;
    }
    }
}

// The kind must suit the one given to add(), which updates only the fields that kind needs.
QVariant Accumulator::result(AggregateKind kind) const
{
    switch (kind) {
    case AggregateKind::Count:
        return count;
    case AggregateKind::Sum:
        return sum;
    case AggregateKind::Average:
        // Without numbers the average is an empty value, not a division by zero.
        return numbers ? QVariant(sum / double(numbers)) : QVariant();
    case AggregateKind::Minimum:
        return minimum;
    case AggregateKind::Maximum:
        return maximum;
    }
    return {};
}

Expression::Expression() = default;
// Defaulted here, where Node's definition is visible for destroying the tree.
Expression::~Expression() = default;
Expression::Expression(Expression &&) noexcept = default;
Expression &Expression::operator=(Expression &&) noexcept = default;

QVariant Expression::evaluate(const EvalContext &context) const
{
    return m_root ? m_root->eval(context) : QVariant();
}

AggregateKind Expression::aggregateKind(int i) const
{
    return m_aggregates.at(i)->aggregate;
}

void Expression::bindAggregate(int i, int slot)
{
    m_aggregates.at(i)->slot = slot;
}

QVariant Expression::aggregateArgument(int i, const EvalContext &context, bool *counted) const
{
    const Node *node = m_aggregates.at(i);
    // An aggregate without an argument counts each record it is asked about.
    if (node->args.empty()) {
        *counted = true;
        return {};
    }
    // A blank value is returned but not counted, so it stays out of counts, averages and extremes;
    // 0 does count.
    const QVariant v = node->args[0]->eval(context);
    *counted = !valueToText(v).trimmed().isEmpty();
    return v;
}

QString TextTemplate::evaluate(const EvalContext &context) const
{
    if (m_segments.size() == 1 && !m_segments[0].expression)
        return m_segments[0].literal;
    QString out;
    for (const Segment &s : m_segments) {
        if (s.expression)
            out += valueToText(s.expression->evaluate(context));
        else
            out += s.literal;
        // Tested after each segment, so an overlong text stops before the rest is evaluated.
        if (out.size() > limits::kMaxValueChars)
            evalFail(u"testo troppo lungo"_s);
    }
    return out;
}

bool TextTemplate::isConstant() const
{
    for (const Segment &s : m_segments)
        if (s.expression)
            return false;
    return true;
}

bool TextTemplate::usesPageCount() const
{
    for (const Segment &s : m_segments)
        if (s.expression && s.expression->usesPageCount())
            return true;
    return false;
}

// The pointers still belong to the template and must not outlive its segments.
std::vector<Expression *> TextTemplate::expressions() const
{
    std::vector<Expression *> out;
    for (const Segment &s : m_segments)
        if (s.expression)
            out.push_back(s.expression.get());
    return out;
}

// A field used in several expressions appears once for each.
std::vector<FieldRef> TextTemplate::fields() const
{
    std::vector<FieldRef> out;
    for (const Segment &s : m_segments)
        if (s.expression)
            out.insert(out.end(), s.expression->fields().begin(), s.expression->fields().end());
    return out;
}

} // namespace report
