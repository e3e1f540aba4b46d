// quirella-lettore-jet FILE TABLE...: lists the user tables of a Jet 3 or Jet 4 file and streams
// the rows of the named tables on standard output (format in readerstream.h).
//
// It runs in a process of its own because the Jet library can crash, loop or read short on a
// damaged file: the program then loses only this process, and a stalled row ends it by alarm.
// Anything the library prints goes to standard error, which the program takes as damage.
#include "import/readerstream.h"

// The library's header wraps glib in extern "C"; glib must come first for C++.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// No single row takes this long on a sound file.
constexpr unsigned RowAlarmSeconds = 20;

class Out
{
public:
    explicit Out(int fd) : m_fd(fd) { m_buffer.reserve(1 << 16); }
    ~Out() { flush(); }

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
    void flush()
    {
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n <= 0)
                _exit(jetstream::CannotRead);
            done += std::size_t(n);
        }
        m_buffer.clear();
    }

private:
    // The format is little-endian, as is every machine this runs on.
    void raw(const void *p, std::size_t n)
    {
        const char *c = static_cast<const char *>(p);
        m_buffer.insert(m_buffer.end(), c, c + n);
    }
    int m_fd;
    std::vector<char> m_buffer;
};

bool wanted(const char *name, int argc, char **argv)
{
    for (int i = 2; i < argc; ++i)
        if (::strcasecmp(name, argv[i]) == 0)
            return true;
    return false;
}

// Converts a text or memo value with a bind buffer large enough for all of it: the library
// cuts every value at its bind size.
void writeText(Out &out, MdbHandle *mdb, const MdbField &field, int type)
{
    if (field.siz <= 0) {
        out.u8(jetstream::Text);
        out.str("", 0);
        return;
    }
    std::size_t bytes = std::size_t(field.siz);
    if (type == MDB_MEMO && field.siz >= 4)
        bytes = std::max(bytes, std::size_t(mdb_get_int32(mdb->pg_buf, field.start) & 0x00ffffff));
    // Each source byte gives at most three bytes of UTF-8.
    mdb_set_bind_size(mdb, std::max<std::size_t>(MDB_BIND_SIZE, bytes * 3 + 16));
    char *text = mdb_col_to_string(mdb, mdb->pg_buf, field.start, type, field.siz);
    out.u8(jetstream::Text);
    out.str(text ? text : "");
    g_free(text);
}

void writeValue(Out &out, MdbHandle *mdb, const MdbColumn &col, const MdbField &field)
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
        writeText(out, mdb, field, type);
        return;
    default:
        out.u8(jetstream::NotRead);
        return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: quirella-lettore-jet FILE [TABELLA...]\n");
        return jetstream::Usage;
    }
    // The stream gets the real standard output; whatever the library prints lands on
    // standard error.
    const int streamFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
#ifndef QUIRELLA_SANITIZED
    // A damaged length must not let the library take the machine's memory.
    const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // Jet 3 texts are in the Windows-1252 code page; everything comes out as UTF-8.
    ::setenv("MDB_JET3_CHARSET", "CP1252", 1);
    ::setenv("MDBICONV", "UTF-8", 1);

    Out out(streamFd);
    MdbHandle *mdb = mdb_open(argv[1], MDB_NOFLAGS);
    if (!mdb)
        return jetstream::CannotOpen;
    out.u8(jetstream::Header);
    out.u8(mdb->f->jet_version == MDB_VER_JET3 ? 0 : 1);
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        return jetstream::CannotRead;

    std::vector<MdbTableDef *> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        MdbTableDef *table = mdb_read_table(entry);
        if (!table || !mdb_read_columns(table))
            return jetstream::CannotRead;
        tables.push_back(table);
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

    std::vector<MdbField> fields(MDB_MAX_COLS);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        MdbTableDef *table = tables[t];
        if (!wanted(table->name, argc, argv))
            continue;
        out.u8(jetstream::Begin);
        out.u16(std::uint16_t(t));
        mdb_rewind_table(table);
        std::uint32_t rows = 0;
        ::alarm(RowAlarmSeconds);
        while (mdb_fetch_row(table)) {
            // The row just fetched is on the current page: crack it again to see which values
            // are null, which the bound interface does not tell.
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &size) != 0)
                return jetstream::CannotRead;
            if (mdb_crack_row(table, start & 0x1fff, size, fields.data()) < 0)
                return jetstream::CannotRead;
            out.u8(jetstream::Row);
            for (unsigned c = 0; c < table->num_cols; ++c) {
                const MdbField &field = fields[c];
                auto *col =
                    static_cast<MdbColumn *>(g_ptr_array_index(table->columns, field.colnum));
                writeValue(out, mdb, *col, field);
            }
            ++rows;
            // Small batches keep the program's progress moving on large files too.
            if (rows % 16 == 0)
                out.flush();
            else
                out.maybeFlush();
            ::alarm(RowAlarmSeconds);
        }
        ::alarm(0);
        out.u8(jetstream::End);
        out.u32(rows);
        out.flush();
    }
    out.u8(jetstream::Done);
    out.flush();
    for (MdbTableDef *table : tables)
        mdb_free_tabledef(table);
    mdb_close(mdb);
    return 0;
}
