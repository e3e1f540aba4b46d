#pragma once

// Where a table's rows are kept: the archive file or the office server. Internal to
// platform/db: the table holds one store while it is open and goes through it for every read
// and write, so that everything else of the table is the same on either engine.

#include "platform/db/row.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace db {

class Table;

class TableStore
{
public:
    virtual ~TableStore() = default;

    // Every stored field is a column of the table, of a kind that holds its values; throws
    // core::Error(Schema) when one is not.
    virtual void checkSchema() const = 0;
    // Reads every row into the table's rows and arenas, the old ones dropped first.
    virtual void readAll() = 0;

    // Whether a first screen can be read alone and the rest later in steps.
    virtual bool canDeferRead() const = 0;
    // Reads the row ids and these fields only (rows marked incomplete).
    virtual void readFirst(const std::vector<int> &fields) = 0;
    // Reads the first `rows` rows in ascending order of the field, whole, from the archive's
    // stored keys of that field (sortIndex): false, and nothing read, when the archive has none
    // or too many of them are stale.
    virtual bool readFirstOrdered(int field, size_t rows) = 0;
    // Reads on into the table's rest for about budgetNs; true when every row has been read.
    virtual bool readStep(qint64 budgetNs) = 0;
    // Drops what the deferred read holds of the engine.
    virtual void endRead() = 0;
    // The whole of an incomplete row.
    virtual Row fetch(const Row &row) const = 0;

    // The table's edit buffer written as a change of the current row or as a new row, in one
    // transaction, and read back: the row as saved. A row changed or deleted elsewhere since it
    // was read is refused with core::Error(Conflict) and nothing is written.
    virtual Row writeEdit() = 0;
    // Deletes the row if nobody changed it since it was read, else throws like writeEdit().
    virtual void deleteRow(const Row &old) = 0;
    // The row of this id as stored now; nullopt when there is none.
    virtual std::optional<Row> readRow(qint64 rowid) = 0;
};

std::unique_ptr<TableStore> makeSqliteStore(Table &table);
std::unique_ptr<TableStore> makeServerStore(Table &table);

// The connections that a whole read of a table of the archive file uses: 0 for the machine's
// choice (one for a small table), else that many whatever the table's size; for comparing the
// ways in tests and benchmarks.
void setReadConnections(int count);
// The connections that the last whole read of such a table began with.
int lastReadConnections();

// The kind of values a column declared of this type holds; nullopt for one no field takes.
std::optional<FieldKind> kindOfDeclared(const QString &declared);
// Whether a field of the wanted kind can live in a column of the found one.
bool sameKind(FieldKind wanted, FieldKind found);

// The refusal of a save or delete of a row that was changed or deleted elsewhere.
[[noreturn]] void throwConflict(const Table &table, const Row &row);

} // namespace db
