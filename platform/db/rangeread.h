#pragma once

// A table of the archive file read whole on several connections side by side: each connection
// reads one range of row ids into rows and arenas of its own on a thread of its own, and the
// ranges are joined in the order of row ids, as one connection reads them, before anyone sees
// the rows. Internal to platform/db.

#include "platform/db/field.h"
#include "platform/db/row.h"

#include <QString>

#include <atomic>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The stored fields of the statement's current row, as the encoder takes them: column[i] is
// the statement's column of field i, or negative for a field not read.
void takeColumns(sqlite3_stmt *s, const std::vector<int> &column, RowEncoder::Value *values);

struct CloseConnection
{
    void operator()(sqlite3 *h) const;
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

class RangeRead
{
public:
    struct Plan
    {
        QString select; // "SELECT rowid, ... FROM table", the row id first
        QString table;  // the quoted name
        FieldDefs fields;
        std::vector<int> column; // per field, its result column, or -1 for a field left null
        quint32 calcCount = 0;
        // Estimates for the whole table: the arenas' bytes and the rows.
        size_t textBytes = 0;
        size_t metaBytes = 0;
        size_t rows = 0;
    };

    // Starts the read, a range for each connection. The first connection begins its read here,
    // before the others: while it holds its lock no writer can commit, so every connection
    // reads the same state of the file. Throws core::Error when that first read fails.
    RangeRead(std::vector<Connection> connections, Plan plan);
    // Stops a read still going and waits for its threads.
    ~RangeRead();
    Q_DISABLE_COPY_MOVE(RangeRead)

    // Waits up to budgetNs (std::numeric_limits<qint64>::max(): as long as it takes); true when
    // every range has been read or one failed.
    bool wait(qint64 budgetNs);
    size_t rowsRead() const { return m_rowsRead.load(std::memory_order_relaxed); }
    // After wait() said true: every row, in the order of row ids, into rows and arenas that
    // were empty. Throws the first failure of any range instead, and leaves them empty.
    void take(std::vector<Row> &rows, Arena &text, Arena &meta);

private:
    struct Part
    {
        Connection connection;
        qint64 from = 0, to = 0; // row ids, both included
        bool empty = false;
        // The first range's rows become the table's, in a vector with room for all of them;
        // the others' are moved after them and freed as they go.
        std::vector<Row> rows;
        std::deque<Row> more;
        Arena text, meta;
        std::future<void> done;
        bool joined = false;
    };
    void readPart(Part &part);
    void stopAll();

    Plan m_plan;
    std::vector<Part> m_parts;
    std::atomic<size_t> m_rowsRead{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_failure; // written once, by the part that failed first
};

} // namespace db
