#pragma once

#include "platform/report/expression.h"

#include <QVariant>

#include <memory>
#include <vector>

// The tree a compiled expression holds: built by the parser, walked by the evaluation. Not
// part of the report's interface.
namespace report {

struct Expression::Node
{
    enum class Op {
        Literal,
        Field,
        Variable,
        Neg,
        Not,
        And,
        Or,
        Add,
        Concat,
        Sub,
        Mul,
        Div,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge,
        If,
        FormatDate,
        Upper,
        Lower,
        Empty,
        Aggregate,
    };
    enum class Var { Page, PageCount, Today, Now, Record };

    Op op = Op::Literal;
    QVariant value; // literal
    Var var = Var::Page;
    FieldRef field;
    bool missing = false; // field of a source left out at load
    AggregateKind aggregate = AggregateKind::Count;
    int slot = -1; // aggregate: the accumulator it reads; -1 unbound
    std::vector<std::unique_ptr<Node>> args;

    // Throws core::Error for faults only the data can show.
    QVariant eval(const EvalContext &ctx) const;
    // The comparison operators: by number, by date, by truth, or else by text.
    bool compare(const QVariant &a, const QVariant &b) const;
    static int order(const QVariant &a, const QVariant &b);
};

} // namespace report
