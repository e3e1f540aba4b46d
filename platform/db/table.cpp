#include "platform/db/table.h"

#include "platform/db/database.h"
#include "platform/db/dateformat.h"
#include "platform/db/errors.h"
#include "platform/db/sqlite.h"

#include <QHash>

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

} // namespace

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
    if (ordinal < 0 || ordinal >= m_row.calcCount)
        throw Error(ErrorCode::InvalidState, u"   Il campo %1 non è calcolato.   "_s.arg(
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
        throw Error(ErrorCode::InvalidState,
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
        throw Error(ErrorCode::Schema,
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
        throw Error(ErrorCode::InvalidState, u"   La tabella %1 non è aperta.   "_s.arg(m_tableName));
}

void Table::requireRow() const
{
    requireOpen();
    if (m_cur < 0)
        throw Error(ErrorCode::InvalidState, u"   Nessuna scheda selezionata.   "_s);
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
                throw Error(ErrorCode::Schema, u"   Ordinamento non valido: il campo %1 non "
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
        throw Error(ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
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
        throw Error(ErrorCode::Schema,
                    u"   Nell'archivio manca la tabella %1.   "_s.arg(m_tableName));
    for (int i : m_stored) {
        const FieldDef &f = m_fields[i];
        const auto it = declared.constFind(f.name.toLower());
        if (it == declared.cend())
            throw Error(ErrorCode::Schema, u"   Nella tabella %1 manca il campo %2.   "_s.arg(
                                               m_tableName, f.name));
        const auto kind = kindOfDeclared(*it);
        if (!kind || !sameKind(f.kind, *kind))
            throw Error(ErrorCode::Schema, u"   Il campo %2 della tabella %1 non è del tipo "
                                           u"atteso.   "_s.arg(m_tableName, f.name));
    }
    const auto keys = parseSort();
    readAll();
    sortRows(keys);
    try {
        rebuildView();
    } catch (...) {
        m_rows.clear();
        m_order.clear();
        throw;
    }
    m_state = TableState::Browse;
    emit stateChanged(m_state);
    emit viewReset();
    emit currentChanged();
}

void Table::close()
{
    if (!isOpen())
        return;
    m_rows.clear();
    m_rows.shrink_to_fit();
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
    std::vector<Row> rows;
    Statement st(m_database->handle(),
                 u"SELECT %1 FROM %2 ORDER BY rowid"_s.arg(selectList(), quoteIdentifier(m_tableName)));
    const int n = fieldCount();
    const int calcCount = m_calcCount;
    sqlite3_stmt *s = st.get();
    QByteArray scratch;
    scratch.reserve(1 << 16);
    while (st.step()) {
        RowBuilder builder(n, scratch);
        size_t next = 0;
        for (int i = 0; i < n; ++i) {
            if (m_fields[i].calculated) {
                builder.append(nullptr, 0, true);
                continue;
            }
            const int col = int(++next);
            // NULL gives a null pointer; an empty text a valid one.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
            builder.append(text, text ? sqlite3_column_bytes(s, col) : 0, text == nullptr);
        }
        Row row = builder.take();
        row.rowid = sqlite3_column_int64(s, 0);
        row.calcCount = calcCount;
        row.seq = quint32(rows.size());
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
    m_seqBase = quint32(m_rows.size());
    ++m_generation;
}

// A byte string per row whose plain byte order is the wanted order: NULLs first, texts folded
// for case and accents, numbers big-endian with the sign flipped; descending keys inverted.
static void appendKey(std::string &key, const Row &row, int field, const FieldDef &f,
                      const QVariant &calculated, bool descending)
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
            while (p < end) {
                const uint32_t w = foldNext(p, end);
                if (w < 0x80) {
                    key += char(w ? w : 1);
                } else {
                    // Beyond Latin-1: order by code point, after the plain letters.
                    key += char(0x80 | ((w >> 14) & 0x7f));
                    key += char(0x80 | ((w >> 7) & 0x7f));
                    key += char(0x80 | (w & 0x7f));
                }
            }
            key += char(0);
            break;
        }
        }
    }
    if (descending)
        for (size_t i = start; i < key.size(); ++i)
            key[i] = char(~static_cast<unsigned char>(key[i]));
}

void Table::sortRows(const std::vector<SortKey> &keys)
{
    const size_t n = m_rows.size();
    m_order.resize(n);
    for (size_t i = 0; i < n; ++i)
        m_order[i] = int(i);
    if (n == 0)
        return;
    // With no keys the rows go back to the order of reading.
    // All keys in one buffer: one allocation instead of one per row.
    std::string arena;
    arena.reserve(n * 24);
    std::vector<std::pair<quint32, quint32>> spans(n);
    std::string key;
    for (size_t i = 0; i < n; ++i) {
        key.clear();
        for (const SortKey &k : keys)
            appendKey(key, m_rows[i], k.field, m_fields[k.field],
                      m_fields[k.field].calculated ? decode(m_rows[i], k.field) : QVariant(),
                      k.descending);
        spans[i] = {quint32(arena.size()), quint32(key.size())};
        arena += key;
    }
    const char *base = arena.data();
    // The first eight key bytes as a number settle most comparisons without touching the keys.
    struct Entry
    {
        quint64 prefix;
        quint32 seq;
        int row;
    };
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i) {
        quint64 prefix = 0;
        const auto &span = spans[i];
        for (quint32 b = 0; b < 8; ++b)
            prefix = (prefix << 8)
                     | (b < span.second ? static_cast<unsigned char>(base[span.first + b]) : 0u);
        entries[i] = {prefix, m_rows[i].seq, int(i)};
    }
    // Equal keys keep the order of reading.
    std::sort(entries.begin(), entries.end(), [&](const Entry &ea, const Entry &eb) {
        if (ea.prefix != eb.prefix)
            return ea.prefix < eb.prefix;
        const auto &x = spans[size_t(ea.row)], &y = spans[size_t(eb.row)];
        const int c = std::memcmp(base + x.first, base + y.first, std::min(x.second, y.second));
        if (c != 0)
            return c < 0;
        if (x.second != y.second)
            return x.second < y.second;
        return ea.seq < eb.seq;
    });
    for (size_t i = 0; i < n; ++i)
        m_order[i] = entries[i].row;
    // Rows in their sorted place, so that every pass over them reads memory in order.
    std::vector<Row> sorted;
    sorted.reserve(n);
    for (int i : m_order)
        sorted.push_back(std::move(m_rows[size_t(i)]));
    m_rows = std::move(sorted);
    for (size_t i = 0; i < n; ++i)
        m_order[i] = int(i);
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
    // a half-built one with a stale cursor.
    std::vector<int> view;
    view.reserve(m_order.size());
    int keep = -1;
    try {
        for (int i : m_order) {
            Row &row = m_rows[size_t(i)];
            if (row.fieldCount() == 0)
                continue; // deleted
            if (!passes(row))
                continue;
            if (row.rowid == keepRowid)
                keep = int(view.size());
            view.push_back(int(i));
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
    return m_rows[size_t(m_view[size_t(m_cur)])];
}

const Row &Table::currentRow() const
{
    if (isEditing())
        return m_edit;
    return m_rows[size_t(m_view[size_t(m_cur)])];
}

const Row &Table::rowAt(int viewRow) const
{
    if (isEditing() && viewRow == m_cur)
        return m_edit;
    return m_rows[size_t(m_view[size_t(viewRow)])];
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
    rebuildView();
    m_bof = true;
    emit viewReset();
    emit currentChanged();
}

void Table::last()
{
    requireOpen();
    checkBrowseMode();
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
    if (beforeInsert)
        beforeInsert(*this);
    m_edit = Row(fieldCount());
    m_edit.calcCount = m_calcCount;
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
                    throw Error(ErrorCode::FieldTooLong, sizeError(f, length));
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
    throw Error(ErrorCode::Conflict,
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
    size_t next = 0;
    for (int i = 0; i < fieldCount(); ++i) {
        if (m_fields[i].calculated)
            continue;
        const int col = int(++next);
        if (sqlite3_column_type(st.get(), col) == SQLITE_NULL) {
            row.set(i, {}, true);
        } else {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), col));
            row.set(i, QByteArrayView(text, sqlite3_column_bytes(st.get(), col)), false);
        }
    }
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
    exec(h, u"SAVEPOINT quirella_post"_s);
    Row saved = m_edit;
    try {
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
            saved.seq = quint32(m_rows.size()) + m_seqBase;
            reread(saved);
        }
        exec(h, u"RELEASE quirella_post"_s);
    } catch (...) {
        sqlite3_exec(h, "ROLLBACK TO quirella_post", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "RELEASE quirella_post", nullptr, nullptr, nullptr);
        throw;
    }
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
    old = Row();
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
        return ordinal < row.calcCount ? row.calc[size_t(ordinal)] : QVariant();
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
    if (f.kind == FieldKind::DateTime)
        return DateFormat::formatDateTime(fromStorage(row.bytes(field)));
    return QString::fromUtf8(row.bytes(field));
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
        throw Error(ErrorCode::InvalidState,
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
            throw Error(ErrorCode::InvalidValue,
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
            throw Error(ErrorCode::InvalidValue,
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
    m_edit.set(field, bytes, null);
    m_modified = true;
    computeCalc(m_edit);
    emit fieldChanged(field);
    emit rowChanged(m_cur);
}

} // namespace db
