// The archive file's store: the check of the archive's schema, the reading of the rows, and the
// statements that save and delete them. All of the table's SQL for the file is here.

#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/rangeread.h"
#include "platform/db/savepoint.h"
#include "platform/db/sortindex.h"
#include "platform/db/sqlite.h"
#include "platform/db/tablestore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;

namespace db {
namespace {

// What the read's arenas reserve: the archive's size bounds a table's text well, so one
// chunk holds all of it, and its untouched part costs nothing.
struct ArenaSizes
{
    size_t text;
    size_t meta;
};

ArenaSizes arenaSizes(sqlite3 *h)
{
    sqlite3_int64 pages = 0, pageSize = 0;
    Statement count(h, u"PRAGMA page_count"_s);
    if (count.step())
        pages = sqlite3_column_int64(count.get(), 0);
    Statement size(h, u"PRAGMA page_size"_s);
    if (size.step())
        pageSize = sqlite3_column_int64(size.get(), 0);
    const sqlite3_int64 bytes = pages * pageSize;
    return {size_t(std::clamp<sqlite3_int64>(bytes, 1 << 16, sqlite3_int64(1) << 34)),
            size_t(std::clamp<sqlite3_int64>(bytes / 4, 1 << 16, sqlite3_int64(1) << 32))};
}

// A table this small reads as fast on one connection as on several.
constexpr size_t ReadSideBySideFrom = 20000;
constexpr int MaxReadConnections = 4;
std::atomic<int> readConnectionsWanted{0};
std::atomic<int> readConnectionsUsed{0};

size_t readConnections(size_t rows)
{
    if (const int wanted = readConnectionsWanted.load(); wanted > 0)
        return size_t(wanted);
    if (rows < ReadSideBySideFrom)
        return 1;
    return size_t(std::clamp(QThread::idealThreadCount(), 1, MaxReadConnections));
}

} // namespace

void setReadConnections(int count)
{
    readConnectionsWanted.store(std::max(count, 0));
}

int lastReadConnections()
{
    return readConnectionsUsed.load();
}

std::optional<FieldKind> kindOfDeclared(const QString &declared)
{
    const QString t = declared.trimmed().toUpper();
    if (t.contains(u"LONGTEXT") || t.contains(u"MEMO") || t.contains(u"LONGCHAR")
        || t.contains(u"CLOB") || t == u"TEXT")
        return FieldKind::LongText;
    if (t.contains(u"CHAR") || t.startsWith(u"TEXT("))
        return FieldKind::Text;
    if (t.contains(u"INT") || t.contains(u"COUNTER"))
        return FieldKind::Integer;
    if (t.contains(u"DATE") || t.contains(u"TIME"))
        return FieldKind::DateTime;
    if (t.contains(u"BOOL") || t == u"BIT")
        return FieldKind::Boolean;
    return std::nullopt;
}

bool sameKind(FieldKind wanted, FieldKind found)
{
    if (wanted == FieldKind::AutoNumber)
        return found == FieldKind::Integer;
    return wanted == found;
}

// A whole table is read once from start to end: a page cache helps nothing there, and would
// only add to the peak of memory. The connection's own size comes back afterwards.
class SmallCacheDuringRead
{
public:
    explicit SmallCacheDuringRead(sqlite3 *h);
    ~SmallCacheDuringRead();
    Q_DISABLE_COPY_MOVE(SmallCacheDuringRead)

private:
    sqlite3 *m_h;
    qint64 m_size = -2000;
};

SmallCacheDuringRead::SmallCacheDuringRead(sqlite3 *h) : m_h(h)
{
    Statement st(h, u"PRAGMA cache_size"_s);
    if (st.step())
        m_size = sqlite3_column_int64(st.get(), 0);
    sqlite3_exec(h, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
}

SmallCacheDuringRead::~SmallCacheDuringRead()
{
    const QByteArray sql = "PRAGMA cache_size = " + QByteArray::number(m_size);
    sqlite3_exec(m_h, sql.constData(), nullptr, nullptr, nullptr);
}

class SqliteStore final : public TableStore
{
public:
    explicit SqliteStore(Table &table) : t(table) {}

    void checkSchema() const override;
    void readAll() override;
    bool canDeferRead() const override { return true; }
    void readFirst(const std::vector<int> &fields) override;
    bool readFirstOrdered(int field, size_t rows) override;
    bool readStep(qint64 budgetNs) override;
    void endRead() override;
    Row fetch(const Row &row) const override;
    Row writeEdit() override;
    void deleteRow(const Row &old) override;
    std::optional<Row> readRow(qint64 rowid) override;

private:
    sqlite3 *handle() const { return t.m_database->handle(); }
    QString selectList() const;
    std::vector<int> allColumns() const;
    // Steps st (row id first) into rows in the arenas; column[field] is the field's result
    // column, or -1 for a field left null.
    std::vector<Row> readRows(Statement &st, const std::vector<int> &column, bool incomplete);
    // The whole table's read begun on several connections; nullptr where it is read on the
    // table's own connection (a small table, an archive with no other connection to give).
    std::unique_ptr<RangeRead> startRangeRead();
    size_t rowCountHint() const;
    Row readOwned(Statement &st) const;
    void bindRow(Statement &st, int &index, const Row &row, bool includeAuto) const;
    QString unchangedCondition() const;
    void bindUnchanged(Statement &st, int &index, const Row &old) const;
    void reread(Row &row);
    void storeKeys(const Row &saved);

    Table &t;
    // The fields whose keys the archive stores (sortIndex), found at the schema's check.
    mutable std::vector<int> m_keyFields;
    // The deferred read's statement, and the one that reads single rows meanwhile.
    std::unique_ptr<SmallCacheDuringRead> m_restCache;
    std::unique_ptr<Statement> m_rest;
    std::unique_ptr<RangeRead> m_restRanges;
    mutable std::unique_ptr<Statement> m_fetch;
};

// Every stored field is a column of the table, of a kind that holds its values; other
// columns are left alone.
void SqliteStore::checkSchema() const
{
    sqlite3 *h = handle();
    QHash<QString, QString> declared;
    {
        Statement info(h, u"PRAGMA table_info(%1)"_s.arg(quoteIdentifier(t.m_tableName)));
        while (info.step()) {
            const auto name = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1)));
            const auto type = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2)));
            declared.insert(name.toLower(), type);
        }
    }
    if (declared.isEmpty())
        throw core::Error(core::ErrorCode::Schema,
                          u"   Nell'archivio manca la tabella %1.   "_s.arg(t.m_tableName));
    for (int i : t.m_stored) {
        const FieldDef &f = t.m_fields[i];
        const auto it = declared.constFind(f.name.toLower());
        if (it == declared.cend())
            throw core::Error(
                core::ErrorCode::Schema,
                u"   Nella tabella %1 manca il campo %2.   "_s.arg(t.m_tableName, f.name));
        const auto kind = kindOfDeclared(*it);
        if (!kind || !sameKind(f.kind, *kind))
            throw core::Error(core::ErrorCode::Schema,
                              u"   Il campo %2 della tabella %1 non è del tipo "
                              u"atteso.   "_s.arg(t.m_tableName, f.name));
    }
    m_keyFields.clear();
    for (int i : t.m_stored)
        if (sortIndex::exists(h, t.m_tableName, t.m_fields[i].name))
            m_keyFields.push_back(i);
}

QString SqliteStore::selectList() const
{
    QStringList cols{u"rowid"_s};
    for (int i : t.m_stored)
        cols << quoteIdentifier(t.m_fields[i].name);
    return cols.join(u", ");
}

std::vector<int> SqliteStore::allColumns() const
{
    const int n = t.fieldCount();
    std::vector<int> column(size_t(n), -1);
    int next = 0;
    for (int i = 0; i < n; ++i)
        if (!t.m_fields[i].calculated)
            column[size_t(i)] = ++next;
    return column;
}

void SqliteStore::readAll()
{
    sqlite3 *h = handle();
    // The old rows go first: the peak is one copy of the table, not two.
    t.m_rows.clear();
    t.m_rows.shrink_to_fit();
    t.m_textArena.clear();
    t.m_metaArena.clear();
    if (const std::unique_ptr<RangeRead> ranges = startRangeRead()) {
        const double hint = double(std::max<size_t>(rowCountHint(), 1));
        if (t.readProgress)
            t.readProgress(0.0);
        while (!ranges->wait(50'000'000))
            if (t.readProgress)
                t.readProgress(std::min(0.99, double(ranges->rowsRead()) / hint));
        ranges->take(t.m_rows, t.m_textArena, t.m_metaArena);
        return;
    }
    SmallCacheDuringRead smallCache(h);
    Statement st(
        h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(selectList(), quoteIdentifier(t.m_tableName)));
    const ArenaSizes sizes = arenaSizes(h);
    t.m_textArena.reserve(sizes.text);
    t.m_metaArena.reserve(sizes.meta);
    t.m_rows = readRows(st, allColumns(), false);
    sqlite3_db_release_memory(h);
}

std::unique_ptr<RangeRead> SqliteStore::startRangeRead()
{
    const size_t hint = rowCountHint();
    const size_t n = readConnections(hint);
    readConnectionsUsed.store(1);
    if (n < 2)
        return nullptr;
    std::vector<Connection> connections;
    for (size_t k = 0; k < n; ++k) {
        Connection c(t.m_database->openReader());
        if (!c)
            return nullptr;
        connections.push_back(std::move(c));
    }
    const ArenaSizes sizes = arenaSizes(handle());
    RangeRead::Plan plan;
    plan.select = u"SELECT %1 FROM %2"_s.arg(selectList(), quoteIdentifier(t.m_tableName));
    plan.table = quoteIdentifier(t.m_tableName);
    plan.fields = t.m_fields;
    plan.column = allColumns();
    plan.calcCount = quint32(t.m_calcCount);
    plan.textBytes = sizes.text;
    plan.metaBytes = sizes.meta;
    plan.rows = hint;
    auto ranges = std::make_unique<RangeRead>(std::move(connections), std::move(plan));
    readConnectionsUsed.store(int(n));
    return ranges;
}

void SqliteStore::readFirst(const std::vector<int> &fields)
{
    QStringList cols{u"rowid"_s};
    for (int f : fields)
        cols << quoteIdentifier(t.m_fields[f].name);
    sqlite3 *h = handle();
    SmallCacheDuringRead smallCache(h);
    Statement st(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(cols.join(u", "),
                                                              quoteIdentifier(t.m_tableName)));
    std::vector<int> column(size_t(t.fieldCount()), -1);
    for (size_t k = 0; k < fields.size(); ++k)
        column[size_t(fields[k])] = int(k) + 1;
    t.m_rows = readRows(st, column, true);
}

bool SqliteStore::readFirstOrdered(int field, size_t rows)
{
    if (std::find(m_keyFields.begin(), m_keyFields.end(), field) == m_keyFields.end())
        return false;
    sqlite3 *h = handle();
    const FieldDef &f = t.m_fields[field];
    const QString keys = quoteIdentifier(sortIndex::keyTable(t.m_tableName, f.name));
    const QString table = quoteIdentifier(t.m_tableName);
    // Stale keys are computed here, for the rows that other programs wrote since the last
    // upkeep; beyond a few the whole read is as quick.
    constexpr int MaxStale = 5000;
    {
        Statement count(h, u"SELECT count(*) FROM (SELECT 1 FROM %1 WHERE chiave IS NULL "
                           u"LIMIT %2)"_s.arg(keys)
                               .arg(MaxStale + 1));
        if (count.step() && sqlite3_column_int64(count.get(), 0) > MaxStale)
            return false;
    }
    struct Candidate
    {
        std::string key;
        qint64 rowid;
        bool operator<(const Candidate &o) const
        {
            const int c = key.compare(o.key);
            return c != 0 ? c < 0 : rowid < o.rowid;
        }
    };
    std::vector<Candidate> candidates;
    {
        Statement stale(h, u"SELECT t.rowid, t.%1 FROM %2 k JOIN %3 t ON t.rowid = k.id "
                           u"WHERE k.chiave IS NULL"_s.arg(quoteIdentifier(f.name), keys, table));
        while (stale.step()) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stale.get(), 1));
            candidates.push_back(
                {sortKey(f, QByteArrayView(text, text ? sqlite3_column_bytes(stale.get(), 1) : 0),
                         !text),
                 sqlite3_column_int64(stale.get(), 0)});
        }
        Statement first(h, u"SELECT id, chiave FROM %1 WHERE chiave IS NOT NULL "
                           u"ORDER BY chiave, id LIMIT ?"_s.arg(keys));
        first.bindInt(1, qint64(rows));
        while (first.step()) {
            const auto *key = static_cast<const char *>(sqlite3_column_blob(first.get(), 1));
            candidates.push_back({std::string(key, size_t(sqlite3_column_bytes(first.get(), 1))),
                                  sqlite3_column_int64(first.get(), 0)});
        }
    }
    std::sort(candidates.begin(), candidates.end());
    if (candidates.size() > rows)
        candidates.resize(rows);
    t.m_rows.clear();
    t.m_rows.shrink_to_fit();
    t.m_textArena.clear();
    t.m_metaArena.clear();
    t.m_textArena.reserve(size_t(1) << 16);
    t.m_metaArena.reserve(size_t(1) << 16);
    Statement one(h, u"SELECT %1 FROM %2 WHERE rowid = ?"_s.arg(selectList(), table));
    const std::vector<int> column = allColumns();
    std::vector<RowEncoder::Value> values(column.size());
    for (const Candidate &c : candidates) {
        one.reset();
        one.bindInt(1, c.rowid);
        // A key left by a row that is gone (written without the triggers) has nothing to show.
        if (!one.step())
            continue;
        takeColumns(one.get(), column, values.data());
        Row row = t.m_encoder->encode(values.data(), t.m_textArena, t.m_metaArena,
                                      quint32(t.m_rows.size()));
        row.rowid = c.rowid;
        row.setCalcCount(quint32(t.m_calcCount));
        t.m_rows.push_back(std::move(row));
    }
    return true;
}

std::vector<Row> SqliteStore::readRows(Statement &st, const std::vector<int> &column,
                                       bool incomplete)
{
    sqlite3_stmt *s = st.get();
    std::vector<RowEncoder::Value> values(column.size());
    std::vector<Row> rows;
    const size_t hint = rowCountHint();
    rows.reserve(hint);
    if (t.readProgress)
        t.readProgress(0.0);
    for (;;) {
        if (t.readProgress && (rows.size() & 8191) == 8191)
            t.readProgress(std::min(0.99, double(rows.size()) / double(std::max<size_t>(hint, 1))));
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        // A second step would run the statement again from its start.
        if (rc != SQLITE_ROW)
            throwEngineError(sqlite3_db_handle(s), rc);
        takeColumns(s, column, values.data());
        Row row =
            t.m_encoder->encode(values.data(), t.m_textArena, t.m_metaArena, quint32(rows.size()));
        row.rowid = sqlite3_column_int64(s, 0);
        row.setCalcCount(quint32(t.m_calcCount));
        row.incomplete = incomplete;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The largest row id: the number of rows unless many were deleted, and cheap to ask. Row ids
// set far apart by another program are bounded by the rows that the file's pages can hold.
size_t SqliteStore::rowCountHint() const
{
    Statement st(handle(), u"SELECT max(rowid) FROM %1"_s.arg(quoteIdentifier(t.m_tableName)));
    if (!st.step())
        return 0;
    const qint64 highest = std::clamp<qint64>(sqlite3_column_int64(st.get(), 0), 0, 1 << 24);
    // A cell holds at least its pointer, its size, its row id, its header's size and a byte
    // for each column.
    const size_t smallestRow = 5 + t.m_stored.size();
    return std::min(size_t(highest), arenaSizes(handle()).text / smallestRow);
}

void SqliteStore::endRead()
{
    const bool reading = m_rest != nullptr;
    m_restRanges.reset();
    m_rest.reset();
    m_restCache.reset();
    m_fetch.reset();
    if (reading)
        sqlite3_db_release_memory(handle());
}

bool SqliteStore::readStep(qint64 budgetNs)
{
    sqlite3 *h = handle();
    if (m_restRanges) {
        if (!m_restRanges->wait(budgetNs))
            return false;
        const std::unique_ptr<RangeRead> ranges = std::move(m_restRanges);
        ranges->take(t.m_restRows, t.m_restText, t.m_restMeta);
        return true;
    }
    if (!m_rest) {
        t.m_restRows.clear();
        t.m_restText.clear();
        t.m_restMeta.clear();
        // Read side by side on threads of their own, while the window goes on; the first call
        // only starts them, so that it holds up nothing.
        if ((m_restRanges = startRangeRead()))
            return budgetNs == std::numeric_limits<qint64>::max() && readStep(budgetNs);
        const ArenaSizes sizes = arenaSizes(h);
        t.m_restText.reserve(sizes.text);
        t.m_restMeta.reserve(sizes.meta);
        t.m_restRows.reserve(std::max(t.m_rows.size(), rowCountHint()));
        if (!m_restCache)
            m_restCache = std::make_unique<SmallCacheDuringRead>(h);
        m_rest = std::make_unique<Statement>(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(
                                                    selectList(), quoteIdentifier(t.m_tableName)));
    }
    const std::vector<int> column = allColumns();
    std::vector<RowEncoder::Value> values(column.size());
    QElapsedTimer clock;
    clock.start();
    sqlite3_stmt *s = m_rest->get();
    for (int count = 0;; ++count) {
        if ((count & 255) == 255 && clock.nsecsElapsed() > budgetNs)
            return false;
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            return true;
        // A second step would run the statement again from its start.
        if (rc != SQLITE_ROW)
            throwEngineError(h, rc);
        takeColumns(s, column, values.data());
        Row row = t.m_encoder->encode(values.data(), t.m_restText, t.m_restMeta,
                                      quint32(t.m_restRows.size()));
        row.rowid = sqlite3_column_int64(s, 0);
        row.setCalcCount(quint32(t.m_calcCount));
        t.m_restRows.push_back(std::move(row));
    }
}

// The stored fields of the statement's current row (row id first), as a row of its own.
Row SqliteStore::readOwned(Statement &st) const
{
    std::vector<RowEncoder::Value> values(static_cast<size_t>(t.fieldCount()));
    int next = 0;
    for (int i = 0; i < t.fieldCount(); ++i) {
        if (t.m_fields[i].calculated)
            continue;
        const int col = ++next;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), col));
        values[size_t(i)] = {text, text ? sqlite3_column_bytes(st.get(), col) : 0, text == nullptr};
    }
    return t.m_encoder->encodeOwned(values.data());
}

Row SqliteStore::fetch(const Row &row) const
{
    if (!m_fetch)
        m_fetch = std::make_unique<Statement>(
            handle(), u"SELECT %1 FROM %2 WHERE rowid = ?"_s.arg(selectList(),
                                                                 quoteIdentifier(t.m_tableName)));
    Statement &st = *m_fetch;
    st.reset();
    st.bindInt(1, row.rowid);
    Row full;
    if (st.step()) {
        full = readOwned(st);
    } else {
        const std::vector<RowEncoder::Value> nulls(static_cast<size_t>(t.fieldCount()));
        full = t.m_encoder->encodeOwned(nulls.data());
    }
    st.reset();
    return full;
}

std::optional<Row> SqliteStore::readRow(qint64 rowid)
{
    Statement st(handle(), u"SELECT %1 FROM %2 WHERE rowid = ?"_s.arg(
                               selectList(), quoteIdentifier(t.m_tableName)));
    st.bindInt(1, rowid);
    if (!st.step())
        return std::nullopt;
    Row row = readOwned(st);
    row.rowid = rowid;
    return row;
}

void SqliteStore::bindRow(Statement &st, int &index, const Row &row, bool includeAuto) const
{
    for (int i : t.m_stored) {
        if (!includeAuto && t.m_fields[i].kind == FieldKind::AutoNumber)
            continue;
        if (row.isNull(i)) {
            st.bindNull(index++);
        } else if ((t.m_fields[i].kind == FieldKind::Integer
                    || t.m_fields[i].kind == FieldKind::AutoNumber)
                   && isWholeNumber(row.bytes(i))) {
            st.bindInt(index++, parseInt(row.bytes(i)));
        } else {
            // Anything else goes back as it was read: a foreign archive's odd value is not
            // rewritten by an edit of another field.
            st.bindText(index++, row.bytes(i).toByteArray());
        }
    }
}

// Optimistic locking: the row is written only if it still holds what was read.
QString SqliteStore::unchangedCondition() const
{
    QStringList checks{u"rowid = ?"_s};
    for (int i : t.m_stored)
        checks << u"CAST(%1 AS TEXT) IS ?"_s.arg(quoteIdentifier(t.m_fields[i].name));
    return checks.join(u" AND ");
}

void SqliteStore::bindUnchanged(Statement &st, int &index, const Row &old) const
{
    st.bindInt(index++, old.rowid);
    for (int i : t.m_stored) {
        if (old.isNull(i))
            st.bindNull(index++);
        else
            st.bindText(index++, old.bytes(i).toByteArray());
    }
}

void SqliteStore::storeKeys(const Row &saved)
{
    for (int i : m_keyFields) {
        const bool null = saved.isNull(i);
        sortIndex::storeKey(handle(), t.m_tableName, t.m_fields[i], saved.rowid,
                            null ? QByteArrayView() : saved.bytes(i), null);
    }
}

void SqliteStore::reread(Row &row)
{
    std::optional<Row> fresh = readRow(row.rowid);
    if (!fresh)
        throwConflict(t, row);
    fresh->takePlaceOf(row);
    row = std::move(*fresh);
}

// The edit buffer written to the archive, as a change of the current row or as a new row,
// and read back: the row as saved.
Row SqliteStore::writeEdit()
{
    sqlite3 *h = handle();
    // The write and the reading back are one unit: a failure between them must not leave a
    // saved row that the table still shows as pending, or a second save would add it twice.
    Savepoint transaction(*t.m_database, "quirella_post");
    Row saved = t.m_edit;
    if (t.m_state == TableState::Edit) {
        const Row &old = t.m_rows[size_t(t.m_view[size_t(t.m_cur)])];
        QStringList sets;
        for (int i : t.m_stored) {
            if (t.m_fields[i].kind == FieldKind::AutoNumber)
                continue;
            sets << quoteIdentifier(t.m_fields[i].name) + u" = ?"_s;
        }
        Statement st(h, u"UPDATE %1 SET %2 WHERE %3"_s.arg(quoteIdentifier(t.m_tableName),
                                                           sets.join(u", "), unchangedCondition()));
        int index = 1;
        bindRow(st, index, t.m_edit, false);
        bindUnchanged(st, index, old);
        st.step();
        if (sqlite3_changes(h) == 0)
            throwConflict(t, old);
        reread(saved);
        saved.version = old.version + 1;
        storeKeys(saved);
    } else {
        QStringList cols, marks;
        for (int i : t.m_stored) {
            if (t.m_fields[i].kind == FieldKind::AutoNumber)
                continue;
            cols << quoteIdentifier(t.m_fields[i].name);
            marks << u"?"_s;
        }
        Statement st(h, u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
                            quoteIdentifier(t.m_tableName), cols.join(u", "), marks.join(u", ")));
        int index = 1;
        bindRow(st, index, t.m_edit, false);
        st.step();
        saved.rowid = sqlite3_last_insert_rowid(h);
        saved.index = quint32(t.m_rows.size());
        reread(saved);
        storeKeys(saved);
    }
    transaction.commit();
    return saved;
}

// Deletes the row from the archive if it still holds what was read.
void SqliteStore::deleteRow(const Row &old)
{
    t.m_database->beforeWrite();
    sqlite3 *h = handle();
    Statement st(
        h, u"DELETE FROM %1 WHERE %2"_s.arg(quoteIdentifier(t.m_tableName), unchangedCondition()));
    int index = 1;
    bindUnchanged(st, index, old);
    st.step();
    if (sqlite3_changes(h) == 0)
        throwConflict(t, old);
}

void throwConflict(const Table &table, const Row &row)
{
    const int title = table.titleField();
    const QString name =
        title >= 0 && row.fieldCount() != 0 ? table.displayText(row, title).trimmed() : QString();
    if (name.isEmpty())
        throw core::Error(
            core::ErrorCode::Conflict,
            u"   Questa scheda è stata modificata o cancellata da un altro utente dopo che è "
            u"stata letta. Le modifiche non sono state salvate: annullarle e rileggere i dati "
            u"con Aggiorna.   "_s);
    throw core::Error(core::ErrorCode::Conflict,
                      u"   La scheda «%1» è stata modificata o cancellata da un altro utente dopo "
                      u"che è stata letta. Le modifiche non sono state salvate: annullarle e "
                      u"rileggere i dati con Aggiorna.   "_s.arg(name));
}

std::unique_ptr<TableStore> makeSqliteStore(Table &table)
{
    return std::make_unique<SqliteStore>(table);
}

} // namespace db
