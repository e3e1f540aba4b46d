#include "platform/db/rangeread.h"

#include "platform/db/sqlite.h"

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace db {

void CloseConnection::operator()(sqlite3 *h) const
{
    sqlite3_close_v2(h);
}

RangeRead::RangeRead(std::vector<Connection> connections, Plan plan) : m_plan(std::move(plan))
{
    const size_t n = connections.size();
    m_parts.resize(n);
    for (size_t k = 0; k < n; ++k)
        m_parts[k].connection = std::move(connections[k]);
    // The first connection's transaction lasts until it is closed: its shared lock keeps every
    // writer out until the last range is read.
    sqlite3 *first = m_parts[0].connection.get();
    exec(first, u"BEGIN"_s);
    qint64 low = 0, high = -1;
    {
        // Apart, each is a single step down the tree; together they would scan it.
        Statement bounds(
            first,
            u"SELECT (SELECT min(rowid) FROM %1), (SELECT max(rowid) FROM %1)"_s.arg(m_plan.table));
        if (bounds.step() && sqlite3_column_type(bounds.get(), 0) != SQLITE_NULL) {
            low = sqlite3_column_int64(bounds.get(), 0);
            high = sqlite3_column_int64(bounds.get(), 1);
        }
    }
    // Ranges of equal width from the lowest to the highest row id, counted in unsigned
    // arithmetic, which holds any span of 64-bit row ids; the first range is open below, the
    // last one that holds row ids open above. An empty table is the first range's alone.
    constexpr qint64 Lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 Highest = std::numeric_limits<qint64>::max();
    const bool none = high < low;
    const quint64 span = none ? 0 : quint64(high) - quint64(low);
    const quint64 step = span / n + 1;
    for (size_t k = 0; k < n; ++k) {
        Part &p = m_parts[k];
        const quint64 start = step * k;
        p.empty = k > 0 && (none || start > span);
        const bool last = k + 1 == n || none || step * (k + 1) > span;
        p.from = k == 0 ? Lowest : qint64(quint64(low) + start);
        p.to = last ? Highest : qint64(quint64(low) + step * (k + 1) - 1);
    }
    // No more rows than row ids between the lowest and the highest.
    const size_t rows = none ? 0 : size_t(std::min<quint64>(m_plan.rows, span + 1));
    for (size_t k = 0; k < n; ++k) {
        Part &p = m_parts[k];
        if (p.empty)
            continue;
        // Room for every row, untouched until used.
        if (k == 0)
            p.rows.reserve(rows);
        p.text.reserve(m_plan.textBytes / n + m_plan.textBytes / 8);
        p.meta.reserve(m_plan.metaBytes / n + m_plan.metaBytes / 8);
    }
    for (Part &p : m_parts)
        if (!p.empty)
            p.done = std::async(std::launch::async, [this, &p] { readPart(p); });
}

RangeRead::~RangeRead()
{
    stopAll();
    for (Part &p : m_parts)
        if (p.done.valid())
            p.done.wait();
}

void takeColumns(sqlite3_stmt *s, const std::vector<int> &column, RowEncoder::Value *values)
{
    for (size_t i = 0; i < column.size(); ++i) {
        const int col = column[i];
        if (col < 0)
            continue;
        // NULL gives a null pointer; an empty text a valid one.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
        values[i] = {text, text ? sqlite3_column_bytes(s, col) : 0, text == nullptr};
    }
}

void RangeRead::stopAll()
{
    m_stop.store(true);
    // Safe from another thread while the connection is open; the connections close only after
    // every thread is done.
    for (Part &p : m_parts)
        if (!p.empty)
            sqlite3_interrupt(p.connection.get());
}

void RangeRead::readPart(Part &part)
{
    try {
        sqlite3 *h = part.connection.get();
        Statement st(h, u"%1 WHERE rowid BETWEEN ? AND ? ORDER BY rowid"_s.arg(m_plan.select));
        st.bindInt(1, part.from);
        st.bindInt(2, part.to);
        sqlite3_stmt *s = st.get();
        RowEncoder encoder(m_plan.fields);
        const bool first = &part == &m_parts[0];
        const std::vector<int> &column = m_plan.column;
        std::vector<RowEncoder::Value> values(column.size());
        for (size_t count = 1;; ++count) {
            if ((count & 1023) == 0) {
                m_rowsRead.fetch_add(1024, std::memory_order_relaxed);
                if (m_stop.load(std::memory_order_relaxed))
                    return;
            }
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                break;
            // A second step would run the statement again from its start.
            if (rc != SQLITE_ROW)
                throwEngineError(h, rc);
            takeColumns(s, column, values.data());
            const size_t index = first ? part.rows.size() : part.more.size();
            Row row = encoder.encode(values.data(), part.text, part.meta, quint32(index));
            row.rowid = sqlite3_column_int64(s, 0);
            row.setCalcCount(m_plan.calcCount);
            if (first)
                part.rows.push_back(std::move(row));
            else
                part.more.push_back(std::move(row));
        }
    } catch (...) {
        // The first failure is the one told; the others stop, and their interruption is not.
        if (!m_failed.exchange(true)) {
            m_failure = std::current_exception();
            stopAll();
        }
    }
}

bool RangeRead::wait(qint64 budgetNs)
{
    const bool unbounded = budgetNs == std::numeric_limits<qint64>::max();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(unbounded ? 0 : budgetNs);
    for (Part &p : m_parts) {
        if (p.joined || !p.done.valid())
            continue;
        if (unbounded)
            p.done.wait();
        else if (p.done.wait_until(deadline) != std::future_status::ready)
            return m_failed.load();
        p.joined = true;
    }
    return true;
}

void RangeRead::take(std::vector<Row> &rows, Arena &text, Arena &meta)
{
    // Every thread is done before anything is read of what they wrote.
    for (Part &p : m_parts)
        if (p.done.valid())
            p.done.wait();
    if (m_failed.load())
        std::rethrow_exception(m_failure);
    size_t total = 0;
    for (const Part &p : m_parts)
        total += p.rows.size() + p.more.size();
    rows = std::move(m_parts[0].rows);
    rows.reserve(total);
    text = std::move(m_parts[0].text);
    meta = std::move(m_parts[0].meta);
    for (size_t k = 1; k < m_parts.size(); ++k) {
        Part &p = m_parts[k];
        for (; !p.more.empty(); p.more.pop_front()) {
            p.more.front().renumber(quint32(rows.size()));
            rows.push_back(std::move(p.more.front()));
        }
        text.adopt(std::move(p.text));
        meta.adopt(std::move(p.meta));
    }
}

} // namespace db
