#pragma once

// The stream the Jet reader writes on its standard output, read by JetSource. Plain C++ so the
// reader needs no Qt. All integers little-endian; a string is a u32 byte count and UTF-8 bytes.
//
//   'H' u8 jetVersion (0 Jet 3, 1 Jet 4)
//   'T' str name, u32 declaredRows, u16 columns, columns x (str name, u8 type, u16 size)
//   'C'                          every user table has been listed
//   'B' u16 tableIndex           the rows of that table follow
//   'R' columns x value          one row, in the table's column order
//   'E' u32 rowsRead             end of the table's rows
//   'Z'                          the reader is done
//   'X' u8 damage, str table, u32 detail   the file is damaged; the reader stops
// A value is a tag and what the tag needs: Null; Text str; Int i64; Double f64; NotRead;
// BadMemo (a long text whose pages cannot be found: the rest of the row is sound).

#include <cstdint>

namespace jetstream {

enum Message : std::uint8_t {
    Header = 'H',
    Table = 'T',
    CatalogEnd = 'C',
    Begin = 'B',
    Row = 'R',
    End = 'E',
    Done = 'Z',
    DamageFound = 'X',
};

enum Tag : std::uint8_t { Null = 0, Text = 1, Int = 2, Double = 3, NotRead = 4, BadMemo = 5 };

// What the reader found wrong; the detail is a count of bytes, a page or a column number.
enum Damage : std::uint8_t {
    PartialPage = 1,      // the file's length is not a whole number of pages (detail: bytes over)
    PageOutOfFile = 2,    // a page number past the end of the file (detail: the page)
    ForeignPage = 3,      // a page of the table's that is not one of its data pages (the page)
    ImpossibleCounts = 4, // more columns or indexes than a Jet table can have (the count)
    BadColumn = 5,        // a column definition whose kind, size or place does not fit (column)
    BadRow = 6,           // a row that does not fit in its page (the page)
    EndlessRows = 7,      // more rows than the file's pages can hold (the rows read)
};

// Column types of the Jet format, as the reader reports them.
enum ColumnType : std::uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    Money = 0x05,
    Float = 0x06,
    Float64 = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    TextType = 0x0a,
    Ole = 0x0b,
    Memo = 0x0c,
};

// Exit codes of the reader besides 0.
enum Exit : int { Usage = 2, CannotOpen = 3, CannotRead = 4, Damaged = 5 };

} // namespace jetstream
