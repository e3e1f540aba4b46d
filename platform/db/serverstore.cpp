// The office server's store: a table of a PostgreSQL card file. Each row carries a version the
// server bumps at every change; a save or delete names the version it read, so that a change
// made elsewhere meanwhile is refused, never overwritten. Every write is one statement, which
// the server runs as one transaction.

#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/pgconnection.h"
#include "platform/db/tablestore.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace db {
namespace {

// The server's refusal to be reached, told as what it means for the card on the screen.
[[noreturn]] void throwUnsaved(const core::Error &e, bool deleting)
{
    const QString detail = e.text().section(u'\n', 1).trimmed();
    const QString meaning =
        deleting ? u"Il server dell'archivio non risponde: la scheda non è stata cancellata. "
                   u"Riprovate quando il server torna raggiungibile."_s
                 : u"Il server dell'archivio non risponde: la scheda non è stata salvata e resta "
                   u"aperta con quello che avete scritto. Salvatela di nuovo quando il server "
                   u"torna raggiungibile."_s;
    throw core::Error(core::ErrorCode::Unreachable, detail.startsWith(u"Dettaglio: "_s)
                                                        ? core::withDetail(meaning, detail.mid(11))
                                                        : u"   "_s + meaning + u"   "_s);
}

} // namespace

class ServerStore final : public TableStore
{
public:
    explicit ServerStore(Table &table) : t(table) {}

    void checkSchema() const override;
    void readAll() override;
    bool canDeferRead() const override { return false; }
    void readFirst(const std::vector<int> &) override {}
    bool readFirstOrdered(int, size_t) override { return false; }
    bool readStep(qint64) override { return true; }
    void endRead() override {}
    Row fetch(const Row &row) const override { return row; }
    Row writeEdit() override;
    void deleteRow(const Row &old) override;
    std::optional<Row> readRow(qint64 rowid) override;

private:
    PgConnection &connection() const { return t.m_database->serverConnection(); }
    Row write();
    Row insertWithKey(qint64 key, QList<QByteArray> values, const QStringList &cols,
                      const QStringList &marks, const QStringList &sets);
    void remove(const Row &old);
    // Result columns: the key, the version, then the stored fields in order.
    Row readOwned(const PgResult &result, int row) const;
    QList<QByteArray> storedValues(const Row &row) const;
    bool sameStoredValues(const Row &a, const Row &b) const;

    Table &t;
    // Names as the server spells them, quoted; filled by checkSchema().
    mutable QString m_table, m_key, m_version, m_select;
    mutable QString m_keyName;           // the key column's name, unquoted
    mutable QStringList m_columns;       // one per stored field
    mutable std::vector<bool> m_written; // stored fields a save writes (not the key)
    // The row whose last save went without an answer (the connection broke): the server may
    // have made it (a new row: under the key it was given). -1 for none.
    qint64 m_unanswered = -1;
    // Whether new rows take their key from the key's sequence before they are made.
    bool m_keysFromSequence = true;
};

// The server folds unquoted names to lower case: tables and columns are found by name in
// any case, and then used as the server spells them.
void ServerStore::checkSchema() const
{
    PgConnection &c = connection();
    const PgResult table =
        c.exec(u"SELECT c.oid::bigint, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
               u"c.relnamespace WHERE c.relkind IN ('r', 'p') AND n.nspname = current_schema() "
               u"AND lower(c.relname) = lower($1)"_s,
               {t.m_tableName});
    if (table.rows() != 1)
        throw core::Error(core::ErrorCode::Schema,
                          u"   Nell'archivio manca la tabella %1.   "_s.arg(t.m_tableName));
    const qint64 oid = table.integer(0, 0);
    m_table = PgConnection::quoteIdentifier(table.text(0, 1));
    const PgResult cols = c.exec(
        u"SELECT a.attname, format_type(a.atttypid, a.atttypmod), EXISTS (SELECT 1 FROM "
        u"pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary AND i.indnatts = 1 AND "
        u"i.indkey[0] = a.attnum) FROM pg_attribute a WHERE a.attrelid = $1::bigint::oid AND "
        u"a.attnum > 0 AND NOT a.attisdropped"_s,
        {oid});
    QHash<QString, std::pair<QString, QString>> declared; // lower name -> name, type
    QString key, version;
    for (int r = 0; r < cols.rows(); ++r) {
        const QString name = cols.text(r, 0), type = cols.text(r, 1);
        declared.insert(name.toLower(), {name, type});
        if (cols.text(r, 2) == u"t" && kindOfDeclared(type) == FieldKind::Integer)
            key = name;
        if (name.compare(u"versione", Qt::CaseInsensitive) == 0)
            version = name;
    }
    if (key.isEmpty() || version.isEmpty())
        throw core::Error(core::ErrorCode::Schema,
                          u"   La tabella %1 del server non è di uno schedario: manca la chiave "
                          u"o la versione delle righe.   "_s.arg(t.m_tableName));
    m_keyName = key;
    m_key = PgConnection::quoteIdentifier(key);
    m_version = PgConnection::quoteIdentifier(version);
    m_columns.clear();
    m_written.clear();
    QStringList select{m_key, m_version};
    for (int i : t.m_stored) {
        const FieldDef &f = t.m_fields[i];
        const auto it = declared.constFind(f.name.toLower());
        if (it == declared.cend())
            throw core::Error(
                core::ErrorCode::Schema,
                u"   Nella tabella %1 manca il campo %2.   "_s.arg(t.m_tableName, f.name));
        const auto kind = kindOfDeclared(it->second);
        if (!kind || !sameKind(f.kind, *kind))
            throw core::Error(core::ErrorCode::Schema,
                              u"   Il campo %2 della tabella %1 non è del tipo "
                              u"atteso.   "_s.arg(t.m_tableName, f.name));
        const QString quoted = PgConnection::quoteIdentifier(it->first);
        m_columns << quoted;
        m_written.push_back(f.kind != FieldKind::AutoNumber && it->first != key);
        // Dates in the form the file archive stores them: the server's own (ISO) for a plain
        // timestamp, which costs it nothing; one with a time zone written without it.
        select << (f.kind == FieldKind::DateTime && it->second.contains(u"with time zone")
                       ? u"to_char(%1, 'YYYY-MM-DD HH24:MI:SS')"_s.arg(quoted)
                       : quoted);
    }
    m_select = select.join(u", ");
}

void ServerStore::readAll()
{
    // One statement: the rows as one consistent picture of the table.
    const PgResult result = connection().execUtf8(
        u"SELECT %1 FROM %2 ORDER BY %3"_s.arg(m_select, m_table, m_key).toUtf8(), {});
    t.m_rows.clear();
    t.m_rows.shrink_to_fit();
    t.m_textArena.clear();
    t.m_metaArena.clear();
    const int rows = result.rows();
    size_t bytes = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 2; c < result.columns(); ++c)
            bytes += size_t(result.view(r, c).size()) + 2;
    t.m_textArena.reserve(std::max<size_t>(bytes + bytes / 4, 1 << 16));
    t.m_metaArena.reserve(std::max<size_t>(size_t(rows) * size_t(t.fieldCount()) * 6, 1 << 16));
    const int n = t.fieldCount();
    std::vector<RowEncoder::Value> values(static_cast<size_t>(n));
    std::vector<int> column(size_t(n), -1);
    {
        int next = 2;
        for (int i = 0; i < n; ++i)
            if (!t.m_fields[i].calculated)
                column[size_t(i)] = next++;
    }
    std::vector<Row> out;
    out.reserve(size_t(rows));
    if (t.readProgress)
        t.readProgress(0.0);
    for (int r = 0; r < rows; ++r) {
        if (t.readProgress && (r & 8191) == 8191)
            t.readProgress(std::min(0.99, double(r) / double(rows)));
        for (int i = 0; i < n; ++i) {
            const int col = column[size_t(i)];
            if (col < 0)
                continue;
            if (result.isNull(r, col)) {
                values[size_t(i)] = {};
            } else {
                const QByteArrayView v = result.view(r, col);
                values[size_t(i)] = {v.data(), v.size(), false};
            }
        }
        Row row =
            t.m_encoder->encode(values.data(), t.m_textArena, t.m_metaArena, quint32(out.size()));
        row.rowid = result.integer(r, 0);
        row.version = quint32(result.integer(r, 1));
        row.setCalcCount(quint32(t.m_calcCount));
        out.push_back(std::move(row));
    }
    t.m_rows = std::move(out);
}

Row ServerStore::readOwned(const PgResult &result, int r) const
{
    std::vector<RowEncoder::Value> values(static_cast<size_t>(t.fieldCount()));
    int col = 2;
    for (int i = 0; i < t.fieldCount(); ++i) {
        if (t.m_fields[i].calculated)
            continue;
        if (!result.isNull(r, col)) {
            const QByteArrayView v = result.view(r, col);
            values[size_t(i)] = {v.data(), v.size(), false};
        }
        ++col;
    }
    Row row = t.m_encoder->encodeOwned(values.data());
    row.rowid = result.integer(r, 0);
    row.version = quint32(result.integer(r, 1));
    row.setCalcCount(quint32(t.m_calcCount));
    return row;
}

std::optional<Row> ServerStore::readRow(qint64 rowid)
{
    const PgResult result = connection().exec(
        u"SELECT %1 FROM %2 WHERE %3 = $1"_s.arg(m_select, m_table, m_key), {rowid});
    if (result.rows() == 0)
        return std::nullopt;
    return readOwned(result, 0);
}

// The written fields of a row, as text; NULL as a null array.
QList<QByteArray> ServerStore::storedValues(const Row &row) const
{
    QList<QByteArray> values;
    for (size_t k = 0; k < t.m_stored.size(); ++k) {
        if (!m_written[k])
            continue;
        const int i = t.m_stored[k];
        values << (row.isNull(i) ? QByteArray() : row.bytes(i).toByteArray());
    }
    return values;
}

bool ServerStore::sameStoredValues(const Row &a, const Row &b) const
{
    for (size_t k = 0; k < t.m_stored.size(); ++k) {
        if (!m_written[k])
            continue;
        const int i = t.m_stored[k];
        if (a.isNull(i) != b.isNull(i) || (!a.isNull(i) && a.bytes(i) != b.bytes(i)))
            return false;
    }
    return true;
}

Row ServerStore::writeEdit()
{
    try {
        return write();
    } catch (const core::Error &e) {
        if (e.code() != core::ErrorCode::Unreachable)
            throw;
        throwUnsaved(e, false);
    }
}

void ServerStore::deleteRow(const Row &old)
{
    try {
        remove(old);
    } catch (const core::Error &e) {
        if (e.code() != core::ErrorCode::Unreachable)
            throw;
        throwUnsaved(e, true);
    }
}

Row ServerStore::write()
{
    PgConnection &c = connection();
    QList<QByteArray> values = storedValues(t.m_edit);
    QStringList cols, marks, sets;
    for (size_t k = 0; k < t.m_stored.size(); ++k) {
        if (!m_written[k])
            continue;
        const QString mark = u"$%1"_s.arg(marks.size() + 1);
        cols << m_columns[qsizetype(k)];
        marks << mark;
        sets << m_columns[qsizetype(k)] + u" = "_s + mark;
    }
    Row saved;
    if (t.m_state == TableState::Edit) {
        const Row &old = t.m_rows[size_t(t.m_view[size_t(t.m_cur)])];
        values << QByteArray::number(old.rowid) << QByteArray::number(old.version);
        const QString keyMark = u"$%1"_s.arg(values.size() - 1);
        const QString versionMark = u"$%1"_s.arg(values.size());
        const QString sql = u"UPDATE %1 SET %2 WHERE %3 = %4 AND %5 = %6 RETURNING %7"_s.arg(
            m_table, sets.join(u", "), m_key, keyMark, m_version, versionMark, m_select);
        PgResult result;
        try {
            result = c.execUtf8(sql.toUtf8(), values);
        } catch (const core::Error &e) {
            if (e.code() == core::ErrorCode::Unreachable)
                m_unanswered = old.rowid;
            throw;
        }
        const bool unanswered = std::exchange(m_unanswered, -1) == old.rowid;
        if (result.rows() == 1) {
            saved = readOwned(result, 0);
        } else {
            // The save of this edit whose answer was lost with the connection may have been
            // made: then the row holds exactly what is being saved. Anything else is somebody
            // else's change.
            std::optional<Row> now = unanswered ? readRow(old.rowid) : std::nullopt;
            if (!now || !sameStoredValues(*now, t.m_edit))
                throwConflict(t, old);
            saved = std::move(*now);
        }
        saved.index = old.index;
        saved.calcEpoch = old.calcEpoch;
        saved.calc = old.calc;
    } else {
        // The key is taken first and kept with the pending row: a save repeated after its
        // answer was lost with the connection finds the row it made, never adds a second one.
        // Inside a transaction a lost answer loses the whole unit, so the server numbers the
        // row itself, in one round trip. A role without the right on the key's sequence (a
        // card file prepared by hand) gets no key here, with no error that would break a unit.
        if (t.m_edit.rowid <= 0 && m_keysFromSequence && !c.inTransaction()) {
            const PgResult taken = c.exec(
                u"SELECT CASE WHEN has_sequence_privilege(s, 'USAGE') THEN nextval(s::regclass) "
                u"END FROM pg_get_serial_sequence($1, $2) AS s"_s,
                {m_table, m_keyName});
            if (taken.rows() == 1 && !taken.isNull(0, 0))
                t.m_edit.rowid = taken.integer(0, 0);
            else
                m_keysFromSequence = false;
        }
        const qint64 key = t.m_edit.rowid;
        if (key <= 0) {
            const QString sql = u"INSERT INTO %1 (%2) VALUES (%3) RETURNING %4"_s.arg(
                m_table, cols.join(u", "), marks.join(u", "), m_select);
            saved = readOwned(c.execUtf8(sql.toUtf8(), values), 0);
        } else {
            try {
                saved = insertWithKey(key, values, cols, marks, sets);
            } catch (const core::Error &e) {
                if (e.code() == core::ErrorCode::Unreachable)
                    m_unanswered = key;
                throw;
            }
        }
        saved.index = quint32(t.m_rows.size());
    }
    return saved;
}

// A new row under the key taken for it. When a row of that key is there already, the save
// whose answer was lost made it: it is the saved row when it holds just what is being saved,
// and takes what was typed since when nobody changed it after it was made (its version is
// still the first); anything else is somebody else's change.
Row ServerStore::insertWithKey(qint64 key, QList<QByteArray> values, const QStringList &cols,
                               const QStringList &marks, const QStringList &sets)
{
    PgConnection &c = connection();
    const bool unanswered = std::exchange(m_unanswered, -1) == key;
    values << QByteArray::number(key);
    const QString sql = u"INSERT INTO %1 (%2, %3) VALUES (%4, %5) ON CONFLICT (%3) DO NOTHING "
                        u"RETURNING %6"_s.arg(m_table, cols.join(u", "), m_key, marks.join(u", "),
                                              u"$%1"_s.arg(values.size()), m_select);
    const PgResult result = c.execUtf8(sql.toUtf8(), values);
    if (result.rows() == 1)
        return readOwned(result, 0);
    std::optional<Row> now = readRow(key);
    if (now && sameStoredValues(*now, t.m_edit))
        return std::move(*now);
    if (now && unanswered && now->version == 1) {
        const QString update = u"UPDATE %1 SET %2 WHERE %3 = %4 AND %5 = 1 RETURNING %6"_s.arg(
            m_table, sets.join(u", "), m_key, u"$%1"_s.arg(values.size()), m_version, m_select);
        const PgResult updated = c.execUtf8(update.toUtf8(), values);
        if (updated.rows() == 1)
            return readOwned(updated, 0);
    }
    throwConflict(t, t.m_edit);
}

void ServerStore::remove(const Row &old)
{
    const PgResult result = connection().exec(
        u"DELETE FROM %1 WHERE %2 = $1 AND %3 = $2"_s.arg(m_table, m_key, m_version),
        {old.rowid, qint64(old.version)});
    // Deleted elsewhere too: what the user asked for holds, and nothing of theirs is lost.
    if (result.affected() == 0 && readRow(old.rowid))
        throwConflict(t, old);
}

std::unique_ptr<TableStore> makeServerStore(Table &table)
{
    return std::make_unique<ServerStore>(table);
}

} // namespace db
