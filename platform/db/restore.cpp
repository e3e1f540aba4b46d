#include "platform/db/restore.h"

#include "platform/core/error.h"
#include "platform/db/archivefile.h"
#include "platform/db/database.h"
#include "platform/db/lockfile.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"
#include "platform/db/upkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <limits>

using namespace Qt::StringLiterals;

namespace db {

namespace {

void mark(const Phase &phase, const char *name)
{
    if (phase)
        phase(name);
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath() + u'/';
}

// A synced copy of the file at `target`, made through a temporary file of the source's folder.
void keepCopy(const QString &source, const QString &target)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile creare la cartella %1.   "_s.arg(
                              QDir::toNativeSeparators(QFileInfo(target).absolutePath())));
    const QString temp = Upkeep::copyToTemporary(source, folderOf(source));
    if (temp.isEmpty() || !Upkeep::replaceWith(temp, target))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile conservare una copia di %1 come %2: nessun file è "
                          u"stato modificato.   "_s.arg(QFileInfo(source).fileName(),
                                                        QDir::toNativeSeparators(target)));
}

// The archive as it stands, with a journal that a crash left, goes to keepAs first.
void keepCurrent(const QString &path, const QString &keepAs)
{
    if (!QFileInfo::exists(path))
        return;
    const QString journal = path + u"-journal"_s;
    if (QFileInfo(journal).size() > 0)
        keepCopy(journal, keepAs + u"-journal"_s);
    keepCopy(path, keepAs);
}

// Reads the rows of one table of the damaged file in rowid order and hands each to `copy`.
// Where a row cannot be read, the next readable one is looked for by seeks at growing steps,
// then the first one narrowed down between the last seek that failed and the one that read.
class RangeReader
{
public:
    RangeReader(sqlite3 *h, const QString &table, const QStringList &columns) : m_h(h)
    {
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdentifier(c);
        m_sql = u"SELECT rowid, %1 FROM %2 WHERE rowid >= ? ORDER BY rowid"_s
                    .arg(quoted.join(u", "_s), quoteIdentifier(table))
                    .toUtf8();
    }

    // Calls copy(statement) for every readable row; returns the ranges that were lost.
    QList<LostRows> read(const std::function<void(sqlite3_stmt *)> &copy, qint64 &rows)
    {
        QList<LostRows> lost;
        std::optional<qint64> lastRead;
        qint64 from = std::numeric_limits<qint64>::min();
        for (;;) {
            if (readFrom(from, copy, rows, lastRead))
                return lost;
            // Rows below `from` are done; something at or above it does not read.
            const std::optional<qint64> next = nextReadable(from);
            lost.append({lastRead, next});
            if (!next)
                return lost;
            from = *next;
        }
    }

private:
    using Stmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

    Stmt prepare(qint64 from) const
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_h, m_sql.constData(), int(m_sql.size()), &st, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(st);
            return Stmt(nullptr, &sqlite3_finalize);
        }
        sqlite3_bind_int64(st, 1, from);
        return Stmt(st, &sqlite3_finalize);
    }

    // True when the table was read to its end; false when a row did not read, with `from` at
    // the rowid after the last one read.
    bool readFrom(qint64 &from, const std::function<void(sqlite3_stmt *)> &copy, qint64 &rows,
                  std::optional<qint64> &lastRead)
    {
        Stmt st = prepare(from);
        if (!st)
            return false;
        for (;;) {
            // The columns, overflow pages included, are read by the step itself.
            const int rc = sqlite3_step(st.get());
            if (rc == SQLITE_DONE)
                return true;
            if (rc != SQLITE_ROW)
                return false;
            const qint64 rowid = sqlite3_column_int64(st.get(), 0);
            // A cell read from zeros or damage can carry a number out of order.
            if (rowid < from)
                return false;
            copy(st.get());
            ++rows;
            lastRead = rowid;
            if (rowid == std::numeric_limits<qint64>::max())
                return true;
            from = rowid + 1;
        }
    }

    // Whether a seek from there lands on something readable (a row, or the table's end).
    bool seekReads(qint64 from, std::optional<qint64> &row) const
    {
        Stmt st = prepare(from);
        if (!st)
            return false;
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) {
            row.reset();
            return true;
        }
        if (rc != SQLITE_ROW || sqlite3_column_int64(st.get(), 0) < from)
            return false;
        row = sqlite3_column_int64(st.get(), 0);
        return true;
    }

    std::optional<qint64> nextReadable(qint64 failed) const
    {
        constexpr qint64 top = std::numeric_limits<qint64>::max();
        qint64 bad = failed;
        qint64 step = 1;
        std::optional<qint64> row;
        qint64 good = 0;
        for (;;) {
            if (bad > top - step)
                return std::nullopt;
            const qint64 probe = bad + step;
            if (seekReads(probe, row)) {
                good = probe;
                break;
            }
            bad = probe;
            step = step > top / 2 ? top : step * 2;
        }
        // The first seek that reads, between the last that failed and the one that read.
        while (good - bad > 1) {
            const qint64 mid = bad + (good - bad) / 2;
            std::optional<qint64> found;
            if (seekReads(mid, found)) {
                good = mid;
                row = found;
            } else {
                bad = mid;
            }
        }
        return row;
    }

    sqlite3 *m_h;
    QByteArray m_sql;
};

QStringList columnsOf(sqlite3 *h, const QString &table)
{
    QStringList columns;
    Statement st(h, u"PRAGMA table_info(%1)"_s.arg(quoteIdentifier(table)));
    while (st.step())
        columns << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
    return columns;
}

QStringList tablesOf(sqlite3 *h)
{
    QStringList tables;
    Statement st(h, u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    u"'sqlite_%' ORDER BY name"_s);
    while (st.step())
        tables << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    return tables;
}

std::optional<qint64> scalar(sqlite3 *h, const QString &sql)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
    if (sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st.get(), 0);
}

// Copies what reads of every table of the target's schema; the target is open and empty.
QList<SalvagedTable> copyReadable(sqlite3 *source, sqlite3 *target)
{
    QList<SalvagedTable> tables;
    Savepoint transaction(target, "quirella_salvage");
    for (const QString &table : tablesOf(target)) {
        SalvagedTable result;
        result.table = table;
        result.total =
            scalar(source, u"SELECT count(*) FROM %1"_s.arg(quoteIdentifier(table))).value_or(-1);
        const QStringList columns = columnsOf(target, table);
        QStringList quoted, marks;
        for (const QString &c : columns) {
            quoted << quoteIdentifier(c);
            marks << u"?"_s;
        }
        Statement insert(target,
                         u"INSERT INTO %1 (rowid, %2) VALUES (?, %3)"_s.arg(
                             quoteIdentifier(table), quoted.join(u", "_s), marks.join(u", "_s)));
        RangeReader reader(source, table, columns);
        result.lost = reader.read(
            [&insert, n = int(columns.size())](sqlite3_stmt *row) {
                insert.reset();
                for (int c = 0; c <= n; ++c)
                    sqlite3_bind_value(insert.get(), c + 1, sqlite3_column_value(row, c));
                insert.step();
            },
            result.rows);
        tables.append(result);
    }
    // Numbers of lost cards are not given again to new ones.
    if (scalar(target, u"SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"_s)
            .value_or(0)
        > 0) {
        Statement seen(source, u"SELECT name, seq FROM sqlite_sequence"_s);
        try {
            while (seen.step()) {
                const QByteArray name(
                    reinterpret_cast<const char *>(sqlite3_column_text(seen.get(), 0)));
                const qint64 seq = sqlite3_column_int64(seen.get(), 1);
                Statement raise(target, u"UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE "
                                        u"name = ?"_s);
                raise.bindInt(1, seq);
                raise.bindText(2, name);
                raise.step();
                if (sqlite3_changes(target) == 0
                    && tablesOf(target).contains(QString::fromUtf8(name))) {
                    Statement add(target,
                                  u"INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"_s);
                    add.bindText(1, name);
                    add.bindInt(2, seq);
                    add.step();
                }
            }
        } catch (const core::Error &) {
            // The damaged file's own counter is lost: the rows that came back set it.
        }
    }
    transaction.commit();
    return tables;
}

// Opens a copy of a damaged archive. The engine refuses a file shorter than its header says it
// is; lengthened with zeros (a sparse hole, no disk space), the pages that remain read, and the
// missing ones fail as damaged pages.
sqlite3 *openPadded(const QString &copy, const QString &password)
{
    QFile file(copy);
    qint64 size = (file.size() + 4095) / 4096 * 4096;
    for (int attempt = 0;; ++attempt) {
        try {
            return detail::openChecked(copy, password);
        } catch (const core::Error &e) {
            if (e.code() != core::ErrorCode::Damaged || attempt == 7 || !file.resize(size))
                throw;
        }
        size *= 2;
    }
}

} // namespace

void restoreArchive(const QString &path, const QString &copy, const QString &password,
                    const QString &keepAs, const Phase &phase)
{
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    QString temp = Upkeep::copyToTemporary(copy, folderOf(path));
    if (temp.isEmpty())
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile copiare %1 nella cartella dell'archivio: nessun file "
                          u"è stato modificato.   "_s.arg(QFileInfo(copy).fileName()));
    auto drop = qScopeGuard([&temp] {
        if (!temp.isEmpty())
            detail::removeCopy(temp);
    });
    mark(phase, "copy");
    detail::checkAndRead(temp, password);
    mark(phase, "check");
    keepCurrent(path, keepAs);
    mark(phase, "kept");
    detail::Handle none;
    detail::putInPlace(none, temp, path);
    temp.clear();
    mark(phase, "renamed");
}

QList<SalvagedTable> salvageArchive(const QString &path, const QString &password,
                                    const QStringList &schema, const QString &keepAs,
                                    const Phase &phase)
{
    LockFile lock;
    lock.acquire(LockFile::pathFor(path), true);
    // Read from a copy: the damaged file itself is never opened for writing, and the copy may
    // be lengthened.
    QString padded = Upkeep::copyToTemporary(path, folderOf(path));
    if (padded.isEmpty())
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile copiare l'archivio danneggiato per leggerlo: nessun "
                          u"file è stato modificato.   "_s);
    auto dropPadded = qScopeGuard([&padded] { detail::removeCopy(padded); });
    detail::Handle source;
    source.h = openPadded(padded, password);
    QString temp = detail::makeTempFile(folderOf(path));
    QFile::remove(temp);
    auto drop = qScopeGuard([&temp] {
        if (!temp.isEmpty())
            detail::removeCopy(temp);
    });
    Database::create(temp, password, schema);
    QList<SalvagedTable> tables;
    {
        detail::Handle target;
        target.h = detail::openChecked(temp, password);
        tables = copyReadable(source.h, target.h);
    }
    source.close();
    detail::removeCopy(padded);
    dropPadded.dismiss();
    mark(phase, "copy");
    qint64 read = 0;
    for (const SalvagedTable &t : std::as_const(tables))
        read += t.rows;
    if (read == 0)
        throw core::Error(core::ErrorCode::Damaged,
                          u"   Dall'archivio %1 non si è potuta leggere nessuna riga: nessun file "
                          u"è stato modificato.   "_s.arg(QFileInfo(path).fileName()));
    // Both in the order of the table names.
    detail::Counts expected;
    for (const SalvagedTable &t : std::as_const(tables))
        expected.append({t.table, t.rows});
    detail::requireCounts(detail::verifyCopy(temp, password), expected);
    detail::syncPath(QFile::encodeName(temp), O_RDONLY);
    mark(phase, "check");
    keepCopy(path, keepAs);
    mark(phase, "kept");
    detail::Handle none;
    detail::putInPlace(none, temp, path);
    temp.clear();
    mark(phase, "renamed");
    return tables;
}

} // namespace db

namespace db {

qint64 countRowsIn(const QString &path, const QString &password, const QString &table)
{
    detail::Handle h;
    h.h = detail::openChecked(path, password);
    Statement st(h.h, u"SELECT count(*) FROM %1"_s.arg(quoteIdentifier(table)));
    st.step();
    return sqlite3_column_int64(st.get(), 0);
}

} // namespace db
