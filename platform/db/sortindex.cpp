/*
 * Keeps a side table of precomputed sort keys, one per row of a data table, and lets SQL triggers
 * on the data table mark them stale. A NULL chiave means stale, and sortKey() supplies the bytes
 * of a current key. keep() either builds table, triggers, keys and index from nothing or
 * recomputes just the NULL keys, while kept() tells whether any are left. storeKey() replaces a
 * single key right after a save, and the versions taking a path open a connection and pass the
 * work on.
 */
#include "platform/db/sortindex.h"

#include "platform/db/archivefile.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace db::sortIndex {
namespace {

QString q(const QString &name)
{
    return quoteIdentifier(name);
}

QString trigger(const QString &keys, const char *what)
{
    return q(keys + u'_' + QLatin1StringView(what));
}

QString indexStatement(const QString &keys)
{
    return u"CREATE INDEX %1 ON %2 (chiave)"_s.arg(q(keys + u"_chiave"_s), q(keys));
}

// The table (its index comes once it is filled) and the triggers that keep its keys stale or
// gone, never wrong. A changed row id counts as a new row: its old key goes, the new one is
// stale.
QStringList schema(const QString &table, const QString &field)
{
    const QString keys = keyTable(table, field);
    const QString k = q(keys), t = q(table), f = q(field);
    // IS NOT compares NULL like an ordinary value, so a field going from NULL to a text fires the
    // update trigger, which <> would miss. With OR REPLACE, a leftover key under the same id gives
    // way to the stale mark instead of making the user's insert fail.
    return {
        u"CREATE TABLE %1 (id INTEGER PRIMARY KEY, chiave BLOB)"_s.arg(k),
        u"CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN "
        u"INSERT OR REPLACE INTO %3 (id, chiave) VALUES (NEW.rowid, NULL); END"_s.arg(
            trigger(keys, "nuova"), t, k),
        u"CREATE TRIGGER %1 AFTER UPDATE ON %2 "
        u"WHEN OLD.rowid IS NOT NEW.rowid OR OLD.%4 IS NOT NEW.%4 BEGIN "
        u"DELETE FROM %3 WHERE id = OLD.rowid; "
        u"INSERT OR REPLACE INTO %3 (id, chiave) VALUES (NEW.rowid, NULL); END"_s.arg(
            trigger(keys, "cambiata"), t, k, f),
        u"CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN "
        u"DELETE FROM %3 WHERE id = OLD.rowid; END"_s.arg(trigger(keys, "tolta"), t, k),
    };
}

qint64 scalar(sqlite3 *h, const QString &sql)
{
    // max() over an empty table gives one NULL row, which reads as 0 here.
    Statement st(h, sql);
    return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

void writeKey(Statement &write, qint64 rowid, const std::string &key)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    write.reset();
    write.bindInt(1, rowid);
    // The length is passed because keys contain zero bytes. A NULL field still has a one-byte key,
    // so it is never mistaken for a stale one.
    sqlite3_bind_blob(write.get(), 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    write.step();
}

std::string keyOfColumn(sqlite3_stmt *s, int column, const FieldDef &field)
{
    // The text must be fetched before its length: the call may convert a number to text, and the
    // byte count is that of the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return sortKey(field, QByteArrayView(text, text ? sqlite3_column_bytes(s, column) : 0), !text);
}

} // namespace

QString keyTable(const QString &table, const QString &field)
{
    // Unquoted, since exists() compares it as a plain value; statements wrap it in q().
    return u"quirella_ordine1_%1_%2"_s.arg(table, field);
}

bool exists(sqlite3 *h, const QString &table, const QString &field)
{
    Statement st(h, u"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"_s);
    st.bindText(1, keyTable(table, field).toUtf8());
    return st.step();
}

bool kept(sqlite3 *h, const QString &table, const QString &field)
{
    if (!exists(h, table, field))
        return false;
    // Through the key's index: no table is read.
    Statement st(h,
                 u"SELECT 1 FROM %1 WHERE chiave IS NULL LIMIT 1"_s.arg(q(keyTable(table, field))));
    // An empty key table also gives no row and counts as kept.
    return !st.step();
}

bool kept(const QString &path, const QString &password, const QString &table, const QString &field)
{
    detail::Handle handle;
    handle.h = detail::openChecked(path, password);
    return kept(handle.h, table, field);
}

void keep(sqlite3 *h, const QString &table, const FieldDef &field,
          const std::function<void(double)> &progress)
{
    const QString keys = keyTable(table, field.name);
    Savepoint transaction(h, "quirella_ordine");
    const bool fresh = !exists(h, table, field.name);
    if (fresh)
        for (const QString &sql : schema(table, field.name))
            exec(h, sql);
    // Prepared after the schema has run, as the table must exist by then.
    Statement write(h, u"INSERT OR REPLACE INTO %1 (id, chiave) VALUES (?, ?)"_s.arg(q(keys)));
    if (fresh) {
        const qint64 expected = scalar(h, u"SELECT max(rowid) FROM %1"_s.arg(q(table)));
        Statement rows(h, u"SELECT rowid, %1 FROM %2"_s.arg(q(field.name), q(table)));
        for (qint64 done = 1; rows.step(); ++done) {
            writeKey(write, sqlite3_column_int64(rows.get(), 0), keyOfColumn(rows.get(), 1, field));
            // Reports every 4096 rows: with a highest row id of 8192, the first report is 0.5.
            // Gaps in the ids make the estimate low, and the cap leaves room for building the
            // index.
            if (progress && (done & 4095) == 0)
                progress(std::min(0.95, double(done) / double(std::max<qint64>(expected, 1))));
        }
        // Made once the keys are in: sorting them once is cheaper than inserting each.
        exec(h, indexStatement(keys));
    } else {
        // The keys the triggers marked stale, found through the index: read first, as writing
        // them moves them in the index being read.
        std::vector<std::pair<qint64, std::string>> stale;
        // The join takes the field's present value and passes over stale keys whose data row is
        // missing.
        Statement rows(h, u"SELECT t.rowid, t.%1 FROM %3 k JOIN %2 t ON t.rowid = k.id "
                          u"WHERE k.chiave IS NULL"_s.arg(q(field.name), q(table), q(keys)));
        while (rows.step())
            stale.emplace_back(sqlite3_column_int64(rows.get(), 0),
                               keyOfColumn(rows.get(), 1, field));
        for (const auto &[rowid, key] : stale)
            writeKey(write, rowid, key);
    }
    transaction.commit();
    if (progress)
        progress(1.0);
}

void keep(const QString &path, const QString &password, const QString &table, const FieldDef &field,
          const std::function<void(double)> &progress)
{
    detail::Handle handle;
    handle.h = detail::openChecked(path, password);
    keep(handle.h, table, field, progress);
}

void storeKey(sqlite3 *h, const QString &table, const FieldDef &field, qint64 rowid,
              QByteArrayView stored, bool null)
{
    // Has to follow the row's own write, whose trigger sets the key to NULL and would undo one
    // stored earlier.
    Statement write(h, u"INSERT OR REPLACE INTO %1 (id, chiave) VALUES (?, ?)"_s.arg(
                           q(keyTable(table, field.name))));
    writeKey(write, rowid, sortKey(field, stored, null));
}

} // namespace db::sortIndex
