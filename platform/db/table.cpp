#include "platform/db/table.h"

#include "platform/db/database.h"
#include "platform/db/dateformat.h"
#include "platform/core/error.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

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

bool isWholeNumber(QByteArrayView bytes)
{
    qint64 value = 0;
    const char *begin = bytes.data();
    const auto [end, error] = std::from_chars(begin, begin + bytes.size(), value);
    return error == std::errc() && end == begin + bytes.size() && bytes.size() > 0;
}

qint64 parseInt(QByteArrayView bytes)
{
    qint64 value = 0;
    const char *begin = bytes.data();
    std::from_chars(begin, begin + bytes.size(), value);
    return value;
}

// Case- and accent-insensitive weight of the character at p, advancing p: ASCII lowered, the
// Latin-1 letters of Italian text as their plain letter, other characters their code point.
inline uint32_t foldNext(const unsigned char *&p, const unsigned char *end)
{
    const unsigned char c = *p++;
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    uint32_t cp = 0;
    int extra = 0;
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else {
        cp = c & 0x07;
        extra = 3;
    }
    while (extra-- > 0 && p < end)
        cp = (cp << 6) | (*p++ & 0x3F);
    if (cp >= 0xC0 && cp <= 0xFF) {
        static const char base[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"  // C0-DF
                                   "aaaaaaaceeeeiiiidnooooo/ouuuuyty"; // E0-FF
        const char b = base[cp - 0xC0];
        if (b != '*' && b != '/')
            return uint32_t(b);
    }
    return cp;
}

QString sizeError(const FieldDef &f, qsizetype length)
{
    return u"   Il testo del campo %1 è troppo lungo: %2 caratteri, al massimo %3. Accorciarlo "
           u"per poter salvare.   "_s.arg(f.name).arg(length).arg(f.size);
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

// A whole table is read once from start to end: a page cache helps nothing there, and would
// only add to the peak of memory. The connection's own size comes back afterwards.
class SmallCacheDuringRead
{
public:
    explicit SmallCacheDuringRead(sqlite3 *h) : m_h(h)
    {
        Statement st(h, u"PRAGMA cache_size"_s);
        if (st.step())
            m_size = sqlite3_column_int64(st.get(), 0);
        sqlite3_exec(h, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
    }
    ~SmallCacheDuringRead()
    {
        const QByteArray sql = "PRAGMA cache_size = " + QByteArray::number(m_size);
        sqlite3_exec(m_h, sql.constData(), nullptr, nullptr, nullptr);
    }
    Q_DISABLE_COPY_MOVE(SmallCacheDuringRead)

private:
    sqlite3 *m_h;
    qint64 m_size = -2000;
};

// Record ----------------------------------------------------------------------------------

bool Record::isNull(int field) const
{
    if (m_table.fields()[field].calculated)
        return !m_table.decode(m_row, field).isValid();
    return m_row.isNull(field);
}

QByteArrayView Record::utf8(int field) const
{
    return m_row.bytes(field);
}

QVariant Record::value(int field) const
{
    return m_table.decode(m_row, field);
}

QString Record::text(int field) const
{
    return m_table.displayText(m_row, field);
}

QDateTime Record::dateTime(int field) const
{
    return m_row.isNull(field) ? QDateTime() : fromStorage(m_row.bytes(field));
}

void Record::setCalculated(int field, const QVariant &value)
{
    const int ordinal = m_table.calcOrdinal(field);
    if (ordinal < 0 || quint32(ordinal) >= m_row.calcCount)
        throw core::Error(core::ErrorCode::InvalidState, u"   Il campo %1 non è calcolato.   "_s.arg(
                                                 m_table.fields()[field].name));
    m_row.calc[size_t(ordinal)] = value;
}

// Table -----------------------------------------------------------------------------------

Table::Table(Database *database, const QString &tableName, const FieldDefs &fields,
             QObject *parent)
    : QObject(parent), m_database(database), m_tableName(tableName), m_fields(fields)
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (!m_fields[i].calculated)
            m_stored.push_back(i);
        m_calcOrdinal.push_back(m_fields[i].calculated ? m_calcCount++ : -1);
    }
    if (m_calcCount > Row::MaxCalculated)
        throw core::Error(core::ErrorCode::InvalidState,
                    u"   Troppi campi calcolati nella tabella %1.   "_s.arg(tableName));
    if (database)
        connect(database, &Database::aboutToDisconnect, this, &Table::close);
}

Table::~Table() = default;

int Table::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int Table::requireField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw core::Error(core::ErrorCode::Schema,
                    u"   Il campo %1 non esiste nella tabella %2.   "_s.arg(name, m_tableName));
    return i;
}

QStringList Table::storedFieldNames() const
{
    QStringList names;
    for (int i : m_stored)
        names << m_fields[i].name;
    return names;
}

void Table::setFiltered(bool on)
{
    m_filtered = on;
}

void Table::requireOpen() const
{
    if (m_state == TableState::Inactive)
        throw core::Error(core::ErrorCode::InvalidState, u"   La tabella %1 non è aperta.   "_s.arg(m_tableName));
}

void Table::requireRow() const
{
    requireOpen();
    if (m_cur < 0)
        throw core::Error(core::ErrorCode::InvalidState, u"   Nessuna scheda selezionata.   "_s);
}

std::vector<Table::SortKey> Table::parseSort() const
{
    std::vector<SortKey> keys;
    for (const QString &line : m_sortedBy) {
        for (QString entry : line.split(u',', Qt::SkipEmptyParts)) {
            entry = entry.trimmed();
            bool descending = false;
            if (entry.endsWith(u" DESC", Qt::CaseInsensitive)) {
                descending = true;
                entry.chop(5);
            } else if (entry.endsWith(u" ASC", Qt::CaseInsensitive)) {
                entry.chop(4);
            }
            entry = entry.trimmed();
            if (entry.startsWith(u'[') && entry.endsWith(u']'))
                entry = entry.mid(1, entry.size() - 2);
            const int field = fieldIndex(entry);
            if (field < 0)
                throw core::Error(core::ErrorCode::Schema, u"   Ordinamento non valido: il campo %1 non "
                                               u"esiste nella tabella %2.   "_s.arg(entry, m_tableName));
            keys.push_back({field, descending});
        }
    }
    return keys;
}

QString Table::selectList() const
{
    QStringList cols{u"rowid"_s};
    for (int i : m_stored)
        cols << quoteIdentifier(m_fields[i].name);
    return cols.join(u", ");
}

void Table::open()
{
    if (isOpen())
        return;
    if (!m_database || !m_database->connected())
        throw core::Error(core::ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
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
            throw core::Error(core::ErrorCode::Schema, u"   Nella tabella %1 manca il campo %2.   "_s.arg(
                                               m_tableName, f.name));
        const auto kind = kindOfDeclared(*it);
        if (!kind || !sameKind(f.kind, *kind))
            throw core::Error(core::ErrorCode::Schema, u"   Il campo %2 della tabella %1 non è del tipo "
                                           u"atteso.   "_s.arg(m_tableName, f.name));
    }
    const auto keys = parseSort();
    if (std::exchange(m_deferRead, false))
        readFirst(keys);
    else
        readAll();
    sortRows(keys);
    try {
        rebuildView();
    } catch (...) {
        abandonRead();
        m_rows.clear();
        m_order.clear();
        throw;
    }
    m_state = TableState::Browse;
    emit stateChanged(m_state);
    emit viewReset();
    emit currentChanged();
    if (m_partial)
        readRestLater();
}

void Table::close()
{
    if (!isOpen())
        return;
    abandonRead();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_textArena.clear();
    m_metaArena.clear();
    dropSortCaches();
    m_order.clear();
    m_view.clear();
    m_edit = Row();
    m_modified = false;
    m_cur = -1;
    m_bof = m_eof = true;
    setState(TableState::Inactive);
    emit viewReset();
    emit currentChanged();
}

void Table::readAll()
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    dropSortCaches();
    sqlite3 *h = m_database->handle();
    SmallCacheDuringRead smallCache(h);
    Statement st(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(selectList(), quoteIdentifier(m_tableName)));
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
    Statement st(h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(cols.join(u", "), quoteIdentifier(m_tableName)));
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
    Statement st(m_database->handle(), u"SELECT max(rowid) FROM %1"_s.arg(quoteIdentifier(m_tableName)));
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
        m_rest = std::make_unique<Statement>(
            h, u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(selectList(), quoteIdentifier(m_tableName)));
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
        Row row = m_encoder->encode(values.data(), m_restText, m_restMeta, quint32(m_restRows.size()));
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
            values[size_t(i)] = {text, text ? sqlite3_column_bytes(st.get(), col) : 0, text == nullptr};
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

void Table::setField(Row &row, int field, QByteArrayView utf8, bool null)
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    auto values = m_encoder->values(row);
    values.resize(size_t(fieldCount()));
    // The new value may live in the row itself; copy it out before re-encoding.
    const QByteArray copy = utf8.toByteArray();
    values[size_t(field)] = {copy.constData(), copy.size(), null};
    Row built = m_encoder->encodeOwned(values.data());
    built.rowid = row.rowid;
    built.version = row.version;
    built.index = row.index;
    built.calcEpoch = row.calcEpoch;
    built.calc = row.calc;
    built.calcCount = row.calcCount;
    row = std::move(built);
}

// A byte string whose plain byte order is the wanted ascending order of one field: NULLs
// first, texts folded for case and accents, numbers big-endian with the sign flipped. No key
// is a prefix of another of the same field, so keys of several fields compare one after the
// other, and a descending field compares its keys the other way round.
static void appendKey(std::string &key, const Row &row, int field, const FieldDef &f,
                      const QVariant &calculated, size_t limit = std::string::npos)
{
    const size_t start = key.size();
    if (row.fieldCount() == 0) {
        return; // a deleted row
    } else if (f.calculated) {
        key += calculated.isValid() ? char(1) : char(0);
        key += calculated.toBool() ? char(1) : char(0);
    } else if (row.isNull(field)) {
        key += char(0);
    } else {
        key += char(1);
        const QByteArrayView bytes = row.bytes(field);
        switch (f.kind) {
        case FieldKind::AutoNumber:
        case FieldKind::Integer: {
            const quint64 v = quint64(parseInt(bytes)) ^ (quint64(1) << 63);
            for (int shift = 56; shift >= 0; shift -= 8)
                key += char((v >> shift) & 0xff);
            break;
        }
        case FieldKind::DateTime:
            key.append(bytes.data(), size_t(bytes.size()));
            key += char(0);
            break;
        default: {
            auto p = reinterpret_cast<const unsigned char *>(bytes.data());
            const auto end = p + bytes.size();
            // At most three key bytes per byte of text, and the terminator.
            const size_t room = std::min(size_t(bytes.size()) * 3, limit == std::string::npos ? limit : limit + 3) + 1;
            const size_t base = key.size();
            key.resize(base + room);
            char *out = key.data() + base;
            char *const first = out;
            const size_t budget = limit == std::string::npos ? limit : limit - (base - start);
            while (p < end && size_t(out - first) < budget) {
                const uint32_t w = foldNext(p, end);
                if (w < 0x80) {
                    *out++ = char(w ? w : 1);
                } else {
                    // Beyond Latin-1: order by code point, after the plain letters.
                    *out++ = char(0x80 | ((w >> 14) & 0x7f));
                    *out++ = char(0x80 | ((w >> 7) & 0x7f));
                    *out++ = char(0x80 | (w & 0x7f));
                }
            }
            *out++ = char(0);
            key.resize(base + size_t(out - first));
            break;
        }
        }
    }
}

// The keys of one field for every row, built once: the first eight bytes as a number, which
// settles most comparisons, and the first KeyBytes bytes, which settle nearly all others.
// Only rows whose keys are longer and agree that far fold their texts again.
struct Table::ColumnKeys
{
    static constexpr size_t KeyBytes = 48;
    int field = -1;
    std::vector<quint64> prefix, prefix2; // key bytes 0-7 and 8-15
    std::vector<quint32> offset; // one more than rows; the top bit marks a cut key
    std::string bytes;

    QByteArrayView key(size_t row) const
    {
        const quint32 b = offset[row] & 0x7fffffffu, e = offset[row + 1] & 0x7fffffffu;
        return QByteArrayView(bytes.data() + b, e - b);
    }
    bool cut(size_t row) const { return (offset[row + 1] & 0x80000000u) != 0; }
};

std::shared_ptr<const Table::ColumnKeys> Table::columnKeys(int field)
{
    for (size_t k = 0; k < m_keys.size(); ++k) {
        if (m_keys[k]->field == field) {
            // Most recently used last.
            std::rotate(m_keys.begin() + qsizetype(k), m_keys.begin() + qsizetype(k) + 1, m_keys.end());
            return m_keys.back();
        }
    }
    const FieldDef &f = m_fields[field];
    auto keys = std::make_shared<ColumnKeys>();
    keys->field = field;
    const size_t n = m_rows.size();
    keys->prefix.resize(n);
    keys->prefix2.resize(n);
    keys->offset.resize(n + 1);
    keys->bytes.reserve(n * 16);
    keys->offset[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const Row &row = m_rows[i];
        const size_t start = keys->bytes.size();
        appendKey(keys->bytes, row, field, f, f.calculated ? decode(row, field) : QVariant(),
                  ColumnKeys::KeyBytes);
        const size_t size = keys->bytes.size() - start;
        quint64 prefix = 0, prefix2 = 0;
        for (size_t b = 0; b < 8; ++b)
            prefix = (prefix << 8) | (b < size ? static_cast<unsigned char>(keys->bytes[start + b]) : 0u);
        for (size_t b = 8; b < 16; ++b)
            prefix2 = (prefix2 << 8) | (b < size ? static_cast<unsigned char>(keys->bytes[start + b]) : 0u);
        keys->prefix[i] = prefix;
        keys->prefix2[i] = prefix2;
        const bool cut = !f.calculated && f.kind != FieldKind::Integer && f.kind != FieldKind::AutoNumber
                         && f.kind != FieldKind::DateTime && row.fieldCount() != 0 && !row.isNull(field)
                         && size > ColumnKeys::KeyBytes;
        keys->offset[i + 1] = quint32(keys->bytes.size()) | (cut ? 0x80000000u : 0u);
    }
    if (keys->bytes.size() >= 0x80000000u)
        throw core::Error(core::ErrorCode::Generic, u"   Troppi dati da ordinare nella tabella %1.   "_s.arg(m_tableName));
    // Calculated values change without the rows changing: their keys are not kept.
    if (!f.calculated) {
        m_keys.push_back(keys);
        while (m_keys.size() > 2)
            m_keys.erase(m_keys.begin());
    }
    return keys;
}

void Table::dropSortCaches()
{
    m_keys.clear();
    m_orders.clear();
}

void Table::sortRows(const std::vector<SortKey> &keys)
{
    std::string spec;
    bool cacheable = true;
    for (const SortKey &k : keys) {
        spec += std::to_string(k.field) + (k.descending ? "d," : "a,");
        if (m_fields[k.field].calculated)
            cacheable = false;
    }
    if (cacheable) {
        for (auto &entry : m_orders) {
            if (entry.first == spec) {
                m_order = entry.second;
                return;
            }
        }
    }
    const size_t n = m_rows.size();
    std::vector<quint32> live;
    live.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (m_rows[i].fieldCount() != 0)
            live.push_back(quint32(i));
    if (keys.empty()) {
        // With no keys the rows go back to the order of reading.
        m_order.assign(live.begin(), live.end());
        return;
    }
    for (const SortKey &k : keys)
        if (m_fields[k.field].calculated)
            for (size_t i = 0; i < n; ++i)
                computeCalc(m_rows[i]);
    std::vector<std::shared_ptr<const ColumnKeys>> columns;
    for (const SortKey &k : keys)
        columns.push_back(columnKeys(k.field));
    std::string keyA, keyB;
    auto compareField = [&](size_t c, quint32 a, quint32 b) -> int {
        const ColumnKeys &col = *columns[c];
        const QByteArrayView ka = col.key(a), kb = col.key(b);
        int r = std::memcmp(ka.data(), kb.data(), size_t(std::min(ka.size(), kb.size())));
        if (r == 0) {
            if (col.cut(a) && col.cut(b)) {
                keyA.clear();
                keyB.clear();
                const FieldDef &f = m_fields[keys[c].field];
                appendKey(keyA, m_rows[a], keys[c].field, f, QVariant());
                appendKey(keyB, m_rows[b], keys[c].field, f, QVariant());
                r = keyA.compare(keyB);
            } else {
                r = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
            }
        }
        return keys[c].descending ? -r : r;
    };

    // A stable radix sort on the first field's first sixteen key bytes, then the runs that
    // share them in full order: the rest of the first key, the other keys, and the order of
    // reading.
    struct Entry
    {
        quint64 prefix;
        quint64 prefix2;
        quint32 row;
    };
    const ColumnKeys &first = *columns[0];
    const bool desc = keys[0].descending;
    const size_t m = live.size();
    std::vector<Entry> a(m), b(m);
    for (size_t i = 0; i < m; ++i) {
        const quint64 p = first.prefix[live[i]], p2 = first.prefix2[live[i]];
        a[i] = {desc ? ~p : p, desc ? ~p2 : p2, live[i]};
    }
    for (int pass = 0; pass < 16; ++pass) {
        const int shift = 8 * (pass % 8);
        const bool low = pass < 8;
        auto digit = [&](const Entry &e) { return size_t(((low ? e.prefix2 : e.prefix) >> shift) & 0xff); };
        size_t count[257] = {};
        for (const Entry &e : a)
            ++count[digit(e) + 1];
        if (m == 0 || count[digit(a[0]) + 1] == m)
            continue; // every entry has the same byte here
        for (int d = 0; d < 256; ++d)
            count[d + 1] += count[d];
        for (const Entry &e : a)
            b[count[digit(e)]++] = e;
        a.swap(b);
    }
    const bool deep = columns.size() > 1;
    for (size_t i = 0; i < m;) {
        size_t j = i + 1;
        while (j < m && a[j].prefix == a[i].prefix && a[j].prefix2 == a[i].prefix2)
            ++j;
        if (j - i > 1) {
            // Keys shorter than the prefixes are whole in them: equal prefixes mean equal keys.
            const QByteArrayView k0 = first.key(a[i].row);
            // A run of one and the same whole value (a town shared by many cards) is in the
            // order of reading already.
            bool same = !deep && !first.cut(a[i].row);
            for (size_t k = i + 1; same && k < j; ++k)
                same = !first.cut(a[k].row) && first.key(a[k].row) == k0;
            if (!same && (k0.size() > 16 || deep || first.cut(a[i].row)))
                std::stable_sort(a.begin() + qsizetype(i), a.begin() + qsizetype(j),
                                 [&](const Entry &x, const Entry &y) {
                                     for (size_t c = 0; c < columns.size(); ++c) {
                                         const int r = compareField(c, x.row, y.row);
                                         if (r != 0)
                                             return r < 0;
                                     }
                                     return x.row < y.row;
                                 });
        }
        i = j;
    }
    m_order.resize(m);
    for (size_t i = 0; i < m; ++i)
        m_order[i] = int(a[i].row);
    if (cacheable) {
        m_orders.emplace_back(std::move(spec), m_order);
        while (m_orders.size() > 8)
            m_orders.erase(m_orders.begin());
    }
}

void Table::invalidateCalculated()
{
    ++m_calcEpoch;
}

void Table::computeCalc(Row &row)
{
    if (!calcFields || row.calcCount == 0 || m_inCalc)
        return;
    // Unless the owner said the values follow the clock, they depend on the row and on what
    // the owner changed with invalidateCalculated(): compute them once per row and epoch.
    if (!m_calcVolatile && row.calcEpoch == m_calcEpoch && &row != &m_edit)
        return;
    row.calcEpoch = m_calcEpoch;
    m_inCalc = true;
    try {
        Record record(*this, row);
        calcFields(record);
    } catch (...) {
        m_inCalc = false;
        throw;
    }
    m_inCalc = false;
}

bool Table::passes(Row &row)
{
    computeCalc(row);
    if (!m_filtered || !filterRecord)
        return true;
    return filterRecord(Record(*this, row));
}

void Table::rebuildView(qint64 keepRowid)
{
    // Built aside, so that a hook that throws leaves an empty view with no cursor rather than
    // a half-built one with a stale cursor. The rows are tested in the order of reading,
    // which is the order of memory, and then taken in the order of the sort.
    std::vector<int> view;
    view.reserve(m_order.size());
    int keep = -1;
    if (m_partial) {
        // Until the rest is read every row is shown; the filter and the calculated fields
        // need the whole row.
        m_view = m_order;
        if (keepRowid >= 0)
            for (size_t i = 0; i < m_view.size(); ++i)
                if (m_rows[size_t(m_view[i])].rowid == keepRowid)
                    keep = int(i);
        m_cur = m_view.empty() ? -1 : (keep >= 0 ? keep : 0);
        m_bof = m_cur <= 0;
        m_eof = m_view.empty();
        return;
    }
    try {
        std::vector<quint8> pass(m_rows.size(), 0);
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].fieldCount() != 0)
                pass[i] = passes(m_rows[i]) ? 1 : 0;
        for (int i : m_order) {
            if (!pass[size_t(i)])
                continue;
            if (keepRowid >= 0 && m_rows[size_t(i)].rowid == keepRowid)
                keep = int(view.size());
            view.push_back(i);
        }
    } catch (...) {
        m_view.clear();
        m_cur = -1;
        m_bof = m_eof = true;
        if (isOpen()) {
            emit viewReset();
            emit currentChanged();
        }
        throw;
    }
    m_view = std::move(view);
    m_cur = m_view.empty() ? -1 : (keep >= 0 ? keep : 0);
    m_bof = m_cur <= 0;
    m_eof = m_view.empty();
}

void Table::setState(TableState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void Table::setCursor(int viewRow)
{
    if (m_view.empty()) {
        m_cur = -1;
        m_bof = m_eof = true;
    } else {
        m_cur = std::clamp(viewRow, 0, int(m_view.size()) - 1);
        m_bof = false;
        m_eof = false;
    }
    emit currentChanged();
}

Row &Table::currentRow()
{
    if (isEditing())
        return m_edit;
    return ensureRow(size_t(m_view[size_t(m_cur)]));
}

const Row &Table::currentRow() const
{
    if (isEditing())
        return m_edit;
    return ensureRow(size_t(m_view[size_t(m_cur)]));
}

const Row &Table::rowAt(int viewRow) const
{
    if (isEditing() && viewRow == m_cur)
        return m_edit;
    return ensureRow(size_t(m_view[size_t(viewRow)]));
}

void Table::checkBrowseMode()
{
    if (!isEditing())
        return;
    if (m_modified)
        post();
    else
        cancel();
}

void Table::first()
{
    requireOpen();
    checkBrowseMode();
    completeRead();
    rebuildView();
    m_bof = true;
    emit viewReset();
    emit currentChanged();
}

void Table::last()
{
    requireOpen();
    checkBrowseMode();
    completeRead();
    if (m_view.empty()) {
        setCursor(-1);
        return;
    }
    m_cur = int(m_view.size()) - 1;
    m_bof = m_cur == 0;
    m_eof = true;
    emit currentChanged();
}

void Table::next()
{
    requireOpen();
    checkBrowseMode();
    if (m_cur + 1 < int(m_view.size())) {
        setCursor(m_cur + 1);
    } else {
        m_eof = true;
    }
}

void Table::prior()
{
    requireOpen();
    checkBrowseMode();
    if (m_cur > 0) {
        setCursor(m_cur - 1);
    } else {
        m_bof = true;
    }
}

void Table::moveTo(int viewRow)
{
    requireOpen();
    if (viewRow == m_cur)
        return;
    checkBrowseMode();
    setCursor(viewRow);
}

void Table::moveBy(int delta)
{
    requireOpen();
    if (m_cur < 0)
        return;
    moveTo(std::clamp(m_cur + delta, 0, int(m_view.size()) - 1));
}

void Table::applySort()
{
    requireOpen();
    const auto keys = parseSort();
    checkBrowseMode();
    completeRead();
    sortRows(keys);
    rebuildView();
    m_bof = true;
    emit viewReset();
    emit currentChanged();
}

void Table::refresh()
{
    requireOpen();
    checkBrowseMode();
    const qint64 keep = m_cur >= 0 ? currentRow().rowid : -1;
    const auto keys = parseSort();
    abandonRead();
    readAll();
    sortRows(keys);
    rebuildView(keep);
    emit viewReset();
    emit currentChanged();
}

void Table::insert()
{
    beginInsert(false);
}

void Table::append()
{
    beginInsert(true);
}

void Table::beginInsert(bool atEnd)
{
    requireOpen();
    checkBrowseMode();
    completeRead();
    if (beforeInsert)
        beforeInsert(*this);
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    {
        const std::vector<RowEncoder::Value> nulls(static_cast<size_t>(fieldCount()));
        m_edit = m_encoder->encodeOwned(nulls.data());
    }
    m_edit.calcCount = quint32(m_calcCount);
    m_edit.index = quint32(m_rows.size());
    // Where the cursor is once a pending row has been saved or dropped.
    const int pos = atEnd ? int(m_view.size()) : std::max(m_cur, 0);
    m_view.insert(m_view.begin() + pos, -1);
    m_cur = pos;
    m_bof = m_eof = false;
    setState(TableState::Insert);
    emit rowInserted(pos);
    try {
        if (onNewRecord)
            onNewRecord(*this);
        computeCalc(m_edit);
    } catch (...) {
        cancel();
        throw;
    }
    // What the new-record hook wrote is no change of the user's.
    m_modified = false;
    emit currentChanged();
}

void Table::edit()
{
    requireOpen();
    if (isEditing())
        return;
    completeRead();
    if (m_view.empty()) {
        insert();
        return;
    }
    m_edit = currentRow();
    m_modified = false;
    setState(TableState::Edit);
}

void Table::cancel()
{
    if (!isEditing())
        return;
    if (m_state == TableState::Insert) {
        const int pos = m_cur;
        m_view.erase(m_view.begin() + pos);
        m_edit = Row();
        m_modified = false;
        m_state = TableState::Browse;
        m_cur = m_view.empty() ? -1 : std::min(pos, int(m_view.size()) - 1);
        m_bof = m_cur <= 0;
        m_eof = m_view.empty();
        emit rowRemoved(pos);
        emit stateChanged(m_state);
    } else {
        m_edit = Row();
        m_modified = false;
        setState(TableState::Browse);
        emit rowChanged(m_cur);
    }
    emit currentChanged();
}

void Table::validate(const Row &row) const
{
    for (int i : m_stored) {
        const FieldDef &f = m_fields[i];
        if (f.kind == FieldKind::Text && f.size > 0 && !row.isNull(i)) {
            const QByteArrayView bytes = row.bytes(i);
            // Cheap bound first: a UTF-8 text has at least one byte per character.
            if (bytes.size() > f.size) {
                const qsizetype length = QString::fromUtf8(bytes).size();
                if (length > f.size)
                    throw core::Error(core::ErrorCode::FieldTooLong, sizeError(f, length));
            }
        }
    }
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
    throw core::Error(core::ErrorCode::Conflict,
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
    fresh.rowid = row.rowid;
    fresh.version = row.version;
    fresh.index = row.index;
    fresh.calcEpoch = row.calcEpoch;
    fresh.calc = row.calc;
    fresh.calcCount = row.calcCount;
    row = std::move(fresh);
}

void Table::post()
{
    if (!isEditing())
        return;
    if (beforePost)
        beforePost(*this);
    validate(m_edit);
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
        Statement st(h, u"UPDATE %1 SET %2 WHERE %3"_s.arg(
                            quoteIdentifier(m_tableName), sets.join(u", "), unchangedCondition()));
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
    dropSortCaches();
    if (m_state == TableState::Edit) {
        m_rows[size_t(m_view[size_t(m_cur)])] = std::move(saved);
    } else {
        m_rows.push_back(std::move(saved));
        m_order.push_back(int(m_rows.size()) - 1);
        m_view[size_t(m_cur)] = int(m_rows.size()) - 1;
    }
    m_edit = Row();
    m_modified = false;
    computeCalc(m_rows[size_t(m_view[size_t(m_cur)])]);
    setState(TableState::Browse);
    emit rowChanged(m_cur);
    emit currentChanged();
    if (afterPost)
        afterPost(*this);
}

void Table::remove()
{
    requireOpen();
    completeRead();
    if (m_state == TableState::Insert) {
        cancel();
        return;
    }
    requireRow();
    // Asked before the edit is dropped: a refused delete leaves the typing in place.
    if (beforeDelete)
        beforeDelete(*this);
    if (m_state == TableState::Edit)
        cancel();
    const int pos = m_cur;
    Row &old = m_rows[size_t(m_view[size_t(pos)])];
    sqlite3 *h = m_database->handle();
    Statement st(h, u"DELETE FROM %1 WHERE %2"_s.arg(quoteIdentifier(m_tableName),
                                                    unchangedCondition()));
    int index = 1;
    bindUnchanged(st, index, old);
    st.step();
    if (sqlite3_changes(h) == 0)
        throwConflict();
    const quint32 position = old.index;
    old = Row();
    old.index = position;
    dropSortCaches();
    m_view.erase(m_view.begin() + pos);
    // The cursor is valid again before anybody hears of the removal.
    if (m_view.empty()) {
        m_cur = -1;
        m_bof = m_eof = true;
    } else {
        m_cur = std::min(pos, int(m_view.size()) - 1);
        m_bof = m_eof = false;
    }
    emit rowRemoved(pos);
    emit currentChanged();
}

QVariant Table::decode(const Row &row, int field) const
{
    const FieldDef &f = m_fields[field];
    if (f.calculated) {
        const int ordinal = m_calcOrdinal[size_t(field)];
        return ordinal >= 0 && quint32(ordinal) < row.calcCount ? row.calc[size_t(ordinal)] : QVariant();
    }
    if (row.isNull(field))
        return {};
    const QByteArrayView bytes = row.bytes(field);
    switch (f.kind) {
    case FieldKind::AutoNumber:
    case FieldKind::Integer:
        return QVariant(parseInt(bytes));
    case FieldKind::DateTime:
        return QVariant(fromStorage(bytes));
    case FieldKind::Boolean:
        return QVariant(bytes == "1" || bytes.compare("true", Qt::CaseInsensitive) == 0);
    default:
        return QVariant(QString::fromUtf8(bytes));
    }
}

QString Table::displayText(const Row &row, int field) const
{
    const FieldDef &f = m_fields[field];
    if (f.calculated || f.kind == FieldKind::Boolean) {
        const QVariant v = decode(row, field);
        if (!v.isValid())
            return {};
        if (f.kind == FieldKind::Boolean)
            return v.toBool() ? u"True"_s : u"False"_s;
        return v.toString();
    }
    if (row.isNull(field))
        return {};
    // Dates were formatted as the row was read.
    return QString::fromUtf8(row.display(field));
}

QVariant Table::value(int field) const
{
    if (m_cur < 0 || !isOpen())
        return {};
    return decode(currentRow(), field);
}

QString Table::text(int field) const
{
    if (m_cur < 0 || !isOpen())
        return {};
    return displayText(currentRow(), field);
}

QDateTime Table::dateTime(int field) const
{
    const QVariant v = value(field);
    return v.isValid() ? v.toDateTime() : QDateTime();
}

bool Table::isNull(int field) const
{
    return !value(field).isValid();
}

QString Table::textAt(int viewRow, int field) const
{
    return displayText(rowAt(viewRow), field);
}

QVariant Table::valueAt(int viewRow, int field) const
{
    return decode(rowAt(viewRow), field);
}

void Table::setValue(int field, const QVariant &v)
{
    requireOpen();
    const FieldDef &f = m_fields[field];
    if (f.calculated || f.kind == FieldKind::AutoNumber)
        throw core::Error(core::ErrorCode::InvalidState,
                    u"   Il campo %1 non può essere modificato.   "_s.arg(f.name));
    if (!isEditing())
        edit();
    QByteArray bytes;
    bool null = false;
    switch (f.kind) {
    case FieldKind::Integer: {
        const QString s = v.isValid() ? v.toString().trimmed() : QString();
        if (s.isEmpty()) {
            null = true;
            break;
        }
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok || n < f.minValue || n > f.maxValue)
            throw core::Error(core::ErrorCode::InvalidValue,
                        u"   Il campo %1 accetta solo numeri interi da %2 a %3.   "_s.arg(f.name)
                            .arg(f.minValue)
                            .arg(f.maxValue));
        bytes = QByteArray::number(n);
        break;
    }
    case FieldKind::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0));
        else if (v.typeId() == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (v.isValid() && !v.toString().isEmpty())
            dt = fromStorage(QStringView(v.toString()));
        if (v.isValid() && !v.toString().isEmpty() && !dt.isValid())
            throw core::Error(core::ErrorCode::InvalidValue,
                        u"   Data non valida per il campo %1.   "_s.arg(f.name));
        null = !dt.isValid();
        bytes = toStorage(dt).toUtf8();
        break;
    }
    default: {
        const QString s = v.isValid() ? v.toString() : QString();
        null = s.isEmpty();
        bytes = s.toUtf8();
        break;
    }
    }
    setField(m_edit, field, bytes, null);
    m_modified = true;
    computeCalc(m_edit);
    emit fieldChanged(field);
    emit rowChanged(m_cur);
}

} // namespace db
