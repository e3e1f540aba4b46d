/*
 * Copies a whole card file between the local SQLite archive and the PostgreSQL server, in either
 * direction. Both sides are read into the same TableData, by readLocal() and readServer(), with
 * each value put into one stored form by canonical(). insertRows() and insertLocal() write that
 * data to the other side, which is then read again and checked by compare(). upload() does its
 * writing and checking in one server transaction and adds the marker row last; download() works on
 * a temporary file and renames it only after the check. Row numbers and the highest number ever
 * given travel along.
 */
#include "archive/servertransfer.h"

#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/serverschema.h"
#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/dateformat.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace archive::server {

namespace {

// Rows sent to the server in one statement: a few hundred keep the statement small and the
// round trips few.
constexpr int Batch = 250;

struct Column
{
    QString name;
    db::FieldKind kind;
};

// One table as both sides hold it, every value in the file archive's stored form: texts as they
// stand, whole numbers in decimal, dates as "yyyy-MM-dd HH:mm:ss[.zzz]"; nullopt for NULL.
struct TableData
{
    QString table;
    QString key;                                // the server's key column
    QList<Column> columns;                      // the stored fields but the key
    std::vector<qint64> ids;                    // the file archive's row number, the server's key
    std::vector<std::optional<QString>> values; // row by row
    qint64 lastId = 0;                          // the highest number ever given, used or not

    const std::optional<QString> &at(size_t row, qsizetype column) const
    {
        // The values lie in one flat list: with the 20 columns of the card table, row 2, column 3
        // is element 2 * 20 + 3 = 43.
        return values[row * size_t(columns.size()) + size_t(column)];
    }
};

QString q(const QString &name)
{
    return db::PgConnection::quoteIdentifier(name);
}

// Sets up the table's columns without rows. Both readers start from here, so their columns come in
// the same order and compare() can go by position.
TableData emptyTable(const QString &table)
{
    TableData t;
    t.table = table;
    t.key = keyColumn(table);
    db::FieldDefs fields;
    if (table == cardTableName()) {
        fields = cardFields();
    } else {
        for (Category c : allCategories())
            if (categoryInfo(c).table == table) {
                const db::FieldDefs f = categoryFields(c);
                // The value comes before the order, the reverse of categoryFields(), because
                // rowName() takes column 0 as the text that names the row.
                fields = {f[categoryField::Valore], f[categoryField::Ordine]};
            }
    }
    // The card number is left out because it travels in ids, and Stampa because no column stores
    // it.
    for (const db::FieldDef &f : std::as_const(fields))
        if (!f.calculated && f.kind != db::FieldKind::AutoNumber)
            t.columns.append({f.name, f.kind});
    return t;
}

// Needs the row's id and its column 0 to be in the table already, also while that row is still
// being read.
QString rowName(const TableData &t, size_t row)
{
    if (t.table == cardTableName()) {
        const std::optional<QString> &name = t.at(row, 0);
        return u"la scheda n. %1 (%2)"_s.arg(t.ids[row]).arg(name ? *name : u"senza nome"_s);
    }
    const std::optional<QString> &value = t.at(row, 0);
    return u"la riga «%1» della tabella %2"_s.arg(value ? *value : QString(), t.table);
}

[[noreturn]] void refuseValue(const TableData &t, size_t row, const Column &c, const QString &why)
{
    // One arg() call fills all three places at once, so a "%2" typed in a card's name is not taken
    // for a placeholder.
    throw core::Error(core::ErrorCode::InvalidValue,
                      u"   Non si può trasferire %1: il campo %2 %3. Correggerlo nel programma e "
                      u"ripetere il trasferimento.   "_s.arg(rowName(t, row), c.name, why));
}

// A date in its stored form, "yyyy-MM-dd HH:mm:ss" and ".zzz" when it has milliseconds, from
// that form, a date alone, or a "T" between date and time. Read as written, never through local
// time: a time in the hour that daylight saving skips stays as it was typed. Empty for any other
// text.
std::optional<QString> storedDate(QStringView v)
{
    // Takes ASCII digits only and does not check the length of the text; the size tests that come
    // before each call keep it within bounds.
    auto number = [&v](qsizetype at, qsizetype length, int *out) {
        int n = 0;
        for (qsizetype i = at; i < at + length; ++i) {
            if (v[i] < u'0' || v[i] > u'9')
                return false;
            n = n * 10 + (v[i].unicode() - u'0');
        }
        *out = n;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (v.size() < 10 || v[4] != u'-' || v[7] != u'-' || !number(0, 4, &y) || !number(5, 2, &mo)
        || !number(8, 2, &d))
        return std::nullopt;
    if (v.size() > 10) {
        // With more than ten characters a full time is required: "2024-05-01 10:20" has 16 and is
        // refused here.
        if (v.size() < 19 || (v[10] != u' ' && v[10] != u'T') || v[13] != u':' || v[16] != u':'
            || !number(11, 2, &h) || !number(14, 2, &mi) || !number(17, 2, &sec))
            return std::nullopt;
        if (v.size() > 19) {
            // Position 19 holds the point, so the digits start at 20. "2024-05-01 10:20:30.5" has
            // 21 characters, which makes one digit.
            const qsizetype digits = v.size() - 20;
            if (v[19] != u'.' || digits < 1 || digits > 3 || !number(20, digits, &ms))
                return std::nullopt;
            // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 50, then 500.
            for (qsizetype k = digits; k < 3; ++k)
                ms *= 10;
        }
    }
    if (y < 1 || !QDate::isValid(y, mo, d) || !QTime::isValid(h, mi, sec, ms))
        return std::nullopt;
    // A date alone comes out with the time 00:00:00, since the time parts were left at zero.
    QString text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    // Zero milliseconds are not written, so the ".000" that the server's to_char() adds compares
    // equal to a local value without a fraction.
    if (ms)
        text += QString::asprintf(".%03d", ms);
    return text;
}

// The value in its stored form, or a refusal naming the row: what the server would refuse or
// store otherwise is caught here, before anything is sent.
std::optional<QString> canonical(const TableData &t, size_t row, const Column &c,
                                 std::optional<QString> value)
{
    if (!value)
        return value;
    // PostgreSQL cannot hold this character in a text column.
    if (value->contains(QChar(0)))
        refuseValue(t, row, c, u"contiene un carattere nullo"_s);
    switch (c.kind) {
    case db::FieldKind::DateTime: {
        // Tried first because it keeps the digits as written; only texts it does not know go
        // through QDateTime.
        if (std::optional<QString> stored = storedDate(*value))
            return stored;
        // Other forms the engine reads (an offset, a zone).
        const QDateTime when = db::fromStorage(QStringView(*value));
        // The stored form has four digits for the year, hence the limits 1 and 9999.
        if (!when.isValid() || when.date().year() < 1 || when.date().year() > 9999)
            refuseValue(t, row, c, u"contiene «%1», che non è una data"_s.arg(value->left(40)));
        return db::toStorage(when);
    }
    case db::FieldKind::Integer: {
        bool ok = false;
        const qint64 n = value->toLongLong(&ok);
        if (!ok || n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max())
            refuseValue(t, row, c,
                        u"contiene «%1», che non è un numero d'ordine"_s.arg(value->left(40)));
        // Written out anew, so "007" becomes "7" on both sides and compare() sees the same text.
        return QString::number(n);
    }
    default:
        return value;
    }
}

// Reads by rowid, which works for all five tables: ID_Anagrafica is an INTEGER PRIMARY KEY and
// therefore the rowid itself, while a category table has only the hidden one.
TableData readLocal(sqlite3 *h, const QString &table)
{
    TableData t = emptyTable(table);
    QStringList columns{u"rowid"_s};
    for (const Column &c : std::as_const(t.columns))
        columns << db::quoteIdentifier(c.name);
    // The order matters: compare() matches rows by position, and readServer() sorts by the same
    // numbers.
    db::Statement st(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(columns.join(u", "),
                                                                  db::quoteIdentifier(table)));
    while (st.step()) {
        sqlite3_stmt *s = st.get();
        t.ids.push_back(sqlite3_column_int64(s, 0));
        const size_t row = t.ids.size() - 1;
        for (qsizetype i = 0; i < t.columns.size(); ++i) {
            const int col = int(i) + 1;
            std::optional<QString> value;
            // The type is asked before the text is fetched, because fetching may convert the value
            // and the type is then no longer defined.
            if (sqlite3_column_type(s, col) != SQLITE_NULL) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
                // The length is asked after sqlite3_column_text(), so that it counts the bytes of
                // the converted text. Passing it also keeps null characters in the text for
                // canonical() to find.
                value = QString::fromUtf8(text, sqlite3_column_bytes(s, col));
            }
            t.values.push_back(std::move(value));
            // The raw value is already in the list at this point on purpose: a refusal calls
            // rowName(), which reads column 0 of this row and would otherwise run past the end
            // when column 0 itself is refused.
            t.values.back() = canonical(t, row, t.columns[i], t.values.back());
        }
        t.lastId = std::max(t.lastId, t.ids.back());
    }
    // The numbers AUTOINCREMENT handed out, also to cards deleted since: never given again.
    if (table == cardTableName()) {
        db::Statement seq(h, u"SELECT seq FROM sqlite_sequence WHERE name = ?"_s);
        seq.bindText(1, table.toUtf8());
        // Before the first card is inserted there is no such row, and lastId stays at the highest
        // number read.
        if (seq.step())
            t.lastId = std::max(t.lastId, sqlite3_column_int64(seq.get(), 0));
    }
    return t;
}

// The server's counterpart of readLocal(): the same columns, order and stored form, so the two
// results can be compared directly.
TableData readServer(db::PgConnection &server, const QString &table)
{
    TableData t = emptyTable(table);
    QStringList columns{q(t.key)};
    // to_char() gives dates one fixed form, whatever date style the session uses; a NULL stays
    // NULL.
    for (const Column &c : std::as_const(t.columns))
        columns << (c.kind == db::FieldKind::DateTime
                        ? u"to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS')"_s.arg(q(c.name))
                        : q(c.name));
    const db::PgResult r = server.exec(
        u"SELECT %1 FROM %2 ORDER BY %3"_s.arg(columns.join(u", "), q(table), q(t.key)));
    t.ids.reserve(size_t(r.rows()));
    t.values.reserve(size_t(r.rows()) * size_t(t.columns.size()));
    for (int row = 0; row < r.rows(); ++row) {
        t.ids.push_back(r.integer(row, 0));
        for (qsizetype i = 0; i < t.columns.size(); ++i) {
            const int col = int(i) + 1;
            std::optional<QString> value;
            if (!r.isNull(row, col))
                value = r.text(row, col);
            t.values.push_back(std::move(value));
            t.values.back() = canonical(t, size_t(row), t.columns[i], t.values.back());
        }
        t.lastId = std::max(t.lastId, t.ids.back());
    }
    // The first argument of pg_get_serial_sequence() is parsed as an identifier and needs the
    // quotes, while the second is taken literally as a column name and must not have them.
    const db::PgResult last =
        server.exec(u"SELECT pg_sequence_last_value(pg_get_serial_sequence($1, $2)::regclass)"_s,
                    {q(table), t.key});
    // NULL means that the sequence has not given out a number yet.
    if (!last.isNull(0, 0))
        t.lastId = std::max(t.lastId, last.integer(0, 0));
    return t;
}

// Every row and every value alike, or an error naming the first difference.
void compare(const TableData &wanted, const TableData &found, const QString &where)
{
    // Always throws, so the checks below can rely on what the earlier ones established.
    auto differs = [&](const QString &what) {
        throw core::Error(core::ErrorCode::Damaged,
                          core::withDetail(u"La verifica del trasferimento non è riuscita: nulla è "
                                           u"stato cambiato."_s,
                                           u"%1, tabella %2: %3"_s.arg(where, wanted.table, what)));
    };
    // Equal counts are needed first, because the loop uses one index for both tables.
    if (wanted.ids.size() != found.ids.size())
        differs(u"%1 righe invece di %2"_s.arg(found.ids.size()).arg(wanted.ids.size()));
    for (size_t row = 0; row < wanted.ids.size(); ++row) {
        if (wanted.ids[row] != found.ids[row])
            differs(u"la riga %1 manca"_s.arg(wanted.ids[row]));
        // NULL and an empty text count as different here, which is why both insert functions keep
        // them apart. lastId is not compared.
        for (qsizetype c = 0; c < wanted.columns.size(); ++c)
            if (wanted.at(row, c) != found.at(row, c))
                differs(
                    u"%1, campo %2 diverso"_s.arg(rowName(wanted, row), wanted.columns[c].name));
    }
}

void requirePrepared(db::PgConnection &server)
{
    // to_regclass() answers NULL for a name that does not exist, where a plain query would fail,
    // so the message can name the table.
    for (const QString &table : tableNames() + QStringList{MarkerTable.toString()}) {
        const db::PgResult r = server.exec(u"SELECT to_regclass($1) IS NOT NULL"_s, {q(table)});
        if (r.text(0, 0) != u"t")
            throw core::Error(
                core::ErrorCode::Schema,
                u"   Il database %1 del server non è preparato per lo schedario (manca la tabella "
                u"%2): l'amministratore del server deve prima eseguire lo script di "
                u"quirella-archivio server-prepara.   "_s.arg(server.params().dbname, table));
    }
}

void refuseCardFile(const QString &database)
{
    throw core::Error(core::ErrorCode::InvalidState,
                      u"   Il database %1 del server contiene già uno schedario: il trasferimento "
                      u"non lo sovrascrive. Nulla è stato cambiato.   "_s.arg(database));
}

void insertRows(db::PgConnection &server, const TableData &t)
{
    QStringList names{q(t.key)};
    for (const Column &c : std::as_const(t.columns))
        names << q(c.name);
    const qsizetype width = names.size();
    // With 600 rows the statements take rows 0 to 249, 250 to 499 and 500 to 599. A full batch of
    // cards has 250 * 21 = 5250 parameters, well under PostgreSQL's limit of 65535 for one
    // statement.
    for (size_t first = 0; first < t.ids.size(); first += Batch) {
        const size_t last = std::min(t.ids.size(), first + Batch);
        QStringList rows;
        QList<QByteArray> params;
        params.reserve(qsizetype(last - first) * width);
        int n = 0;
        for (size_t row = first; row < last; ++row) {
            QStringList marks;
            // The numbering runs on through the whole batch: in a category table, three values
            // wide, the second row gets $4, $5 and $6.
            for (qsizetype c = 0; c < width; ++c)
                marks << u"$%1"_s.arg(++n);
            rows << u'(' + marks.join(u", ") + u')';
            // The key goes first, as in names, and the other values follow in column order.
            params << QByteArray::number(t.ids[row]);
            for (qsizetype c = 0; c < t.columns.size(); ++c) {
                const std::optional<QString> &v = t.at(row, c);
                params << (v ? v->toUtf8() : QByteArray());
                // A null array stands for NULL, so an empty text needs one that is empty but not
                // null; otherwise it would be stored as NULL and compare() would report it.
                if (v && params.back().isNull())
                    params.back() = QByteArray("", 0);
            }
        }
        server.execUtf8(
            u"INSERT INTO %1 (%2) VALUES %3"_s.arg(q(t.table), names.join(u", "), rows.join(u", "))
                .toUtf8(),
            params);
    }
    // Rows inserted with their own numbers do not move the sequence. Without this the next new
    // card could get a number already in use; after setval() with 41 it gets 42. Zero is left out
    // because the sequence starts at 1.
    if (t.lastId > 0)
        server.exec(u"SELECT setval(pg_get_serial_sequence($1, $2), $3)"_s,
                    {q(t.table), t.key, t.lastId});
}

void insertLocal(sqlite3 *h, const TableData &t)
{
    const bool cards = t.table == cardTableName();
    // The server's "ID" has no column in a category table of the file, so there the number goes
    // into rowid.
    QStringList names{cards ? db::quoteIdentifier(t.key) : u"rowid"_s};
    QStringList marks{u"?"_s};
    for (const Column &c : std::as_const(t.columns)) {
        names << db::quoteIdentifier(c.name);
        marks << u"?"_s;
    }
    db::Statement st(h, u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
                            db::quoteIdentifier(t.table), names.join(u", "), marks.join(u", ")));
    for (size_t row = 0; row < t.ids.size(); ++row) {
        // Parameter 1 is the row number, so column c is parameter c + 2. Bindings outlast reset(),
        // which is why each one is set again for every row, NULL included.
        st.bindInt(1, t.ids[row]);
        for (qsizetype c = 0; c < t.columns.size(); ++c) {
            const std::optional<QString> &v = t.at(row, c);
            if (!v)
                st.bindNull(int(c) + 2);
            else if (t.columns[c].kind == db::FieldKind::Integer)
                st.bindInt(int(c) + 2, v->toLongLong());
            else
                st.bindText(int(c) + 2, v->toUtf8());
        }
        st.step();
        st.reset();
    }
    // SQLite has already raised seq to the highest card inserted; this adds numbers whose cards
    // were deleted. With card 10 the highest and 14 the last number given, the next new card gets
    // 15. max() keeps the number from going down.
    if (cards && t.lastId > 0) {
        db::Statement seq(h, u"UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?"_s);
        seq.bindInt(1, t.lastId);
        seq.bindText(2, t.table.toUtf8());
        seq.step();
    }
}

RowCounts counts(const std::vector<TableData> &tables)
{
    RowCounts result;
    for (const TableData &t : tables)
        result.append({t.table, qint64(t.ids.size())});
    return result;
}

} // namespace

RowCounts upload(const QString &archivePath, const QString &archivePassword,
                 db::PgConnection &server)
{
    // Has to come before the marker check: cardFileFormat() also returns 0 when the marker table
    // is missing, which alone would look like a prepared, empty database.
    requirePrepared(server);
    if (cardFileFormat(server) != 0)
        refuseCardFile(server.params().dbname);

    // Alone on the archive: nobody changes it while it goes over.
    db::Database local;
    local.setDatabase(archivePath);
    local.setDatabasePassword(archivePassword);
    local.setExclusive(true);
    local.connectArchive();
    // The whole archive is read and checked before the server transaction starts, so a refused
    // value stops the upload with nothing sent.
    std::vector<TableData> tables;
    for (const QString &table : tableNames())
        tables.push_back(readLocal(local.handle(), table));

    db::PgTransaction transaction(server);
    // SET LOCAL ends with the transaction, so the setting does not stay on the connection.
    server.exec(u"SET LOCAL quirella.trasferimento = 'on'"_s);
    for (const TableData &t : tables) {
        // Locked first, then found empty: a second transfer at the same time waits here, then
        // finds the first one's rows.
        server.exec(u"LOCK TABLE %1 IN EXCLUSIVE MODE"_s.arg(q(t.table)));
        if (server.exec(u"SELECT EXISTS (SELECT 1 FROM %1)"_s.arg(q(t.table))).text(0, 0) == u"t")
            refuseCardFile(server.params().dbname);
        insertRows(server, t);
    }
    // Reads the rows back inside the same transaction, which sees its own inserts; a difference
    // throws before commit().
    for (const TableData &t : tables)
        compare(t, readServer(server, t.table), u"sul server"_s);
    // The row that makes the database a card file, written only once all five tables have been
    // compared.
    server.exec(u"INSERT INTO quirella_schedario (format) VALUES ($1)"_s, {Format});
    transaction.commit();
    return counts(tables);
}

RowCounts download(db::PgConnection &server, const QString &path, const QString &password)
{
    const int format = cardFileFormat(server);
    if (format == 0)
        throw core::Error(
            core::ErrorCode::Schema,
            u"   Il database %1 del server non contiene uno schedario completo.   "_s.arg(
                server.params().dbname));
    // Only a newer format is refused; an equal or lower one goes on.
    if (format > Format)
        throw core::Error(core::ErrorCode::Schema,
                          u"   Lo schedario del server è stato scritto da una versione più recente "
                          u"del programma.   "_s);
    if (QFileInfo::exists(path))
        throw core::Error(core::ErrorCode::Io,
                          u"   Il file %1 esiste già: non viene sovrascritto.   "_s.arg(path));

    std::vector<TableData> tables;
    {
        // One picture of the whole card file, as the other desks left it at one moment.
        db::PgTransaction snapshot(server, u"REPEATABLE READ"_s);
        // At this isolation level all the queries see the same snapshot. At PostgreSQL's default
        // level each would see its own, and cards and categories could come from different
        // moments.
        for (const QString &table : tableNames())
            tables.push_back(readServer(server, table));
        snapshot.commit();
    }

    const QFileInfo target(path);
    // In the target's own folder, so the final rename stays on one file system; the random part
    // keeps two downloads from sharing a file.
    const QString partial = target.dir().filePath(u".%1.%2.tmp"_s.arg(
        target.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(12)));
    // Set before the file is created, so that an exception at any later step removes what was
    // written so far.
    auto removePartial = qScopeGuard([&] { QFile::remove(partial); });
    createArchive(partial, password);
    {
        // The inner block closes the archive before the file is renamed.
        db::Database local;
        local.setDatabase(partial);
        local.setDatabasePassword(password);
        local.setExclusive(true);
        local.connectArchive();
        // Groups all the inserts, which would otherwise each be committed on their own.
        db::Savepoint fill(local);
        for (const TableData &t : tables)
            insertLocal(local.handle(), t);
        fill.commit();
        for (const TableData &t : tables)
            compare(t, readLocal(local.handle(), t.table), u"nel file scaricato"_s);
    }
    // QFile::rename never replaces a file that appeared meanwhile.
    if (!QFile::rename(partial, path))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile scrivere il file %1.   "_s.arg(path));
    // From here on the file has its final name and there is nothing left to remove.
    removePartial.dismiss();
    return counts(tables);
}

} // namespace archive::server
