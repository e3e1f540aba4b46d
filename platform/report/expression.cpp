#include "platform/report/expression.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/frfformat.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace report {

namespace {

enum class Op {
    Literal, Field, Variable, Neg, Not, And, Or,
    Add, Concat, Sub, Mul, Div, Eq, Ne, Lt, Gt, Le, Ge,
    If, FormatDate, Upper, Lower, Empty, Aggregate,
};

enum class Var { Page, PageCount, Today, Now, Record };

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

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isDate(const QVariant &v)
{
    return v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime;
}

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
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(u"dd/MM/yyyy"_s);
        return dt.toString(u"dd/MM/yyyy hh:mm"_s);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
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
    return !(s.isEmpty() || s == u"0"_s || s.compare(u"false"_s, Qt::CaseInsensitive) == 0
             || s.compare(u"falso"_s, Qt::CaseInsensitive) == 0);
}

struct Expression::Node
{
    Op op = Op::Literal;
    QVariant value;   // literal
    Var var = Var::Page;
    FieldRef field;
    bool missing = false; // field of a source left out at load
    AggregateKind aggregate = AggregateKind::Count;
    int slot = -1;        // aggregate: the accumulator it reads; -1 unbound
    std::vector<std::unique_ptr<Node>> args;

    QVariant eval(const EvalContext &ctx) const
    {
        switch (op) {
        case Op::Literal:
            return value;
        case Op::Field:
            if (missing)
                return {};
            if (ctx.snapshot && field.source == ctx.snapshotSource)
                return ctx.snapshot->value(field.field);
            return field.source->value(field.field);
        case Op::Variable:
            switch (var) {
            case Var::Page: return ctx.page;
            case Var::PageCount: return ctx.pageCount;
            case Var::Today: return ctx.today;
            case Var::Now: return ctx.now.toString(u"hh:mm"_s);
            case Var::Record: return ctx.record;
            }
            return {};
        case Op::Neg: {
            const QVariant a = args[0]->eval(ctx);
            return -a.toDouble();
        }
        case Op::Not:
            return !valueToBool(args[0]->eval(ctx));
        case Op::And:
            return valueToBool(args[0]->eval(ctx)) && valueToBool(args[1]->eval(ctx));
        case Op::Or:
            return valueToBool(args[0]->eval(ctx)) || valueToBool(args[1]->eval(ctx));
        case Op::If:
            return valueToBool(args[0]->eval(ctx)) ? args[1]->eval(ctx) : args[2]->eval(ctx);
        case Op::Concat:
            return checked(valueToText(args[0]->eval(ctx)) + valueToText(args[1]->eval(ctx)));
        case Op::Add: {
            const QVariant a = args[0]->eval(ctx), b = args[1]->eval(ctx);
            if (isNumber(a) && isNumber(b))
                return a.toDouble() + b.toDouble();
            return checked(valueToText(a) + valueToText(b));
        }
        case Op::Sub:
        case Op::Mul:
        case Op::Div: {
            const double a = args[0]->eval(ctx).toDouble(), b = args[1]->eval(ctx).toDouble();
            if (op == Op::Sub)
                return a - b;
            if (op == Op::Mul)
                return a * b;
            if (b == 0)
                evalFail(u"divisione per zero"_s);
            return a / b;
        }
        case Op::Eq: case Op::Ne: case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge:
            return compare(args[0]->eval(ctx), args[1]->eval(ctx));
        case Op::FormatDate: {
            const QVariant d = args[0]->eval(ctx);
            const QString format = valueToText(args[1]->eval(ctx));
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
            return valueToText(a).trimmed().isEmpty();
        }
        case Op::Aggregate:
            if (slot < 0 || !ctx.aggregates)
                return Accumulator().result(aggregate);
            return ctx.aggregates[slot].result(aggregate);
        }
        return {};
    }

    bool compare(const QVariant &a, const QVariant &b) const
    {
        const int c = order(a, b);
        switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        default: return c >= 0;
        }
    }

    static int order(const QVariant &a, const QVariant &b)
    {
        int c = 0;
        if (isNumber(a) && isNumber(b)) {
            const double x = a.toDouble(), y = b.toDouble();
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else if (isDate(a) && isDate(b)) {
            const QDateTime x = toDateTime(a), y = toDateTime(b);
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool) {
            c = int(valueToBool(a)) - int(valueToBool(b));
        } else {
            c = valueToText(a).compare(valueToText(b));
            c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        return c;
    }
};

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
        if (!held.isValid() || (kind == AggregateKind::Minimum ? c < 0 : c > 0))
            held = v;
        return;
    }
    }
}

QVariant Accumulator::result(AggregateKind kind) const
{
    switch (kind) {
    case AggregateKind::Count: return count;
    case AggregateKind::Sum: return sum;
    case AggregateKind::Average: return numbers ? QVariant(sum / double(numbers)) : QVariant();
    case AggregateKind::Minimum: return minimum;
    case AggregateKind::Maximum: return maximum;
    }
    return {};
}

namespace {

struct Token
{
    enum Kind { End, Number, String, Name, Symbol } kind = End;
    QString text;
    double number = 0;
    qsizetype pos = 0;
};

struct ParseFailure
{
    QString cause;
};

[[noreturn]] void parseFail(const QString &cause)
{
    throw ParseFailure{cause};
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

class Parser
{
public:
    Parser(const QString &source, const Resolver &resolver, Expression &target)
        : m_src(source), m_resolver(resolver), m_target(target)
    {
        advance();
    }

    std::unique_ptr<Expression::Node> parseAll()
    {
        auto node = parseOr();
        if (m_tok.kind != Token::End)
            parseFail(u"simbolo inatteso «%1»"_s.arg(m_tok.text.left(30)));
        return node;
    }

private:
    using NodePtr = std::unique_ptr<Expression::Node>;

    struct DepthGuard
    {
        explicit DepthGuard(int &d) : depth(d)
        {
            if (++depth > limits::kMaxExpressionDepth)
                parseFail(u"espressione troppo annidata"_s);
        }
        ~DepthGuard() { --depth; }
        int &depth;
    };

    void advance()
    {
        const qsizetype n = m_src.size();
        while (m_pos < n && m_src[m_pos].isSpace())
            ++m_pos;
        m_tok = Token();
        m_tok.pos = m_pos;
        if (m_pos >= n)
            return;
        const QChar c = m_src[m_pos];
        if (c.isDigit()) {
            const qsizetype start = m_pos;
            while (m_pos < n && (m_src[m_pos].isDigit() || m_src[m_pos] == u'.'))
                ++m_pos;
            m_tok.kind = Token::Number;
            m_tok.text = m_src.mid(start, m_pos - start);
            bool ok = false;
            m_tok.number = m_tok.text.toDouble(&ok);
            if (!ok || !std::isfinite(m_tok.number))
                parseFail(u"numero non valido «%1»"_s.arg(m_tok.text.left(30)));
            return;
        }
        if (c == u'\'' || c == u'"') {
            ++m_pos;
            QString text;
            for (;;) {
                if (m_pos >= n)
                    parseFail(u"testo tra virgolette non chiuso"_s);
                if (m_src[m_pos] == c) {
                    if (m_pos + 1 < n && m_src[m_pos + 1] == c) {
                        text += c;
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                text += m_src[m_pos++];
            }
            m_tok.kind = Token::String;
            m_tok.text = text;
            return;
        }
        if (isNameStart(c)) {
            const qsizetype start = m_pos;
            while (m_pos < n && (isNamePart(m_src[m_pos])
                                 || (m_src[m_pos] == u'.' && m_pos + 1 < n
                                     && isNameStart(m_src[m_pos + 1]))))
                ++m_pos;
            m_tok.kind = Token::Name;
            m_tok.text = m_src.mid(start, m_pos - start);
            return;
        }
        static const QString twoChar[] = {u"<>"_s, u"<="_s, u">="_s, u"!="_s};
        for (const QString &s : twoChar) {
            if (QStringView(m_src).mid(m_pos, 2) == s) {
                m_pos += 2;
                m_tok.kind = Token::Symbol;
                m_tok.text = s;
                return;
            }
        }
        if (QStringLiteral("+-*/&=<>()[],;").contains(c)) {
            ++m_pos;
            m_tok.kind = Token::Symbol;
            m_tok.text = c;
            return;
        }
        parseFail(u"carattere non ammesso «%1»"_s.arg(c));
    }

    bool isSymbol(const char *s) const
    {
        return m_tok.kind == Token::Symbol && m_tok.text == QLatin1String(s);
    }

    bool isKeyword(const char *s) const
    {
        return m_tok.kind == Token::Name
               && m_tok.text.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    }

    void expect(const char *s)
    {
        if (!isSymbol(s))
            parseFail(m_tok.kind == Token::End ? u"manca «%1» alla fine"_s.arg(QLatin1String(s))
                                               : u"atteso «%1» invece di «%2»"_s.arg(
                                                     QLatin1String(s), m_tok.text.left(30)));
        advance();
    }

    NodePtr make(Op op, std::vector<NodePtr> args = {})
    {
        // Chains such as a+b+c+... are built by loops, not recursion; counting nodes bounds
        // the depth of evaluation too.
        if (++m_nodes > limits::kMaxExpressionNodes)
            parseFail(u"espressione troppo complessa"_s);
        auto node = std::make_unique<Expression::Node>();
        node->op = op;
        node->args = std::move(args);
        return node;
    }

    NodePtr binary(Op op, NodePtr a, NodePtr b)
    {
        std::vector<NodePtr> args;
        args.push_back(std::move(a));
        args.push_back(std::move(b));
        return make(op, std::move(args));
    }

    NodePtr parseOr()
    {
        DepthGuard g(m_depth);
        NodePtr left = parseAnd();
        while (isKeyword("or")) {
            advance();
            left = binary(Op::Or, std::move(left), parseAnd());
        }
        return left;
    }

    NodePtr parseAnd()
    {
        NodePtr left = parseNot();
        while (isKeyword("and")) {
            advance();
            left = binary(Op::And, std::move(left), parseNot());
        }
        return left;
    }

    NodePtr parseNot()
    {
        DepthGuard g(m_depth);
        if (isKeyword("not")) {
            advance();
            std::vector<NodePtr> args;
            args.push_back(parseNot());
            return make(Op::Not, std::move(args));
        }
        return parseCompare();
    }

    NodePtr parseCompare()
    {
        NodePtr left = parseAdd();
        static const std::pair<const char *, Op> ops[] = {
            {"=", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<", Op::Lt},
            {">", Op::Gt}, {"<=", Op::Le}, {">=", Op::Ge}};
        for (const auto &[text, op] : ops) {
            if (isSymbol(text)) {
                advance();
                return binary(op, std::move(left), parseAdd());
            }
        }
        return left;
    }

    NodePtr parseAdd()
    {
        NodePtr left = parseMul();
        for (;;) {
            Op op;
            if (isSymbol("+"))
                op = Op::Add;
            else if (isSymbol("-"))
                op = Op::Sub;
            else if (isSymbol("&"))
                op = Op::Concat;
            else
                return left;
            advance();
            left = binary(op, std::move(left), parseMul());
        }
    }

    NodePtr parseMul()
    {
        NodePtr left = parseUnary();
        for (;;) {
            Op op;
            if (isSymbol("*"))
                op = Op::Mul;
            else if (isSymbol("/"))
                op = Op::Div;
            else
                return left;
            advance();
            left = binary(op, std::move(left), parseUnary());
        }
    }

    NodePtr parseUnary()
    {
        DepthGuard g(m_depth);
        if (isSymbol("-")) {
            advance();
            std::vector<NodePtr> args;
            args.push_back(parseUnary());
            return make(Op::Neg, std::move(args));
        }
        return parsePrimary();
    }

    NodePtr parsePrimary()
    {
        DepthGuard g(m_depth);
        if (m_tok.kind == Token::Number) {
            auto node = make(Op::Literal);
            node->value = m_tok.number;
            advance();
            return node;
        }
        if (m_tok.kind == Token::String) {
            auto node = make(Op::Literal);
            node->value = m_tok.text;
            advance();
            return node;
        }
        if (isSymbol("(") || isSymbol("[")) {
            const char *close = isSymbol("(") ? ")" : "]";
            advance();
            NodePtr inner = parseOr();
            expect(close);
            return inner;
        }
        if (m_tok.kind == Token::Name) {
            const QString name = m_tok.text;
            advance();
            if (isSymbol("("))
                return parseCall(name);
            return parseName(name);
        }
        if (m_tok.kind == Token::End)
            parseFail(u"espressione incompleta"_s);
        parseFail(u"simbolo inatteso «%1»"_s.arg(m_tok.text.left(30)));
    }

    NodePtr parseCall(const QString &name)
    {
        struct Function
        {
            const char *names[2];
            Op op;
            int arity;
        };
        static const Function functions[] = {
            {{"SE", "IIF"}, Op::If, 3},
            {{"FORMATODATA", "FORMATDATE"}, Op::FormatDate, 2},
            {{"MAIUSCOLO", "UPPER"}, Op::Upper, 1},
            {{"MINUSCOLO", "LOWER"}, Op::Lower, 1},
            {{"VUOTO", "EMPTY"}, Op::Empty, 1},
        };
        static const std::pair<const char *, AggregateKind> aggregates[] = {
            {"CONTEGGIO", AggregateKind::Count}, {"COUNT", AggregateKind::Count},
            {"SOMMA", AggregateKind::Sum}, {"SUM", AggregateKind::Sum},
            {"MINIMO", AggregateKind::Minimum}, {"MIN", AggregateKind::Minimum},
            {"MASSIMO", AggregateKind::Maximum}, {"MAX", AggregateKind::Maximum},
            {"MEDIA", AggregateKind::Average}, {"AVG", AggregateKind::Average}};
        for (const auto &[text, kind] : aggregates)
            if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
                return parseAggregate(name, kind);
        const Function *fn = nullptr;
        for (const Function &f : functions)
            for (const char *n : f.names)
                if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
                    fn = &f;
        if (!fn)
            parseFail(u"funzione sconosciuta «%1»"_s.arg(name.left(40)));
        advance(); // (
        std::vector<NodePtr> args;
        if (!isSymbol(")")) {
            for (;;) {
                args.push_back(parseOr());
                if (isSymbol(",") || isSymbol(";")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expect(")");
        if (int(args.size()) != fn->arity)
            parseFail(u"la funzione %1 vuole %2 argomenti"_s.arg(
                QLatin1String(fn->names[0]), QString::number(fn->arity)));
        return make(fn->op, std::move(args));
    }

    NodePtr parseAggregate(const QString &name, AggregateKind kind)
    {
        if (m_inAggregate)
            parseFail(u"%1 dentro un'altra funzione di totale"_s.arg(name.left(40).toUpper()));
        advance(); // (
        std::vector<NodePtr> args;
        if (!isSymbol(")")) {
            m_inAggregate = true;
            args.push_back(parseOr());
            m_inAggregate = false;
        }
        expect(")");
        if (args.empty() && kind != AggregateKind::Count)
            parseFail(u"la funzione %1 vuole 1 argomento"_s.arg(name.left(40).toUpper()));
        auto node = make(Op::Aggregate, std::move(args));
        node->aggregate = kind;
        m_target.m_aggregates.push_back(node.get());
        return node;
    }

    NodePtr parseName(const QString &name)
    {
        if (!name.contains(u'.')) {
            static const std::pair<const char *, QVariant> constants[] = {
                {"true", true}, {"vero", true}, {"false", false}, {"falso", false}};
            for (const auto &[text, value] : constants) {
                if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) {
                    auto node = make(Op::Literal);
                    node->value = value;
                    return node;
                }
            }
            static const std::pair<const char *, Var> variables[] = {
                {"PAGINA", Var::Page}, {"PAGE", Var::Page},
                {"PAGINE", Var::PageCount}, {"TOTALEPAGINE", Var::PageCount},
                {"PAGES", Var::PageCount}, {"OGGI", Var::Today}, {"TODAY", Var::Today},
                {"ORA", Var::Now}, {"NOW", Var::Now}, {"RIGA", Var::Record},
                {"RECORD", Var::Record}};
            for (const auto &[text, var] : variables) {
                if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) {
                    auto node = make(Op::Variable);
                    node->var = var;
                    if (var == Var::PageCount)
                        m_target.m_usesPageCount = true;
                    return node;
                }
            }
            parseFail(u"nome sconosciuto «%1»"_s.arg(name.left(40)));
        }
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString sourceName = name.left(dot);
        const QString fieldName = name.mid(dot + 1);
        auto node = make(Op::Field);
        DataSource *source = m_resolver.registry ? m_resolver.registry->find(sourceName) : nullptr;
        if (!source) {
            for (const QString &m : m_resolver.missing) {
                const QString component = m.mid(m.lastIndexOf(u'.') + 1);
                if (m.compare(sourceName, Qt::CaseInsensitive) == 0
                    || component.compare(sourceName.mid(sourceName.lastIndexOf(u'.') + 1),
                                         Qt::CaseInsensitive) == 0) {
                    node->missing = true;
                    return node;
                }
            }
            parseFail(u"sorgente dati sconosciuta «%1»"_s.arg(sourceName.left(60)));
        }
        const QStringList fields = source->fieldNames();
        for (const QString &f : fields) {
            if (f.compare(fieldName, Qt::CaseInsensitive) == 0) {
                node->field = FieldRef{source, f};
                m_target.m_fields.push_back(node->field);
                return node;
            }
        }
        parseFail(u"campo sconosciuto «%1»"_s.arg(name.left(80)));
    }

    const QString &m_src;
    const Resolver &m_resolver;
    Expression &m_target;
    qsizetype m_pos = 0;
    Token m_tok;
    int m_depth = 0;
    int m_nodes = 0;
    bool m_inAggregate = false;
};

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression &&) noexcept = default;
Expression &Expression::operator=(Expression &&) noexcept = default;

Expression Expression::compile(const QString &source, const Resolver &resolver)
{
    Expression e;
    if (source.trimmed().isEmpty())
        return e;
    const auto invalid = [&](const QString &cause) {
        return core::Error(core::ErrorCode::InvalidValue,
                         u"   Espressione non valida «%1»: %2.   "_s.arg(
                             source.size() > 80 ? source.left(77) + u"..."_s : source, cause));
    };
    if (source.size() > limits::kMaxExpressionChars)
        throw invalid(u"troppo lunga"_s);
    try {
        Parser parser(source, resolver, e);
        e.m_root = parser.parseAll();
    } catch (const ParseFailure &f) {
        throw invalid(f.cause);
    }
    return e;
}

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
    if (node->args.empty()) {
        *counted = true;
        return {};
    }
    const QVariant v = node->args[0]->eval(context);
    *counted = !valueToText(v).trimmed().isEmpty();
    return v;
}

TextTemplate TextTemplate::compile(const QString &text, const Resolver &resolver)
{
    TextTemplate t;
    QString literal;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // Find the matching bracket, skipping quoted texts and nested field references.
        qsizetype j = i + 1;
        int depth = 1;
        QChar quote;
        while (j < n && depth > 0) {
            const QChar d = text[j];
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == u'\'' || d == u'"') {
                quote = d;
            } else if (d == u'[') {
                ++depth;
            } else if (d == u']') {
                --depth;
            }
            ++j;
        }
        if (depth > 0)
            throw core::Error(core::ErrorCode::InvalidValue,
                            u"   Parentesi quadra non chiusa nel testo «%1».   "_s.arg(
                                text.size() > 80 ? text.left(77) + u"..."_s : text));
        if (!literal.isEmpty())
            t.m_segments.push_back({std::exchange(literal, {}), nullptr});
        const QString inner = text.mid(i + 1, j - i - 2);
        t.m_segments.push_back(
            {{}, std::make_shared<Expression>(Expression::compile(inner, resolver))});
        i = j;
    }
    if (!literal.isEmpty())
        t.m_segments.push_back({literal, nullptr});
    return t;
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

std::vector<Expression *> TextTemplate::expressions() const
{
    std::vector<Expression *> out;
    for (const Segment &s : m_segments)
        if (s.expression)
            out.push_back(s.expression.get());
    return out;
}

std::vector<FieldRef> TextTemplate::fields() const
{
    std::vector<FieldRef> out;
    for (const Segment &s : m_segments)
        if (s.expression)
            out.insert(out.end(), s.expression->fields().begin(), s.expression->fields().end());
    return out;
}

} // namespace report
