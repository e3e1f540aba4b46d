/*
 * Compiles the expression language into a tree of nodes by recursive descent. Expression::compile
 * builds a Parser over the source text; the parser holds one token of lookahead, and the parse
 * methods call each other from the loosest operator down to single operands. While the tree grows,
 * the parser also fills the target's field list, aggregate list and page count flag, so one pass
 * yields all that the report asks of an expression. Faults travel as ParseFailure up to compile,
 * which turns them into core::Error with the source quoted. TextTemplate::compile cuts a text at
 * its square brackets and compiles each bracketed part the same way.
 */
#include "platform/report/expression.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expressionnode.h"
#include "platform/report/frfformat.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// The default state is End, which is what advance leaves behind when the source runs out. A number
// keeps its spelling in text too, for error messages.
struct Token
{
    enum Kind { End, Number, String, Name, Symbol } kind = End;
    QString text;
    double number = 0;
    qsizetype pos = 0;
};

// Carries only the cause. Expression::compile catches it and adds the quoted source, so the parse
// methods need not know the whole message.
struct ParseFailure
{
    QString cause;
};

// Being noreturn, it lets parsePrimary and parseName end on a failure without a return value.
[[noreturn]] void parseFail(const QString &cause)
{
    throw ParseFailure{cause};
}

// Letters are those of Unicode, so accented names are accepted.
bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

// Serves one compilation and is thrown away, also after a failure, so its counters and flags need
// no reset when an exception passes through. It writes straight into the target expression, which
// makes it a friend of Expression.
class Parser
{
public:
    Parser(const QString &source, const Resolver &resolver, Expression &target)
        : m_src(source), m_resolver(resolver), m_target(target)
    {
        // The parse methods expect the current token to be loaded already. This first read can
        // itself throw, which is why compile constructs the parser inside its try block.
        advance();
    }

    std::unique_ptr<Expression::Node> parseAll()
    {
        // A complete expression must use up the source. In "1 2" the tree for 1 is built, then the
        // leftover 2 is refused here.
        auto node = parseOr();
        if (m_tok.kind != Token::End)
            parseFail(u"simbolo inatteso «%1»"_s.arg(m_tok.text.left(30)));
        return node;
    }

private:
    using NodePtr = std::unique_ptr<Expression::Node>;
    using Op = Expression::Node::Op;
    using Var = Expression::Node::Var;

    // Bounds the recursion so that a deeply nested source cannot exhaust the stack. One level of
    // parentheses passes through four guards (parseOr, parseNot, parseUnary, parsePrimary), so
    // with a limit of 64 an operand may sit inside 15 pairs: 4 * 16 = 64. A sixteenth pair fails.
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

    // Replaces the current token with the next one and leaves m_pos just after it. Callers that
    // still need the old token's text must copy it first.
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
                    // A doubled quote stands for one quote inside the text: 'l''atto' gives
                    // l'atto. The other kind of quote needs no doubling.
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
            // A point joins the name only when a letter or underscore follows, so
            // "Anagrafica.Citta" is a single token. In "A.1" the name stops at A and the point is
            // then refused as a character.
            while (m_pos < n
                   && (isNamePart(m_src[m_pos])
                       || (m_src[m_pos] == u'.' && m_pos + 1 < n && isNameStart(m_src[m_pos + 1]))))
                ++m_pos;
            m_tok.kind = Token::Name;
            m_tok.text = m_src.mid(start, m_pos - start);
            return;
        }
        // These must be tried before the single characters, or "<=" would be split into "<" and
        // "=".
        static const QString twoChar[] = {u"<>"_s, u"<="_s, u">="_s, u"!="_s};
        for (const QString &s : twoChar) {
            if (QStringView(m_src).mid(m_pos, 2) == s) {
                m_pos += 2;
                m_tok.kind = Token::Symbol;
                m_tok.text = s;
                return;
            }
        }
        // A lone "!" is not in the set; it is accepted only as part of "!=".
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

    // Keywords are ordinary Name tokens recognised by position. Where an operand is due, "or"
    // reaches parseName and fails as an unknown name.
    bool isKeyword(const char *s) const
    {
        return m_tok.kind == Token::Name
               && m_tok.text.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    }

    // Checks the current token and steps past it, so on return the token after the symbol is
    // loaded.
    void expect(const char *s)
    {
        if (!isSymbol(s))
            parseFail(m_tok.kind == Token::End ? u"manca «%1» alla fine"_s.arg(QLatin1String(s))
                                               : u"atteso «%1» invece di «%2»"_s.arg(
                                                   QLatin1String(s), m_tok.text.left(30)));
        advance();
    }

    // The parser creates its nodes only through here, which keeps the count complete. The new node
    // takes ownership of its arguments.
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

    // The loosest level, and the one that brackets and function arguments start again from. "a or
    // b and c" becomes Or(a, And(b, c)), because parseAnd has taken "b and c" before the loop
    // looks for another "or".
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

    // "not" binds more loosely than a comparison: "not a = b" negates the result of a = b. It
    // calls itself to allow "not not a", hence the depth guard.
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

    // Takes at most one comparison. In "a = b = c" the second "=" stays unread and the caller
    // refuses it; parentheses are needed to compare a result again.
    NodePtr parseCompare()
    {
        NodePtr left = parseAdd();
        static const std::pair<const char *, Op> ops[] = {
            {"=", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<", Op::Lt},
            {">", Op::Gt}, {"<=", Op::Le}, {">=", Op::Ge}};
        // isSymbol compares the whole token, so "<" does not match "<=" and the order of the table
        // does not matter.
        for (const auto &[text, op] : ops) {
            if (isSymbol(text)) {
                advance();
                return binary(op, std::move(left), parseAdd());
            }
        }
        return left;
    }

    // The three operators share one level and group from the left: "8 - 3 - 2" is (8 - 3) - 2 = 3,
    // and "1 + 2 & 'x'" adds before it joins the text.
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

    // Groups from the left as well: "12 / 2 * 3" is 18, not 2. The right operand comes from
    // parseUnary, so "2 * -3" needs no parentheses.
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
        // Square brackets group just as parentheses do, so [Anagrafica.Citta] and Anagrafica.Citta
        // give the same node. The closing symbol must be of the same kind as the opening one.
        if (isSymbol("(") || isSymbol("[")) {
            const char *close = isSymbol("(") ? ")" : "]";
            advance();
            NodePtr inner = parseOr();
            expect(close);
            return inner;
        }
        if (m_tok.kind == Token::Name) {
            // Copied because the next advance overwrites the token. Only the symbol after the name
            // tells a call from a field or variable, and blanks before the "(" are allowed.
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

    // On entry the current token is the "(". Aggregates are looked up first because they need
    // their own argument rules and have to be registered in the target.
    NodePtr parseCall(const QString &name)
    {
        struct Function
        {
            const char *names[2];
            Op op;
            int arity;
        };
        // The first name of each pair is the one shown when the number of arguments is wrong,
        // whichever alias was typed.
        static const Function functions[] = {
            {{"SE", "IIF"}, Op::If, 3},
            {{"FORMATODATA", "FORMATDATE"}, Op::FormatDate, 2},
            {{"MAIUSCOLO", "UPPER"}, Op::Upper, 1},
            {{"MINUSCOLO", "LOWER"}, Op::Lower, 1},
            {{"VUOTO", "EMPTY"}, Op::Empty, 1},
        };
        static const std::pair<const char *, AggregateKind> aggregates[] = {
            {"CONTEGGIO", AggregateKind::Count}, {"COUNT", AggregateKind::Count},
            {"SOMMA", AggregateKind::Sum},       {"SUM", AggregateKind::Sum},
            {"MINIMO", AggregateKind::Minimum},  {"MIN", AggregateKind::Minimum},
            {"MASSIMO", AggregateKind::Maximum}, {"MAX", AggregateKind::Maximum},
            {"MEDIA", AggregateKind::Average},   {"AVG", AggregateKind::Average}};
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
            // After a separator another argument must follow, so "VUOTO(x;)" fails in parseOr on
            // the ")". An empty list skips the loop and is refused by the arity check.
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
            parseFail(u"la funzione %1 vuole %2 argomenti"_s.arg(QLatin1String(fn->names[0]),
                                                                 QString::number(fn->arity)));
        return make(fn->op, std::move(args));
    }

    NodePtr parseAggregate(const QString &name, AggregateKind kind)
    {
        // The flag stays set through calls inside the argument, so SOMMA(SE(a; CONTEGGIO(); 0)) is
        // refused as well as SOMMA(MEDIA(x)).
        if (m_inAggregate)
            parseFail(u"%1 dentro un'altra funzione di totale"_s.arg(name.left(40).toUpper()));
        advance(); // (
        std::vector<NodePtr> args;
        if (!isSymbol(")")) {
            m_inAggregate = true;
            // Reads a single argument; a separator after it is refused by expect. Without an
            // argument only the count is accepted.
            args.push_back(parseOr());
            m_inAggregate = false;
        }
        expect(")");
        if (args.empty() && kind != AggregateKind::Count)
            parseFail(u"la funzione %1 vuole 1 argomento"_s.arg(name.left(40).toUpper()));
        auto node = make(Op::Aggregate, std::move(args));
        node->aggregate = kind;
        // The list keeps a plain pointer into the tree. It stays valid when the unique_ptr moves
        // into a parent node or the Expression itself is moved, since the node does not change
        // address. As aggregates cannot nest, this order is the order of appearance.
        m_target.m_aggregates.push_back(node.get());
        return node;
    }

    // A name without a point is a constant or a variable; one with a point is a field of a data
    // source.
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
                {"PAGINA", Var::Page},      {"PAGE", Var::Page},
                {"PAGINE", Var::PageCount}, {"TOTALEPAGINE", Var::PageCount},
                {"PAGES", Var::PageCount},  {"OGGI", Var::Today},
                {"TODAY", Var::Today},      {"ORA", Var::Now},
                {"NOW", Var::Now},          {"RIGA", Var::Record},
                {"RECORD", Var::Record}};
            for (const auto &[text, var] : variables) {
                if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) {
                    auto node = make(Op::Variable);
                    node->var = var;
                    // Set as soon as the name is met, so an expression counts as using the page
                    // count even when PAGINE stands in a branch of SE that is not taken.
                    if (var == Var::PageCount)
                        m_target.m_usesPageCount = true;
                    return node;
                }
            }
            parseFail(u"nome sconosciuto «%1»"_s.arg(name.left(40)));
        }
        // The last point separates the field: "frm_main.Anagrafica.Cognome_Nome" gives the source
        // "frm_main.Anagrafica" and the field "Cognome_Nome".
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString sourceName = name.left(dot);
        const QString fieldName = name.mid(dot + 1);
        auto node = make(Op::Field);
        DataSource *source = m_resolver.registry ? m_resolver.registry->find(sourceName) : nullptr;
        if (!source) {
            for (const QString &m : m_resolver.missing) {
                // Compares full names or just their last parts, so a missing "frm_main.Anagrafica"
                // also covers "Anagrafica.Citta". With no point lastIndexOf gives -1, and mid(0)
                // is the whole name.
                const QString component = m.mid(m.lastIndexOf(u'.') + 1);
                if (m.compare(sourceName, Qt::CaseInsensitive) == 0
                    || component.compare(sourceName.mid(sourceName.lastIndexOf(u'.') + 1),
                                         Qt::CaseInsensitive)
                           == 0) {
                    // The field name goes unchecked, as there is no source to ask, and the node is
                    // not added to m_fields.
                    node->missing = true;
                    return node;
                }
            }
            parseFail(u"sorgente dati sconosciuta «%1»"_s.arg(sourceName.left(60)));
        }
        const QStringList fields = source->fieldNames();
        for (const QString &f : fields) {
            if (f.compare(fieldName, Qt::CaseInsensitive) == 0) {
                // Keeps the source's own spelling in place of the one typed. A field named twice
                // is listed twice in m_fields.
                node->field = FieldRef{source, f};
                m_target.m_fields.push_back(node->field);
                return node;
            }
        }
        parseFail(u"campo sconosciuto «%1»"_s.arg(name.left(80)));
    }

    // References, so the source text, the resolver and the target must outlive the parser.
    const QString &m_src;
    const Resolver &m_resolver;
    Expression &m_target;
    qsizetype m_pos = 0;
    Token m_tok;
    int m_depth = 0;
    // Unlike m_depth, it only grows: it counts the nodes of the whole expression.
    int m_nodes = 0;
    bool m_inAggregate = false;
};

Expression Expression::compile(const QString &source, const Resolver &resolver)
{
    Expression e;
    if (source.trimmed().isEmpty())
        return e;
    const auto invalid = [&](const QString &cause) {
        // A long source is cut to 77 characters plus the dots, 80 in all.
        return core::Error(core::ErrorCode::InvalidValue,
                           u"   Espressione non valida «%1»: %2.   "_s.arg(
                               source.size() > 80 ? source.left(77) + u"..."_s : source, cause));
    };
    if (source.size() > limits::kMaxExpressionChars)
        throw invalid(u"troppo lunga"_s);
    try {
        Parser parser(source, resolver, e);
        // The aggregate pointers already lead into this tree, so it has to be stored in the same
        // expression they were collected in.
        e.m_root = parser.parseAll();
    } catch (const ParseFailure &f) {
        throw invalid(f.cause);
    }
    return e;
}

// Splits the text into literal and expression segments, in order: "Pagina [PAGINA] di [PAGINE]"
// gives four. Quotes and "]" outside brackets are plain text. One faulty expression makes the
// whole text fail.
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
        // Null while outside quotes; otherwise the quote that will close the text, so that a "]"
        // inside it is not counted. A doubled quote closes and at once reopens, which agrees with
        // how the parser reads it.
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
        // Here j is one past the closing bracket. For "[PAGINA]" with i = 7, j is 15 and the inner
        // text is the 15 - 7 - 2 = 6 characters from 8.
        const QString inner = text.mid(i + 1, j - i - 2);
        // An empty "[]" gives an empty expression, not an error. Copies of a template share the
        // Expression through the shared_ptr.
        t.m_segments.push_back(
            {{}, std::make_shared<Expression>(Expression::compile(inner, resolver))});
        i = j;
    }
    if (!literal.isEmpty())
        t.m_segments.push_back({literal, nullptr});
    return t;
}

} // namespace report
