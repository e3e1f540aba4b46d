#include "import/conversion.h"

#include "archive/schema.h"
#include "import/jetheader.h"
#include "import/jetsource.h"
#include "import/readerstream.h"
#include "platform/core/error.h"
#include "platform/db/lockfile.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace jetimport {
namespace {

const QString NothingChanged = u"nessun file è stato modificato"_s;

[[noreturn]] void schemaError(const QString &text)
{
    throw core::Error(
        core::ErrorCode::Schema,
        u"   %1: l'archivio non è stato convertito e %2.   "_s.arg(text, NothingChanged));
}

[[noreturn]] void ioError(const QString &text)
{
    throw core::Error(core::ErrorCode::Io, u"   %1: %2.   "_s.arg(text, NothingChanged));
}

// What a field of the archive accepts from a Jet column.
bool kindAccepts(db::FieldKind kind, int jetType)
{
    switch (kind) {
    case db::FieldKind::AutoNumber:
    case db::FieldKind::Integer:
        return jetType == jetstream::Byte || jetType == jetstream::Int16
               || jetType == jetstream::Int32;
    case db::FieldKind::Text:
        return jetType == jetstream::TextType;
    case db::FieldKind::LongText:
        return jetType == jetstream::Memo;
    case db::FieldKind::DateTime:
        return jetType == jetstream::DateTime;
    case db::FieldKind::Boolean:
        break;
    }
    return false;
}

QString kindName(db::FieldKind kind)
{
    switch (kind) {
    case db::FieldKind::AutoNumber:
    case db::FieldKind::Integer:
        return u"numero intero"_s;
    case db::FieldKind::Text:
        return u"testo"_s;
    case db::FieldKind::LongText:
        return u"memo"_s;
    case db::FieldKind::DateTime:
        return u"data/ora"_s;
    case db::FieldKind::Boolean:
        break;
    }
    return u"sì/no"_s;
}

QString jetTypeName(int type)
{
    switch (type) {
    case jetstream::Bool:
        return u"sì/no"_s;
    case jetstream::Byte:
    case jetstream::Int16:
    case jetstream::Int32:
        return u"numero intero"_s;
    case jetstream::Money:
        return u"valuta"_s;
    case jetstream::Float:
    case jetstream::Float64:
        return u"numero decimale"_s;
    case jetstream::DateTime:
        return u"data/ora"_s;
    case jetstream::TextType:
        return u"testo"_s;
    case jetstream::Memo:
        return u"memo"_s;
    case jetstream::Binary:
    case jetstream::Ole:
        return u"oggetto binario"_s;
    default:
        return u"sconosciuto"_s;
    }
}

// One of the five tables: where each archive field comes from in the Jet table's columns.
struct TableMap
{
    QString name;          // the archive's table name
    db::FieldDefs fields;  // in the archive's stored order
    QVector<int> sourceOf; // Jet column index per field
    int jetIndex = -1;
    bool isCards = false;
    qint64 rows = 0;
    quint64 hash = 0; // sum of the row hashes of what was written
};

int findTable(const QVector<JetTable> &tables, const QString &name)
{
    for (int i = 0; i < tables.size(); ++i)
        if (tables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int findColumn(const JetTable &table, const QString &name)
{
    for (int i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVector<TableMap> wantedTables()
{
    QVector<TableMap> maps;
    TableMap cards;
    cards.name = archive::cardTableName();
    cards.fields = archive::cardFields().mid(0, archive::card::StoredFieldCount);
    cards.isCards = true;
    maps.append(cards);
    for (archive::Category c : archive::allCategories()) {
        TableMap m;
        m.name = archive::categoryInfo(c).table;
        // The stored order: the value first, then Ordine.
        const db::FieldDefs f = archive::categoryFields(c);
        m.fields = {f[archive::categoryField::Valore], f[archive::categoryField::Ordine]};
        maps.append(m);
    }
    return maps;
}

// Matches the five tables and their fields; lists what is left out.
void mapTables(const QVector<JetTable> &tables, QVector<TableMap> &maps, QStringList &leftOut)
{
    for (TableMap &m : maps) {
        m.jetIndex = findTable(tables, m.name);
        if (m.jetIndex < 0)
            schemaError(u"Nell'archivio di Access manca la tabella %1"_s.arg(m.name));
        const JetTable &t = tables[m.jetIndex];
        for (const db::FieldDef &f : std::as_const(m.fields)) {
            const int c = findColumn(t, f.name);
            if (c < 0)
                schemaError(u"Nella tabella %1 dell'archivio di Access manca il campo %2"_s.arg(
                    m.name, f.name));
            if (!kindAccepts(f.kind, t.columns[c].type))
                schemaError(u"Il campo %1 della tabella %2 dell'archivio di Access è di tipo %3 "
                            u"invece che %4"_s.arg(f.name, m.name, jetTypeName(t.columns[c].type),
                                                   kindName(f.kind)));
            m.sourceOf.append(c);
        }
        for (int c = 0; c < t.columns.size(); ++c)
            if (!m.sourceOf.contains(c))
                leftOut << u"campo %1.%2"_s.arg(t.name, t.columns[c].name);
    }
    for (int i = 0; i < tables.size(); ++i) {
        bool used = false;
        for (const TableMap &m : std::as_const(maps))
            used = used || m.jetIndex == i;
        if (!used)
            leftOut << u"tabella %1"_s.arg(tables[i].name);
    }
}

// Jet keeps a date as days since 1899-12-30; the fraction, also before that day, is the time
// of day. Stored as the archive stores dates, to the millisecond; empty when out of range.
QByteArray jetDateToStorage(double value)
{
    // Jet's own range: the years 100 to 9999.
    if (!std::isfinite(value) || value < -657435.0 || value >= 2958466.0)
        return {};
    double days = std::trunc(value);
    qint64 ms = std::llround(std::fabs(value - days) * 86'400'000.0);
    QDate date = QDate(1899, 12, 30).addDays(qint64(days));
    if (ms >= 86'400'000) {
        ms -= 86'400'000;
        date = date.addDays(1);
    }
    const int h = int(ms / 3'600'000), mi = int(ms / 60'000 % 60), s = int(ms / 1000 % 60),
              z = int(ms % 1000);
    char text[32];
    if (z)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(),
                      date.month(), date.day(), h, mi, s, z);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(),
                      date.day(), h, mi, s);
    return QByteArray(text);
}

// A value as it is bound, kept for the hash that the verification recomputes.
struct Cell
{
    bool null = true;
    bool integer = false;
    QByteArray text;
    qint64 number = 0;
};

void hashCell(quint64 &h, const Cell &c)
{
    auto mix = [&h](const char *p, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(p[i]);
            h *= 1099511628211ull;
        }
    };
    const char tag = c.null ? 'n' : c.integer ? 'i' : 't';
    mix(&tag, 1);
    if (c.null)
        return;
    const QByteArray bytes = c.integer ? QByteArray::number(c.number) : c.text;
    mix(bytes.constData(), bytes.size());
    mix("\xff", 1);
}

quint64 hashRow(const QVector<Cell> &cells)
{
    quint64 h = 14695981039346656037ull;
    for (const Cell &c : cells)
        hashCell(h, c);
    return h;
}

struct Handle
{
    sqlite3 *h = nullptr;
    ~Handle()
    {
        if (h)
            sqlite3_close_v2(h);
    }
};

void openKeyed(Handle &handle, const QString &path, const QString &password, int flags = 0)
{
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle.h,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | flags, nullptr);
    if (rc != SQLITE_OK)
        db::throwEngineError(handle.h, rc);
    db::applyKey(handle.h, password.toUtf8());
}

QString columnList(const TableMap &m)
{
    QStringList names;
    for (const db::FieldDef &f : m.fields)
        names << db::quoteIdentifier(f.name);
    return names.join(u", ");
}

class Writer
{
public:
    Writer(const QString &path, const QString &password) : m_path(path)
    {
        // One opening creates the tables and fills them: each keyed opening costs SQLCipher's
        // key derivation.
        openKeyed(m_db, path, password, SQLITE_OPEN_CREATE);
        {
            db::Savepoint schema(m_db.h);
            for (const QString &sql : archive::createStatements())
                db::exec(m_db.h, sql);
            schema.commit();
        }
        // The file is synced and verified as a whole before it is used.
        db::exec(m_db.h, u"PRAGMA synchronous = OFF"_s);
        db::exec(m_db.h, u"PRAGMA journal_mode = MEMORY"_s);
        m_rows.emplace(m_db.h);
    }

    void prepare(const QVector<TableMap> &maps)
    {
        for (const TableMap &m : maps) {
            QStringList marks;
            for (int i = 0; i < m.fields.size(); ++i)
                marks << u"?"_s;
            m_inserts.push_back(std::make_unique<db::Statement>(
                m_db.h, u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
                            db::quoteIdentifier(m.name), columnList(m), marks.join(u", "))));
        }
    }

    // Returns the row id the engine gave.
    qint64 insert(int table, const QVector<Cell> &cells)
    {
        db::Statement &st = *m_inserts[table];
        st.reset();
        for (int i = 0; i < cells.size(); ++i) {
            const Cell &c = cells[i];
            if (c.null)
                st.bindNull(i + 1);
            else if (c.integer)
                st.bindInt(i + 1, c.number);
            else
                st.bindText(i + 1, c.text);
        }
        st.step();
        return sqlite3_last_insert_rowid(m_db.h);
    }

    void commit()
    {
        m_rows->commit();
        m_rows.reset();
        m_inserts.clear();
        sqlite3_close_v2(m_db.h);
        m_db.h = nullptr;
    }

private:
    QString m_path;
    Handle m_db;
    // Every row in one transaction; undone when the writer goes before commit().
    std::optional<db::Savepoint> m_rows;
    std::vector<std::unique_ptr<db::Statement>> m_inserts; // finalized before the rollback
};

// Reads the written file back with its key: integrity, row counts, and the same values.
void verify(const QString &path, const QString &password, const QVector<TableMap> &maps)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ioError(u"Impossibile rileggere l'archivio convertito"_s);
    const bool plain = file.read(16).startsWith("SQLite format 3");
    file.close();
    if (plain != password.isEmpty())
        ioError(u"L'archivio convertito non ha la password attesa"_s);
    Handle h;
    openKeyed(h, path, password);
    {
        db::Statement check(h.h, u"PRAGMA integrity_check"_s);
        if (!check.step()
            || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)), "ok")
                   != 0)
            ioError(u"L'archivio convertito non risulta integro"_s);
    }
    for (const TableMap &m : maps) {
        db::Statement st(h.h,
                         u"SELECT %1 FROM %2"_s.arg(columnList(m), db::quoteIdentifier(m.name)));
        qint64 rows = 0;
        quint64 sum = 0;
        QVector<Cell> cells(m.fields.size());
        while (st.step()) {
            for (int i = 0; i < cells.size(); ++i) {
                Cell &c = cells[i];
                const int type = sqlite3_column_type(st.get(), i);
                c.null = type == SQLITE_NULL;
                c.integer = type == SQLITE_INTEGER;
                if (c.integer)
                    c.number = sqlite3_column_int64(st.get(), i);
                else if (!c.null)
                    c.text =
                        QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), i)),
                                   sqlite3_column_bytes(st.get(), i));
            }
            sum += hashRow(cells);
            ++rows;
        }
        if (rows != m.rows || sum != m.hash)
            ioError(
                u"L'archivio convertito non contiene esattamente i dati letti (tabella %1)"_s.arg(
                    m.name));
    }
}

void syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        ioError(u"Impossibile scrivere su disco %1"_s.arg(path));
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        ioError(u"Impossibile scrivere su disco %1"_s.arg(path));
}

struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileId &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

bool fileId(const QString &path, FileId *id)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

bool sameFile(const QString &a, const QString &b)
{
    FileId x, y;
    return fileId(a, &x) && fileId(b, &y) && x.dev == y.dev && x.ino == y.ino;
}

// schedario_access.mdb, schedario_access_2.mdb, ...; the same with another stem.
QString keptName(int n, const QString &stem = u"schedario_access"_s)
{
    return n == 1 ? stem + u".mdb"_s : u"%1_%2.mdb"_s.arg(stem).arg(n);
}

// Copies the source to a new file that must not exist yet, synced and compared; for file
// systems without hard links.
bool copyExclusive(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        ioError(u"Impossibile leggere %1"_s.arg(source));
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        ioError(u"Impossibile creare %1"_s.arg(target));
    }
    bool ok = true;
    const QByteArray bytes = in.readAll();
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    QFile out(target);
    ok = ok && out.open(QIODevice::ReadOnly) && out.readAll() == bytes;
    if (!ok) {
        ::unlink(native.constData());
        ioError(u"Impossibile conservare una copia dell'archivio di Access come %1"_s.arg(target));
    }
    return true;
}

// Gives the source its kept name beside it without ever replacing a file; returns that name.
QString keepSource(const QString &source, const QDir &folder,
                   const QString &stem = u"schedario_access"_s)
{
    for (int n = 1; n < 10000; ++n) {
        const QString name = keptName(n, stem);
        const QString path = folder.filePath(name);
        if (sameFile(source, path))
            return name; // a conversion interrupted after this step
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) {
            if (copyExclusive(source, path))
                return name;
            continue;
        }
        ioError(u"Impossibile dare all'archivio di Access il nome %1"_s.arg(name));
    }
    ioError(u"Impossibile trovare un nome libero per l'archivio di Access"_s);
}

// Moves the new archive to a name that must be free.
void renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(a.constData(), b.constData()) == 0) {
            ::unlink(a.constData());
            return;
        }
    }
    if (errno == EEXIST)
        ioError(u"La cartella contiene già un archivio: %1"_s.arg(to));
    ioError(u"Impossibile dare all'archivio convertito il nome %1"_s.arg(to));
}

// Cards named in a question: the first ones, and how many more.
QString cardList(const QStringList &names)
{
    constexpr int Shown = 15;
    QString list = names.mid(0, Shown).join(u", "_s);
    if (names.size() > Shown)
        list += u" e altre %1"_s.arg(names.size() - Shown);
    return list;
}

QString cardName(const QVector<Cell> &cells)
{
    const Cell &name = cells[archive::card::Cognome_Nome];
    const QString text = name.null ? QString() : QString::fromUtf8(name.text).trimmed();
    return text.isEmpty() ? u"(senza nome)"_s : u"«%1»"_s.arg(text);
}

// What was found damaged among the cards read whole otherwise.
struct CardDamage
{
    QStringList repeated;          // cards whose number another card has, with that number
    QStringList badNotes;          // cards with notes that cannot be read
    QHash<qint64, QString> nameOf; // the first card of each number

    bool any() const { return !repeated.isEmpty() || !badNotes.isEmpty(); }

    QString question(const QString &file) const
    {
        QStringList found;
        if (!repeated.isEmpty())
            found << (repeated.size() == 1
                          ? u"1 scheda ha lo stesso numero interno di un'altra"_s
                          : u"%1 schede hanno lo stesso numero interno di altre"_s.arg(
                              repeated.size()))
                         + u" (%1): sono forse copie di una parte sovrascritta dell'archivio, e "
                           u"altre schede possono mancare; se si converte riceveranno un nuovo "
                           u"numero"_s.arg(cardList(repeated));
        if (!badNotes.isEmpty())
            found << (badNotes.size() == 1 ? u"le note di 1 scheda"_s
                                           : u"le note di %1 schede"_s.arg(badNotes.size()))
                         + u" non si possono leggere (%1): se si converte arriveranno vuote"_s.arg(
                             cardList(badNotes));
        return u"   L'archivio di Access %1 è danneggiato: %2. Convertire lo stesso le altre "
               u"schede? L'archivio di Access resta com'è.   "_s.arg(file, found.join(u"; "_s));
    }
};

void removeTemporary(const QString &temp)
{
    QFile::remove(temp + u"-journal"_s);
    if (QFileInfo::exists(temp) && !QFile::remove(temp))
        ioError(u"Impossibile eliminare il file temporaneo %1 di una conversione interrotta"_s.arg(
            temp));
}

// The values of one Jet row as the cells of its table, in the table's field order. Returns
// true when a note could not be read: its cell stays empty.
bool toCells(const TableMap &m, const QVector<JetValue> &values, QVector<Cell> &cells)
{
    cells.resize(m.fields.size());
    bool badNote = false;
    for (int i = 0; i < m.fields.size(); ++i) {
        const JetValue &v = values[m.sourceOf[i]];
        const db::FieldDef &f = m.fields[i];
        Cell &c = cells[i];
        c = Cell{};
        if (v.tag == jetstream::BadMemo && f.kind == db::FieldKind::LongText) {
            badNote = true;
            continue;
        }
        if (v.tag == jetstream::Null)
            continue;
        c.null = false;
        switch (f.kind) {
        case db::FieldKind::AutoNumber:
        case db::FieldKind::Integer:
            if (v.tag != jetstream::Int || v.integer < f.minValue || v.integer > f.maxValue)
                schemaError(u"Un valore del campo %1 della tabella %2 non è un numero da %3 a %4"_s
                                .arg(f.name, m.name)
                                .arg(std::max<qint64>(f.minValue, INT32_MIN))
                                .arg(std::min<qint64>(f.maxValue, INT32_MAX)));
            c.integer = true;
            c.number = v.integer;
            break;
        case db::FieldKind::DateTime:
            c.text = v.tag == jetstream::Double ? jetDateToStorage(v.real) : QByteArray();
            if (c.text.isEmpty())
                throw core::Error(core::ErrorCode::Damaged,
                                  u"   Una data del campo %1 della tabella %2 non è valida: "
                                  u"l'archivio di Access è danneggiato, non è stato convertito "
                                  u"e %3.   "_s.arg(f.name, m.name, NothingChanged));
            break;
        default:
            if (v.tag != jetstream::Text)
                schemaError(u"Un valore del campo %1 della tabella %2 non è un testo"_s.arg(
                    f.name, m.name));
            c.text = v.text.toUtf8();
            break;
        }
    }
    return badNote;
}

// The cards' numbers as they are read: a card keeps its own unless it has none or another card
// took it first; those wait to be numbered by the engine once every other card is in, and what
// they tell of damage is noted.
struct CardNumbers
{
    QSet<qint64> used;
    QVector<QVector<Cell>> renumber;
    CardDamage damage;

    // False when the card waits for a new number (it is kept here).
    bool keep(const QVector<Cell> &cells, bool badNote)
    {
        if (badNote)
            damage.badNotes << cardName(cells);
        const Cell &id = cells[archive::card::ID_Anagrafica];
        if (!id.null && used.contains(id.number)) {
            const QString first = damage.nameOf.value(id.number), name = cardName(cells);
            damage.repeated << (first == name ? u"%1 due volte con il numero %2"_s.arg(name)
                                              : u"%1 e %2 con il numero %3"_s.arg(first, name))
                                   .arg(id.number);
        }
        if (id.null || used.contains(id.number)) {
            renumber.append(cells);
            return false;
        }
        used.insert(id.number);
        damage.nameOf.insert(id.number, cardName(cells));
        return true;
    }
};

// The cards read so far against those the Jet file declares, told to the request's progress.
struct ReadProgress
{
    const ConversionRequest &request;
    qint64 read = 0;
    qint64 total = 0;

    bool keepGoing() const { return !request.progress || request.progress(read, total); }
    void stopUnlessGoingOn() const
    {
        if (!keepGoing())
            throw Stopped();
    }
};

// Every row of the wanted tables from the reader into the writer, each counted and hashed in
// its map for the verification; cards without a number of their own are kept in numbers.
void copyRows(JetSource &source, Writer &writer, QVector<TableMap> &maps, CardNumbers &numbers,
              ReadProgress &progress)
{
    QVector<Cell> cells;
    int current = -1;
    for (;;) {
        const JetSource::Event event = source.next();
        if (event == JetSource::Event::Done)
            break;
        if (event == JetSource::Event::Begin) {
            current = -1;
            for (int i = 0; i < maps.size(); ++i)
                if (maps[i].jetIndex == source.table())
                    current = i;
            continue;
        }
        if (event == JetSource::Event::End || current < 0)
            continue;
        TableMap &m = maps[current];
        const bool badNote = toCells(m, source.values(), cells);
        if (m.isCards) {
            ++progress.read;
            if (!numbers.keep(cells, badNote))
                continue;
        }
        writer.insert(current, cells);
        m.hash += hashRow(cells);
        ++m.rows;
        if ((m.rows & 63) == 0)
            progress.stopUnlessGoingOn();
    }
    source.finish();
}

// Damaged cards are converted only when the request accepts them; refused, nothing is.
void settleDamage(const CardDamage &damage, const ConversionRequest &request,
                  ConversionResult &result)
{
    if (!damage.any())
        return;
    const QString question = damage.question(QFileInfo(request.source).fileName());
    if (!request.acceptDamage || !request.acceptDamage(question))
        throw core::Error(core::ErrorCode::Damaged,
                          question.left(question.indexOf(u" Convertire lo stesso"_s))
                              + u" Non è stato convertito e %1.   "_s.arg(NothingChanged));
    result.unreadableNotes = int(damage.badNotes.size());
}

// The cards that waited, after all the others: the engine gives each a new number.
void insertRenumbered(Writer &writer, TableMap &cards, QVector<QVector<Cell>> &renumber)
{
    for (QVector<Cell> &card : renumber) {
        Cell &id = card[archive::card::ID_Anagrafica];
        id.null = true;
        id.number = writer.insert(0, card);
        id.null = false;
        id.integer = true;
        cards.hash += hashRow(card);
        ++cards.rows;
    }
}

// The complete, verified temporary file becomes the folder's archive; only renames. In place,
// the Access file (and an Access backup beside it) move aside under names of their own first.
void swapIn(const ConversionRequest &request, const QString &temp, const QString &target,
            bool inPlace, bool protectedSource, ConversionResult &result)
{
    const QDir folder(request.folder);
    if (inPlace) {
        result.keptAs = keepSource(request.source, folder);
        // The old program's backup is an Access file too: the start-up would replace it
        // with a copy of the new archive, so it moves aside under a name of its own.
        const QString backup = folder.filePath(archive::files::Backup.toString());
        const JetFormat backupFormat = readJetHeader(backup).format;
        if (backupFormat == JetFormat::Jet3 || backupFormat == JetFormat::Jet4) {
            result.backupKeptAs = keepSource(backup, folder, u"schedario_backup_access"_s);
            syncPath(request.folder, O_RDONLY | O_DIRECTORY);
            if (::unlink(QFile::encodeName(backup).constData()) != 0)
                ioError(u"Impossibile spostare la copia di sicurezza di Access %1"_s.arg(backup));
        }
        // A protected Access file keeps its cards in the clear: no other user reads the
        // copies kept beside the encrypted archive.
        if (protectedSource) {
            for (const QString &kept : {result.keptAs, result.backupKeptAs}) {
                if (kept.isEmpty())
                    continue;
                if (::chmod(QFile::encodeName(folder.filePath(kept)).constData(), 0600) != 0)
                    ioError(u"Impossibile proteggere il file %1"_s.arg(kept));
                result.keptInClear << kept;
            }
        }
        syncPath(request.folder, O_RDONLY | O_DIRECTORY);
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData())
            != 0)
            ioError(u"Impossibile dare all'archivio convertito il nome %1"_s.arg(target));
    } else {
        renameNoReplace(temp, target);
    }
    syncPath(request.folder, O_RDONLY | O_DIRECTORY);
}

void countRows(const QVector<TableMap> &maps, ConversionResult &result)
{
    for (const TableMap &m : maps) {
        result.rowsPerTable.append({m.name, m.rows});
        if (m.isCards)
            result.cards = m.rows;
        else
            result.categoryRows += m.rows;
    }
}

// What convert() knows before it writes anything.
struct Plan
{
    JetHeader header;
    QString target; // the folder's archive
    bool inPlace;   // the source is that archive
};

// Throws, with nothing written, for a file that cannot be converted, a wrong password, or a
// folder that already holds another archive.
Plan checkRequest(const ConversionRequest &request)
{
    const QString target = QDir(request.folder).filePath(archive::files::Archive.toString());
    requireConvertible(request.source);
    const JetHeader header = readJetHeader(request.source);
    if (header.hasPassword && !jetPasswordMatches(request.source, request.password))
        throw core::Error(core::ErrorCode::WrongPassword,
                          u"   Password errata: %1.   "_s.arg(NothingChanged));
    const bool inPlace = sameFile(request.source, target);
    if (!inPlace && QFileInfo::exists(target))
        ioError(
            u"La cartella contiene già un archivio: %1"_s.arg(QDir::toNativeSeparators(target)));
    return {header, target, inPlace};
}

// Reads the wanted tables through the reader and writes them into temp, committed and closed;
// the maps get each table's row count and hash, the result what was left out or renumbered.
void writeTemporary(const ConversionRequest &request, const QString &temp, const QString &password,
                    QVector<TableMap> &maps, ReadProgress &progress, ConversionResult &result)
{
    QStringList names;
    for (const TableMap &m : std::as_const(maps))
        names << m.name;
    JetSource source(request.readerPath.isEmpty() ? findReader() : request.readerPath,
                     request.source);
    source.start(names, [&progress] { return progress.keepGoing(); });
    mapTables(source.tables(), maps, result.leftOut);
    progress.total = source.tables()[maps[0].jetIndex].declaredRows;
    progress.stopUnlessGoingOn();

    Writer writer(temp, password);
    writer.prepare(maps);
    CardNumbers numbers;
    copyRows(source, writer, maps, numbers, progress);
    settleDamage(numbers.damage, request, result);
    insertRenumbered(writer, maps[0], numbers.renumber);
    result.renumbered = int(numbers.renumber.size());
    progress.stopUnlessGoingOn();
    writer.commit();
}

// The written file read back whole and on disk, and the Access file still the one read.
void verifyTemporary(const ConversionRequest &request, const QString &temp, const QString &password,
                     const QVector<TableMap> &maps, const FileId &before)
{
    verify(temp, password, maps);
    syncPath(temp, O_RDONLY);
    FileId after;
    if (!fileId(request.source, &after) || !(after == before))
        ioError(u"L'archivio di Access è stato modificato durante la conversione"_s);
}

} // namespace

QString temporaryName()
{
    return u"schedario_conversione.tmp"_s;
}

QString keptNameFor(const QString &folder, const QString &source)
{
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString path = dir.filePath(keptName(n));
        if (!QFileInfo::exists(path) || sameFile(source, path))
            return keptName(n);
    }
}

void requireConvertible(const QString &path)
{
    const JetHeader header = readJetHeader(path);
    if (header.format == JetFormat::Jet3 || header.format == JetFormat::Jet4)
        return;
    const QFileInfo info(path);
    const QString name = QDir::toNativeSeparators(path);
    if (!info.exists())
        throw core::Error(core::ErrorCode::NotFound, u"   Il file %1 non esiste.   "_s.arg(name));
    if (header.format == JetFormat::Other
        || info.suffix().compare(u"accdb"_s, Qt::CaseInsensitive) == 0)
        throw core::Error(
            core::ErrorCode::AccessFile,
            u"   Il file %1 è stato creato da una versione più recente di Microsoft Access "
            u"(2007 o successiva) e non si può convertire così: aprirlo con Access e salvarlo "
            u"come database di Access 2002-2003 (.mdb), poi convertire quel file.   "_s.arg(name));
    throw core::Error(core::ErrorCode::AccessFile,
                      u"   Il file %1 non è un archivio di Microsoft Access (Jet 3 o Jet 4) che "
                      u"si possa convertire.   "_s.arg(name));
}

ConversionResult convert(const ConversionRequest &request)
{
    const Plan plan = checkRequest(request);

    // Nobody opens the folder's archive, nor converts into it, while this runs.
    db::LockFile lock;
    lock.acquire(db::LockFile::pathFor(plan.target), true);
    const QString temp = QDir(request.folder).filePath(temporaryName());
    removeTemporary(temp);
    FileId before;
    if (!fileId(request.source, &before))
        ioError(u"Impossibile leggere %1"_s.arg(request.source));
    // Until the swap, a failure or a stop leaves nothing of the conversion in the folder.
    auto dropTemporary = qScopeGuard([&temp] {
        QFile::remove(temp + u"-journal"_s);
        QFile::remove(temp);
    });

    // A new archive carries the password the Jet file had, and none when it had none.
    const QString password = plan.header.hasPassword ? request.password : QString();
    QVector<TableMap> maps = wantedTables();
    ConversionResult result;
    ReadProgress progress{request};
    writeTemporary(request, temp, password, maps, progress, result);
    verifyTemporary(request, temp, password, maps, before);
    progress.stopUnlessGoingOn();

    // From here on the archive is complete: the swap only renames.
    swapIn(request, temp, plan.target, plan.inPlace, plan.header.hasPassword, result);
    dropTemporary.dismiss();
    countRows(maps, result);
    return result;
}

} // namespace jetimport
