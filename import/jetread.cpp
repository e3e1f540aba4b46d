#include "import/jetread.h"

#include "import/readerstream.h"

// The library's header wraps glib in extern "C"; glib must come first for C++.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jetread {
namespace {

// No single row takes this long on a sound file.
constexpr unsigned RowAlarmSeconds = 20;
// A row's place is a page and one byte: no page holds more rows.
constexpr std::uint64_t MaxRowsPerPage = 256;
// Jet allows 255 columns and 32 indexes a table; more is a damaged definition.
constexpr unsigned MaxColumns = MDB_MAX_COLS;
constexpr unsigned MaxIndexes = 256;

class Out
{
public:
    explicit Out(int fd) : m_fd(fd) { m_buffer.reserve(1 << 16); }
    ~Out() { flush(); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    void u8(std::uint8_t v) { m_buffer.push_back(char(v)); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void i64(std::int64_t v) { raw(&v, 8); }
    void f64(double v) { raw(&v, 8); }
    void str(const char *s, std::size_t n)
    {
        u32(std::uint32_t(n));
        raw(s, n);
    }
    void str(const char *s) { str(s, std::strlen(s)); }
    void maybeFlush()
    {
        if (m_buffer.size() > (1 << 15))
            flush();
    }
    // A reader whose pipe has gone has nobody to write for: what is left is dropped.
    void flush()
    {
        std::size_t done = 0;
        while (!m_broken && done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n <= 0)
                m_broken = true;
            else
                done += std::size_t(n);
        }
        m_buffer.clear();
    }
    bool broken() const { return m_broken; }

private:
    // The format is little-endian, as is every machine this runs on.
    void raw(const void *p, std::size_t n)
    {
        const char *c = static_cast<const char *>(p);
        m_buffer.insert(m_buffer.end(), c, c + n);
    }
    int m_fd;
    bool m_broken = false;
    std::vector<char> m_buffer;
};

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// The file's pages read on a descriptor of their own, so that checking them leaves the
// library's page buffers as they are.
class Pages
{
public:
    Pages(int fd, std::size_t pageSize, std::uint16_t rowCountOffset, std::uint64_t fileSize)
        : m_fd(fd), m_size(pageSize), m_rowCountOffset(rowCountOffset),
          m_count(std::uint32_t(std::min<std::uint64_t>(fileSize / pageSize, UINT32_MAX))),
          m_page(pageSize)
    {}
    std::uint32_t count() const { return m_count; }

    // The page, or null past the end of the file.
    const unsigned char *read(std::uint32_t page)
    {
        if (page >= m_count)
            return nullptr;
        if (page == m_current)
            return m_page.data();
        if (::pread(m_fd, m_page.data(), m_size, off_t(page) * off_t(m_size)) != ssize_t(m_size))
            return nullptr;
        m_current = page;
        return m_page.data();
    }

    // A row of a long-text page: where it is, or false when the page is no such page or has
    // no such row.
    bool longTextRow(std::uint32_t pageRow, const unsigned char **row, std::size_t *length)
    {
        const unsigned char *pg = read(pageRow >> 8);
        if (!pg || pg[0] != 0x01 || std::memcmp(pg + 4, "LVAL", 4) != 0)
            return false;
        const unsigned rowCount = le16(pg + m_rowCountOffset);
        const unsigned index = pageRow & 0xff;
        const std::size_t table = m_rowCountOffset + 2u + rowCount * 2u;
        if (index >= rowCount || table > m_size)
            return false;
        const unsigned offset = le16(pg + m_rowCountOffset + 2 + index * 2);
        if (offset & 0x8000) // deleted
            return false;
        const std::size_t start = offset & 0x1fff;
        const std::size_t end =
            index == 0 ? m_size : le16(pg + m_rowCountOffset + 2 + (index - 1) * 2) & 0x1fff;
        if (start < table || end > m_size || start >= end)
            return false;
        *row = pg + start;
        *length = end - start;
        return true;
    }

private:
    int m_fd;
    std::size_t m_size;
    std::uint16_t m_rowCountOffset;
    std::uint32_t m_count;
    std::uint32_t m_current = UINT32_MAX;
    std::vector<unsigned char> m_page;
};

// Whether a long text stored outside its row can be read whole: every page it points to is a
// long-text page holding the row pointed to, and the pieces add up to its length.
bool longTextReachable(Pages &pages, const unsigned char *value, std::size_t size)
{
    if (size < 12)
        return false;
    const std::uint32_t head = le32(value);
    const std::uint32_t length = head & 0x3fffffff;
    if (head & 0x80000000u) // kept in the row itself
        return length <= size - 12;
    std::uint32_t pointer = le32(value + 4);
    const unsigned char *row = nullptr;
    std::size_t rowLength = 0;
    if (head & 0x40000000u) // on one page
        return pages.longTextRow(pointer, &row, &rowLength) && rowLength >= length;
    // A chain of pages, each piece led by the pointer to the next.
    std::uint64_t collected = 0;
    for (std::uint32_t hops = 0; collected < length; ++hops) {
        if (hops > pages.count() || !pages.longTextRow(pointer, &row, &rowLength) || rowLength < 4)
            return false;
        collected += rowLength - 4;
        pointer = le32(row);
        if (pointer == 0 && collected < length)
            return false;
    }
    return true;
}

void writeDamage(Out &out, jetstream::Damage damage, const char *table, std::uint32_t detail)
{
    out.u8(jetstream::DamageFound);
    out.u8(damage);
    out.str(table);
    out.u32(detail);
    out.flush();
}

bool wanted(const char *name, const std::vector<std::string> &tables)
{
    for (const std::string &t : tables)
        if (::strcasecmp(name, t.c_str()) == 0)
            return true;
    return false;
}

// The bytes each fixed-size kind takes in a row.
int fixedSize(int type)
{
    switch (type) {
    case MDB_BYTE:
        return 1;
    case MDB_INT:
        return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
        return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
        return 8;
    default:
        return -1;
    }
}

// The number of the first column whose definition does not fit its kind or its table, or -1.
// Two fixed columns never share bytes of a row.
int badColumn(const MdbTableDef &table, std::size_t pageSize)
{
    std::vector<bool> seen(table.num_cols, false), seenVar(table.num_cols, false);
    std::vector<std::pair<int, unsigned>> fixedPlaces; // start in the row, column
    for (unsigned c = 0; c < table.num_cols; ++c) {
        const auto *col = static_cast<const MdbColumn *>(g_ptr_array_index(table.columns, c));
        if (col->col_num < 0 || unsigned(col->col_num) >= table.num_cols || seen[col->col_num])
            return int(c);
        seen[col->col_num] = true;
        const int size = fixedSize(col->col_type);
        switch (col->col_type) {
        case MDB_BOOL:
            continue;
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT:
        case MDB_MONEY:
        case MDB_FLOAT:
        case MDB_DOUBLE:
        case MDB_DATETIME:
            if (!col->is_fixed || col->col_size != size || col->fixed_offset < 0
                || std::size_t(col->fixed_offset) + std::size_t(size) > pageSize)
                return int(c);
            fixedPlaces.emplace_back(col->fixed_offset, c);
            continue;
        case MDB_TEXT:
        case MDB_MEMO:
            if (col->is_fixed || col->col_size < 0
                || (col->col_type == MDB_TEXT && (col->col_size == 0 || col->col_size > 510)))
                return int(c);
            break;
        default:
            // Kinds the program does not use: read as nothing, only their place is checked.
            if (col->is_fixed)
                continue;
            break;
        }
        if (col->var_col_num >= table.num_var_cols || seenVar[col->var_col_num])
            return int(c);
        seenVar[col->var_col_num] = true;
    }
    std::sort(fixedPlaces.begin(), fixedPlaces.end());
    for (std::size_t i = 1; i < fixedPlaces.size(); ++i) {
        const auto *before = static_cast<const MdbColumn *>(
            g_ptr_array_index(table.columns, fixedPlaces[i - 1].second));
        if (fixedPlaces[i - 1].first + fixedSize(before->col_type) > fixedPlaces[i].first)
            return int(fixedPlaces[i].second);
    }
    return -1;
}

// The column of the first fixed value of a cracked row that runs into the row's variable part
// (which starts where its first variable value does), or -1.
int fixedOverrun(const MdbField *fields, unsigned columns)
{
    int variableStart = INT32_MAX;
    for (unsigned c = 0; c < columns; ++c)
        if (!fields[c].is_fixed && fields[c].start > 0)
            variableStart = std::min(variableStart, fields[c].start);
    for (unsigned c = 0; c < columns; ++c)
        if (fields[c].is_fixed && !fields[c].is_null && fields[c].siz > 0
            && fields[c].start + fields[c].siz > variableStart)
            return int(fields[c].colnum);
    return -1;
}

// Checks the pages the table's usage map gives: each within the file, each a data page of
// this table. Returns false after writing what it found.
bool checkDataPages(Out &out, MdbHandle *mdb, MdbTableDef *table, Pages &pages)
{
    const std::uint32_t owner = std::uint32_t(table->entry->table_pg);
    // The map is a bitmap after a start page (kind 0) or a list of bitmap pages (kind 1); the
    // library walks either without looking at its size or at the pages it names.
    const unsigned char *map = table->usage_map;
    const std::size_t mapSize = table->map_sz;
    if (!map || mapSize < 5 || map[0] > 1) {
        writeDamage(out, jetstream::ImpossibleCounts, table->name, std::uint32_t(mapSize));
        return false;
    }
    if (map[0] == 1)
        for (std::size_t at = 1; at + 4 <= mapSize; at += 4)
            if (const std::uint32_t mapPage = le32(map + at); mapPage >= pages.count()) {
                writeDamage(out, jetstream::PageOutOfFile, table->name, mapPage);
                return false;
            }
    std::uint32_t page = 0;
    for (std::uint32_t n = 0; n <= pages.count(); ++n) {
        // 0 when there is no further page.
        const auto next =
            std::uint32_t(mdb_map_find_next(mdb, table->usage_map, unsigned(table->map_sz), page));
        if (next == 0)
            return true;
        page = next;
        const unsigned char *pg = pages.read(page);
        if (!pg) {
            writeDamage(out, jetstream::PageOutOfFile, table->name, page);
            return false;
        }
        if (pg[0] != 0x01 || le32(pg + 4) != owner) {
            writeDamage(out, jetstream::ForeignPage, table->name, page);
            return false;
        }
    }
    writeDamage(out, jetstream::ImpossibleCounts, table->name, page);
    return false;
}

// Converts a text or memo value with a bind buffer large enough for all of it: the library
// cuts every value at its bind size.
void writeText(Out &out, MdbHandle *mdb, Pages &pages, const MdbField &field, int type)
{
    if (field.siz <= 0) {
        out.u8(jetstream::Text);
        out.str("", 0);
        return;
    }
    std::size_t bytes = std::size_t(field.siz);
    if (type == MDB_MEMO) {
        if (!longTextReachable(pages, mdb->pg_buf + field.start, std::size_t(field.siz))) {
            out.u8(jetstream::BadMemo);
            return;
        }
        bytes = std::max(bytes, std::size_t(le32(mdb->pg_buf + field.start) & 0x3fffffff));
    }
    // Each source byte gives at most three bytes of UTF-8.
    mdb_set_bind_size(mdb, std::max<std::size_t>(MDB_BIND_SIZE, bytes * 3 + 16));
    char *text = mdb_col_to_string(mdb, mdb->pg_buf, field.start, type, field.siz);
    out.u8(jetstream::Text);
    out.str(text ? text : "");
    g_free(text);
}

void writeValue(Out &out, MdbHandle *mdb, Pages &pages, const MdbColumn &col, const MdbField &field)
{
    const int type = col.col_type;
    if (type == MDB_BOOL) {
        // A boolean lives in the null mask: set means true.
        out.u8(jetstream::Int);
        out.i64(field.is_null ? 0 : 1);
        return;
    }
    if (field.is_null) {
        out.u8(jetstream::Null);
        return;
    }
    const unsigned char *buf = mdb->pg_buf;
    const int at = field.start;
    const int size = fixedSize(type);
    // A fixed value that runs off its row is read as nothing rather than past the page.
    if (size > 0 && (at < 0 || at + size > int(mdb->fmt->pg_size) || field.siz < size)) {
        out.u8(jetstream::NotRead);
        return;
    }
    switch (type) {
    case MDB_BYTE:
        out.u8(jetstream::Int);
        out.i64(buf[at]);
        return;
    case MDB_INT:
        out.u8(jetstream::Int);
        out.i64(std::int16_t(mdb_get_int16(mdb->pg_buf, at)));
        return;
    case MDB_LONGINT:
        out.u8(jetstream::Int);
        out.i64(std::int32_t(mdb_get_int32(mdb->pg_buf, at)));
        return;
    case MDB_FLOAT:
        out.u8(jetstream::Double);
        out.f64(mdb_get_single(mdb->pg_buf, at));
        return;
    case MDB_DOUBLE:
    case MDB_DATETIME:
        out.u8(jetstream::Double);
        out.f64(mdb_get_double(mdb->pg_buf, at));
        return;
    case MDB_TEXT:
    case MDB_MEMO:
        if (at < 0 || std::size_t(at) + std::size_t(field.siz) > std::size_t(mdb->fmt->pg_size)) {
            out.u8(jetstream::NotRead);
            return;
        }
        writeText(out, mdb, pages, field, type);
        return;
    default:
        out.u8(jetstream::NotRead);
        return;
    }
}

// Whether the table's counts can be those of a Jet table; writes what it found when not. They
// are checked before the columns are read: the rows are cracked into arrays of MaxColumns
// fields, the library's own included.
bool checkCounts(Out &out, const MdbTableDef &table)
{
    if (table.num_cols == 0 || table.num_cols > MaxColumns || table.num_var_cols > table.num_cols
        || table.num_idxs > MaxIndexes || table.num_real_idxs > table.num_idxs) {
        writeDamage(out, jetstream::ImpossibleCounts, table.name,
                    std::max({table.num_cols, table.num_idxs, table.num_real_idxs}));
        return false;
    }
    return true;
}

struct FreeTable
{
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};

// The catalog's tables, read from the system table of objects as the library reads them, but
// without the properties it would parse out of each entry's property blob: the reader needs
// none of them, and the library's parser trusts every length and count inside the blob (a
// damaged one has it read past the blob, or loop). The system table is checked as the user
// tables are before its rows are read. Returns 0, or the reader's exit code.
int readCatalog(Out &out, MdbHandle *mdb, Pages &pages)
{
    if (mdb->catalog)
        mdb_free_catalog(mdb);
    mdb->catalog = g_ptr_array_new();
    mdb->num_catalog = 0;
    MdbCatalogEntry objects{};
    objects.mdb = mdb;
    objects.object_type = MDB_TABLE;
    objects.table_pg = 2;
    std::snprintf(objects.object_name, sizeof objects.object_name, "%s", "MSysObjects");
    const std::unique_ptr<MdbTableDef, FreeTable> table(mdb_read_table(&objects));
    if (!table)
        return jetstream::CannotRead;
    if (!checkCounts(out, *table))
        return jetstream::Damaged;
    if (!mdb_read_columns(table.get()) || table->columns->len != table->num_cols)
        return jetstream::CannotRead;
    if (const int c = badColumn(*table, std::size_t(mdb->fmt->pg_size)); c >= 0) {
        writeDamage(out, jetstream::BadColumn, table->name, std::uint32_t(c));
        return jetstream::Damaged;
    }
    if (!checkDataPages(out, mdb, table.get(), pages))
        return jetstream::Damaged;
    // Every value comes bound as text, cut at the bind size.
    std::vector<char> id(mdb->bind_size), name(mdb->bind_size), type(mdb->bind_size),
        flags(mdb->bind_size);
    char idName[] = "Id", nameName[] = "Name", typeName[] = "Type", flagsName[] = "Flags";
    if (mdb_bind_column_by_name(table.get(), idName, id.data(), nullptr) == -1
        || mdb_bind_column_by_name(table.get(), nameName, name.data(), nullptr) == -1
        || mdb_bind_column_by_name(table.get(), typeName, type.data(), nullptr) == -1
        || mdb_bind_column_by_name(table.get(), flagsName, flags.data(), nullptr) == -1)
        return jetstream::CannotRead;
    mdb_rewind_table(table.get());
    for (std::uint64_t rows = 0; mdb_fetch_row(table.get()); ++rows) {
        // A damaged page chain can give the same rows again and again.
        if (rows > std::uint64_t(pages.count()) * MaxRowsPerPage) {
            writeDamage(out, jetstream::EndlessRows, table->name, std::uint32_t(rows));
            return jetstream::Damaged;
        }
        if (std::atoi(type.data()) != MDB_TABLE)
            continue;
        auto *entry = static_cast<MdbCatalogEntry *>(g_malloc0(sizeof(MdbCatalogEntry)));
        entry->mdb = mdb;
        std::snprintf(entry->object_name, sizeof entry->object_name, "%s", name.data());
        entry->object_type = MDB_TABLE;
        entry->table_pg = std::strtoul(id.data(), nullptr, 10) & 0x00FFFFFFu;
        entry->flags = int(std::atol(flags.data()));
        g_ptr_array_add(mdb->catalog, entry);
        ++mdb->num_catalog;
    }
    return 0;
}

struct CloseMdb
{
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};

struct Tables
{
    std::vector<MdbTableDef *> list;
    Tables() = default;
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
    ~Tables()
    {
        for (MdbTableDef *t : list)
            mdb_free_tabledef(t);
    }
};

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

int streamFile(const char *path, int outFd, const std::vector<std::string> &wantedTables,
               void (*rowAlarm)(unsigned seconds))
{
    Out out(outFd);
    const Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
    struct stat st
    {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return jetstream::CannotOpen;
    const std::unique_ptr<MdbHandle, CloseMdb> handle(mdb_open(path, MDB_NOFLAGS));
    MdbHandle *mdb = handle.get();
    if (!mdb)
        return jetstream::CannotOpen;
    out.u8(jetstream::Header);
    out.u8(mdb->f->jet_version == MDB_VER_JET3 ? 0 : 1);
    const std::size_t pageSize = std::size_t(mdb->fmt->pg_size);
    if (std::uint64_t(st.st_size) % pageSize != 0) {
        writeDamage(out, jetstream::PartialPage, "",
                    std::uint32_t(std::uint64_t(st.st_size) % pageSize));
        return jetstream::Damaged;
    }
    Pages pages(file.fd, pageSize, mdb->fmt->row_count_offset, std::uint64_t(st.st_size));
    // The library can loop on a damaged catalog as on a damaged row.
    if (rowAlarm)
        rowAlarm(RowAlarmSeconds);
    if (const int failed = readCatalog(out, mdb, pages); failed != 0)
        return failed;

    Tables tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        if (entry->table_pg >= pages.count()) {
            writeDamage(out, jetstream::PageOutOfFile, entry->object_name,
                        std::uint32_t(std::min<unsigned long>(entry->table_pg, UINT32_MAX)));
            return jetstream::Damaged;
        }
        MdbTableDef *table = mdb_read_table(entry);
        if (!table)
            return jetstream::CannotRead;
        tables.list.push_back(table);
        if (!checkCounts(out, *table))
            return jetstream::Damaged;
        if (!mdb_read_columns(table) || table->columns->len != table->num_cols)
            return jetstream::CannotRead;
        if (const int c = badColumn(*table, pageSize); c >= 0) {
            writeDamage(out, jetstream::BadColumn, table->name, std::uint32_t(c));
            return jetstream::Damaged;
        }
        out.u8(jetstream::Table);
        out.str(table->name);
        out.u32(table->num_rows);
        out.u16(std::uint16_t(table->num_cols));
        for (unsigned c = 0; c < table->num_cols; ++c) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, c));
            out.str(col->name);
            out.u8(std::uint8_t(col->col_type));
            out.u16(std::uint16_t(col->col_size));
        }
    }
    out.u8(jetstream::CatalogEnd);
    out.flush();

    std::vector<MdbField> fields(MaxColumns);
    for (std::size_t t = 0; t < tables.list.size(); ++t) {
        MdbTableDef *table = tables.list[t];
        if (!wanted(table->name, wantedTables))
            continue;
        if (!checkDataPages(out, mdb, table, pages))
            return jetstream::Damaged;
        out.u8(jetstream::Begin);
        out.u16(std::uint16_t(t));
        mdb_rewind_table(table);
        std::uint32_t rows = 0;
        if (rowAlarm)
            rowAlarm(RowAlarmSeconds);
        while (mdb_fetch_row(table)) {
            if (rows > std::uint64_t(pages.count()) * MaxRowsPerPage) {
                writeDamage(out, jetstream::EndlessRows, table->name, rows);
                return jetstream::Damaged;
            }
            // The row just fetched is on the current page: crack it again to see which values
            // are null, which the bound interface does not tell.
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &size) != 0)
                return jetstream::CannotRead;
            const std::size_t at = std::size_t(start & 0x1fff);
            if (size == 0 || at + size > pageSize) {
                writeDamage(out, jetstream::BadRow, table->name, table->cur_phys_pg);
                return jetstream::Damaged;
            }
            if (mdb_crack_row(table, int(at), size, fields.data()) < 0)
                return jetstream::CannotRead;
            // A fixed column placed past the row's fixed part would read its variable data.
            if (const int c = fixedOverrun(fields.data(), table->num_cols); c >= 0) {
                writeDamage(out, jetstream::BadColumn, table->name, std::uint32_t(c));
                return jetstream::Damaged;
            }
            out.u8(jetstream::Row);
            for (unsigned c = 0; c < table->num_cols; ++c) {
                const MdbField &field = fields[c];
                if (field.colnum < 0 || unsigned(field.colnum) >= table->num_cols)
                    return jetstream::CannotRead;
                auto *col =
                    static_cast<MdbColumn *>(g_ptr_array_index(table->columns, field.colnum));
                writeValue(out, mdb, pages, *col, field);
            }
            ++rows;
            // Small batches keep the program's progress moving on large files too.
            if (rows % 16 == 0)
                out.flush();
            else
                out.maybeFlush();
            if (out.broken())
                return jetstream::CannotRead;
            if (rowAlarm)
                rowAlarm(RowAlarmSeconds);
        }
        if (rowAlarm)
            rowAlarm(0);
        out.u8(jetstream::End);
        out.u32(rows);
        out.flush();
    }
    out.u8(jetstream::Done);
    out.flush();
    return out.broken() ? jetstream::CannotRead : 0;
}

} // namespace jetread
