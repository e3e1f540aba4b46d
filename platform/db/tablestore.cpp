// The table's store: the check of the archive's schema, the reading of the rows, and the
// statements that save and delete them. All of the table's SQL is here.

#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"
#include "platform/db/tablestore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace db {
namespace {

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

} // namespace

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

// Every stored field is a column of the table, of a kind that holds its values; other
// columns are left alone.
void Table::checkSchema() const
{
    sqlite3 *h = m_database->handle();
    QHash<QString, QString> declared;
    {
        Statement info(h, u"PRAGMA table_info(%1)"_s.arg(quoteIdentifier(m_tableName)));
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
                          u"   Nell'archivio manca la tabella %1.   "_s.arg(m_tableName));
    for (int i : m_stored) {
        const FieldDef &f = m_fields[i];
        const auto it = declared.constFind(f.name.toLower());
        if (it == declared.cend())
            throw core::Error(
                core::ErrorCode::Schema,
                u"   Nella tabella %1 manca il campo %2.   "_s.arg(m_tableName, f.name));
        const auto kind = kindOfDeclared(*it);
        if (!kind || !sameKind(f.kind, *kind))
            throw core::Error(core::ErrorCode::Schema,
                              u"   Il campo %2 della tabella %1 non è del tipo "
                              u"atteso.   "_s.arg(m_tableName, f.name));
    }
}

QString Table::selectList() const
{
    QStringList cols{u"rowid"_s};
    for (int i : m_stored)
        cols << quoteIdentifier(m_fields[i].name);
    return cols.join(u", ");
}

void Table::readAll()
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    dropSortCaches();
    sqlite3 *h = m_database->handle();
    SmallCacheDuringRead smallCache(h);
    Statement st(
        h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(selectList(), quoteIdentifier(m_tableName)));
    // The old rows go first: the peak is one copy of the table, not two.
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_textArena.clear();
    m_metaArena.clear();
    const ArenaSizes sizes = arenaSizes(h);
    m_textArena.reserve(sizes.text);
    m_metaArena.reserve(sizes.meta);
    const int n = fieldCount();
    std::vector<int> column(size_t(n), -1);
    {
        int next = 0;
        for (int i = 0; i < n; ++i)
            if (!m_fields[i].calculated)
                column[size_t(i)] = ++next;
    }
    m_rows = readRows(st, column, false);
    ++m_generation;
    sqlite3_db_release_memory(h);
}

void Table::readFirst(const std::vector<SortKey> &keys)
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    dropSortCaches();
    abandonRead();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_textArena.clear();
    m_metaArena.clear();
    // Only the row ids and the fields of the sort: enough for the order and the count.
    std::vector<int> fields;
    for (const SortKey &k : keys)
        if (!m_fields[k.field].calculated
            && std::find(fields.begin(), fields.end(), k.field) == fields.end())
            fields.push_back(k.field);
    QStringList cols{u"rowid"_s};
    for (int f : fields)
        cols << quoteIdentifier(m_fields[f].name);
    sqlite3 *h = m_database->handle();
    SmallCacheDuringRead smallCache(h);
    Statement st(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(cols.join(u", "),
                                                              quoteIdentifier(m_tableName)));
    std::vector<int> column(size_t(fieldCount()), -1);
    for (size_t k = 0; k < fields.size(); ++k)
        column[size_t(fields[k])] = int(k) + 1;
    m_rows = readRows(st, column, true);
    m_partial = true;
    ++m_generation;
}

std::vector<Row> Table::readRows(Statement &st, const std::vector<int> &column, bool incomplete)
{
    sqlite3_stmt *s = st.get();
    const size_t n = column.size();
    std::vector<RowEncoder::Value> values(n);
    std::vector<Row> rows;
    const size_t hint = rowCountHint();
    rows.reserve(hint);
    if (readProgress)
        readProgress(0.0);
    for (;;) {
        if (readProgress && (rows.size() & 8191) == 8191)
            readProgress(std::min(0.99, double(rows.size()) / double(std::max<size_t>(hint, 1))));
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            st.step(); // raises the engine's error
        for (size_t i = 0; i < n; ++i) {
            const int col = column[i];
            if (col < 0)
                continue;
            // NULL gives a null pointer; an empty text a valid one.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
            values[i] = {text, text ? sqlite3_column_bytes(s, col) : 0, text == nullptr};
        }
        Row row = m_encoder->encode(values.data(), m_textArena, m_metaArena, quint32(rows.size()));
        row.rowid = sqlite3_column_int64(s, 0);
        row.calcCount = quint32(m_calcCount);
        row.incomplete = incomplete;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The largest row id: the number of rows unless many were deleted, and cheap to ask.
size_t Table::rowCountHint() const
{
    Statement st(m_database->handle(),
                 u"SELECT max(rowid) FROM %1"_s.arg(quoteIdentifier(m_tableName)));
    if (!st.step())
        return 0;
    return size_t(std::clamp<qint64>(sqlite3_column_int64(st.get(), 0), 0, 1 << 24));
}

void Table::abandonRead()
{
    m_rest.reset();
    m_restCache.reset();
    m_fetch.reset();
    m_restRows.clear();
    m_restRows.shrink_to_fit();
    m_restText.clear();
    m_restMeta.clear();
    m_partial = false;
}

// Reads on for about budgetNs; true when every row has been read.
bool Table::readStep(qint64 budgetNs)
{
    sqlite3 *h = m_database->handle();
    if (!m_rest) {
        m_restRows.clear();
        m_restText.clear();
        m_restMeta.clear();
        const ArenaSizes sizes = arenaSizes(h);
        m_restText.reserve(sizes.text);
        m_restMeta.reserve(sizes.meta);
        m_restRows.reserve(m_rows.size());
        if (!m_restCache)
            m_restCache = std::make_unique<SmallCacheDuringRead>(h);
        m_rest = std::make_unique<Statement>(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(
                                                    selectList(), quoteIdentifier(m_tableName)));
    }
    const int n = fieldCount();
    std::vector<RowEncoder::Value> values(static_cast<size_t>(n));
    std::vector<int> column(static_cast<size_t>(n), -1);
    {
        int next = 0;
        for (int i = 0; i < n; ++i)
            if (!m_fields[i].calculated)
                column[size_t(i)] = ++next;
    }
    QElapsedTimer clock;
    clock.start();
    sqlite3_stmt *s = m_rest->get();
    for (int count = 0;; ++count) {
        if ((count & 255) == 255 && clock.nsecsElapsed() > budgetNs)
            return false;
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW) {
            m_rest->step(); // raises the engine's error
            return true;
        }
        for (int i = 0; i < n; ++i) {
            const int col = column[size_t(i)];
            if (col < 0)
                continue;
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
            values[size_t(i)] = {text, text ? sqlite3_column_bytes(s, col) : 0, text == nullptr};
        }
        Row row =
            m_encoder->encode(values.data(), m_restText, m_restMeta, quint32(m_restRows.size()));
        row.rowid = sqlite3_column_int64(s, 0);
        row.calcCount = quint32(m_calcCount);
        m_restRows.push_back(std::move(row));
    }
}

void Table::finishRead()
{
    m_rest.reset();
    m_restCache.reset();
    sqlite3_db_release_memory(m_database->handle());
    // The first read's keys go before the new ones are built.
    dropSortCaches();
    m_fetch.reset();
    std::vector<qint64> before;
    before.reserve(m_view.size());
    for (int i : m_view)
        before.push_back(i >= 0 ? m_rows[size_t(i)].rowid : -1);
    const qint64 keep = m_cur >= 0 ? m_rows[size_t(m_view[size_t(m_cur)])].rowid : -1;
    const bool bof = m_bof, eof = m_eof;
    m_rows = std::move(m_restRows);
    m_restRows = {};
    m_textArena = std::move(m_restText);
    m_metaArena = std::move(m_restMeta);
    m_restText = Arena();
    m_restMeta = Arena();
    m_partial = false;
    ++m_generation;
    dropSortCaches();
    sortRows(parseSort());
    rebuildView(keep);
    bool same = m_view.size() == before.size();
    for (size_t i = 0; same && i < before.size(); ++i)
        same = m_rows[size_t(m_view[i])].rowid == before[i];
    if (same) {
        m_bof = bof;
        m_eof = eof;
    } else {
        // Another program changed the cards between the first read and this one.
        emit viewReset();
        emit currentChanged();
    }
    emit readCompleted();
}

void Table::readRestLater()
{
    if (m_stepScheduled)
        return;
    m_stepScheduled = true;
    // Short steps, so that the window stays responsive while the rest is read.
    QTimer::singleShot(0, this, [this] {
        m_stepScheduled = false;
        if (!m_partial)
            return;
        try {
            if (readStep(8'000'000))
                finishRead();
            else
                readRestLater();
        } catch (...) {
            // Read again, and the failure reported, when the whole table is needed.
            m_rest.reset();
        }
    });
}

void Table::completeRead()
{
    if (!m_partial)
        return;
    emit waitStarted();
    try {
        while (!readStep(std::numeric_limits<qint64>::max())) {
        }
        finishRead();
    } catch (...) {
        m_rest.reset();
        emit waitFinished();
        throw;
    }
    emit waitFinished();
}

Row &Table::ensureRow(size_t index) const
{
    // Reading a row on demand changes nothing the table's users see but the time it takes.
    auto &row = const_cast<Row &>(m_rows[index]);
    if (!row.incomplete)
        return row;
    auto *self = const_cast<Table *>(this);
    if (!m_fetch)
        self->m_fetch = std::make_unique<Statement>(
            m_database->handle(),
            u"SELECT %1 FROM %2 WHERE rowid = ?"_s.arg(selectList(), quoteIdentifier(m_tableName)));
    Statement &st = *m_fetch;
    st.reset();
    st.bindInt(1, row.rowid);
    std::vector<RowEncoder::Value> values(static_cast<size_t>(fieldCount()));
    if (st.step()) {
        int next = 0;
        for (int i = 0; i < fieldCount(); ++i) {
            if (m_fields[i].calculated)
                continue;
            const int col = ++next;
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), col));
            values[size_t(i)] = {text, text ? sqlite3_column_bytes(st.get(), col) : 0,
                                 text == nullptr};
        }
    }
    Row full = m_encoder->encodeOwned(values.data());
    st.reset();
    full.rowid = row.rowid;
    full.index = row.index;
    full.calcCount = row.calcCount;
    row = std::move(full);
    self->computeCalc(row);
    return row;
}

void Table::bindRow(Statement &st, int &index, const Row &row, bool includeAuto) const
{
    for (int i : m_stored) {
        if (!includeAuto && m_fields[i].kind == FieldKind::AutoNumber)
            continue;
        if (row.isNull(i)) {
            st.bindNull(index++);
        } else if ((m_fields[i].kind == FieldKind::Integer
                    || m_fields[i].kind == FieldKind::AutoNumber)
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
QString Table::unchangedCondition() const
{
    QStringList checks{u"rowid = ?"_s};
    for (int i : m_stored)
        checks << u"CAST(%1 AS TEXT) IS ?"_s.arg(quoteIdentifier(m_fields[i].name));
    return checks.join(u" AND ");
}

void Table::bindUnchanged(Statement &st, int &index, const Row &old) const
{
    st.bindInt(index++, old.rowid);
    for (int i : m_stored) {
        if (old.isNull(i))
            st.bindNull(index++);
        else
            st.bindText(index++, old.bytes(i).toByteArray());
    }
}

void Table::throwConflict() const
{
    throw core::Error(
        core::ErrorCode::Conflict,
        u"   Questa scheda è stata modificata o cancellata da un altro utente dopo che è "
        u"stata letta. Le modifiche non sono state salvate: annullarle e rileggere i dati "
        u"con Aggiorna.   "_s);
}

void Table::reread(Row &row)
{
    Statement st(m_database->handle(), u"SELECT %1 FROM %2 WHERE rowid = ?"_s.arg(
                                           selectList(), quoteIdentifier(m_tableName)));
    st.bindInt(1, row.rowid);
    if (!st.step())
        throwConflict();
    std::vector<RowEncoder::Value> values(static_cast<size_t>(fieldCount()));
    int next = 0;
    for (int i = 0; i < fieldCount(); ++i) {
        if (m_fields[i].calculated)
            continue;
        const int col = ++next;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), col));
        values[size_t(i)] = {text, text ? sqlite3_column_bytes(st.get(), col) : 0, text == nullptr};
    }
    Row fresh = m_encoder->encodeOwned(values.data());
    fresh.takePlaceOf(row);
    row = std::move(fresh);
}

// The edit buffer written to the archive, as a change of the current row or as a new row,
// and read back: the row as saved.
Row Table::writeEdit()
{
    sqlite3 *h = m_database->handle();
    // The write and the reading back are one unit: a failure between them must not leave a
    // saved row that the table still shows as pending, or a second save would add it twice.
    Savepoint transaction(*m_database, "quirella_post");
    Row saved = m_edit;
    if (m_state == TableState::Edit) {
        const Row &old = m_rows[size_t(m_view[size_t(m_cur)])];
        QStringList sets;
        for (int i : m_stored) {
            if (m_fields[i].kind == FieldKind::AutoNumber)
                continue;
            sets << quoteIdentifier(m_fields[i].name) + u" = ?"_s;
        }
        Statement st(h, u"UPDATE %1 SET %2 WHERE %3"_s.arg(quoteIdentifier(m_tableName),
                                                           sets.join(u", "), unchangedCondition()));
        int index = 1;
        bindRow(st, index, m_edit, false);
        bindUnchanged(st, index, old);
        st.step();
        if (sqlite3_changes(h) == 0)
            throwConflict();
        reread(saved);
        saved.version = old.version + 1;
    } else {
        QStringList cols, marks;
        for (int i : m_stored) {
            if (m_fields[i].kind == FieldKind::AutoNumber)
                continue;
            cols << quoteIdentifier(m_fields[i].name);
            marks << u"?"_s;
        }
        Statement st(h, u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
                            quoteIdentifier(m_tableName), cols.join(u", "), marks.join(u", ")));
        int index = 1;
        bindRow(st, index, m_edit, false);
        st.step();
        saved.rowid = sqlite3_last_insert_rowid(h);
        saved.index = quint32(m_rows.size());
        reread(saved);
    }
    transaction.commit();
    return saved;
}

// Deletes the row from the archive if it still holds what was read.
void Table::deleteRow(const Row &old)
{
    sqlite3 *h = m_database->handle();
    Statement st(
        h, u"DELETE FROM %1 WHERE %2"_s.arg(quoteIdentifier(m_tableName), unchangedCondition()));
    int index = 1;
    bindUnchanged(st, index, old);
    st.step();
    if (sqlite3_changes(h) == 0)
        throwConflict();
}

} // namespace db
