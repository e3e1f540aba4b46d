#pragma once

#include "platform/db/field.h"
#include "platform/db/record.h"
#include "platform/db/row.h"
#include "platform/db/tablestate.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace db {

class Database;
class Table;
class TableStore;

// A dataset over one table of the archive: all rows read into memory in the order of the
// sort list, a cursor over the rows that pass the filter, and the browse/edit/insert states.
// Veto hooks (before insert, before post, before delete, the filter's row test, calculated
// fields) are callbacks run in a fixed order; plain notifications are signals.
//
// Moving the cursor, re-sorting, first() and refresh() first save a changed pending row and
// cancel an unchanged one. Saving does not re-sort: a new row stays where it was inserted
// until the table is read again.
class Table final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Table)

public:
    using Hook = std::function<void(Table &)>;
    using FilterHook = std::function<bool(const Record &)>;
    using CalcHook = std::function<void(Record &)>;

    Table(Database *database, const QString &tableName, const FieldDefs &fields,
          QObject *parent = nullptr);
    ~Table() override;

    QString tableName() const { return m_tableName; }
    const FieldDefs &fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    int fieldIndex(const QString &name) const; // -1 when unknown
    // Names of the stored fields, in order.
    QStringList storedFieldNames() const;

    // Sort list: "[Field] ASC", "[Field] DESC" or a bare field name (ascending). Names are
    // checked against the fields; an unknown one raises at open or applySort(). applySort()
    // orders the rows already read; refresh() reads them again from the archive.
    QStringList sortedBy() const { return m_sortedBy; }
    void setSortedBy(const QStringList &entries) { m_sortedBy = entries; }
    void applySort();

    // Hooks. The filter runs only while filtered() is on.
    Hook beforeInsert, onNewRecord, beforePost, beforeDelete, afterPost;
    FilterHook filterRecord;
    // Optional, beside filterRecord: the test of all the rows of the read at once. It gets one
    // mark per row of the read (the first readRows rows, whose text textChunks() holds) and sets
    // each to 1 (shown) or 0, the answer filterRecord would give, from that text and the row's
    // calculated values, which are up to date when it runs. Rows saved or deleted since the
    // read are tested one by one afterwards, whatever it said of them.
    using ReadFilterHook = std::function<void(const Table &, quint8 *marks, size_t readRows)>;
    ReadFilterHook filterRead;
    CalcHook calcFields;
    // Told now and then how far a read from the archive is, from 0 to 1.
    std::function<void(double)> readProgress;
    bool filtered() const { return m_filtered; }
    // The calculated values must be computed again (what they depend on changed).
    void invalidateCalculated();
    // On: the calculated values follow the clock, so they are computed at every read.
    void setCalculatedVolatile(bool on) { m_calcVolatile = on; }
    void setFiltered(bool on);

    void open();
    void close();

    // On: the next open() reads only the row ids and the fields of the sort, which give the
    // rows' number and order, so that the first screen shows at once; a row's other fields are read
    // when it is first asked for, and the rest of the table is read in short steps on the event
    // loop. Until it is complete, whatever needs every row (first(), last(), a sort, refresh(),
    // editing, inserting, deleting) completes it first, between waitStarted() and
    // waitFinished(). Meanwhile the filter and the calculated fields are not run: meant for a
    // table whose filter accepts every row at that open (later opens read everything).
    //
    // Where the archive keeps the keys of the sort's only field (ascending), that open reads
    // only the first FirstScreenRows rows in that order, whole: the view holds them alone until
    // the rest is read, which then follows them (rowsAppended) unless another program changed
    // the cards meanwhile (viewReset). Moving past them reads the rest first.
    void setDeferredRead(bool on) { m_deferRead = on; }
    static constexpr size_t FirstScreenRows = 256;
    bool isComplete() const { return !m_partial; }
    // The view holds the first rows only, and more follow once the rest is read.
    bool hasMoreRows() const { return m_firstRowsOnly; }
    // Reads now what is still missing.
    void completeRead();
    bool isOpen() const { return m_state != TableState::Inactive; }
    TableState state() const { return m_state; }
    bool isEditing() const { return m_state == TableState::Edit || m_state == TableState::Insert; }
    bool modified() const { return m_modified; }
    // Goes up each time the rows are read from the archive again (open, refresh).
    quint64 generation() const { return m_generation; }

    // Cursor over the rows that passed the filter. recNo() is -1 on an empty view.
    int recordCount() const { return int(m_view.size()); }
    bool isEmpty() const { return m_view.empty(); }
    int recNo() const { return m_cur; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int viewRow);
    void moveBy(int delta);

    // Begins a new row before the current one.
    void insert();
    // Begins a new row after the last one.
    void append();
    void edit();
    void post();
    void cancel();
    void remove();
    void refresh();
    // Reads the row of this id again from the archive, alone: it takes the place of the row
    // read before, goes when it is no more, comes in when it is new; a new row, or one whose
    // sorted fields changed, goes to its place in the sort. The row being edited is left
    // alone: its save finds out whether it was changed meanwhile.
    void refreshRow(qint64 rowid);
    // Drops the current row's edit and reads that row again (the way out of a conflict).
    void reloadCurrent();
    // The field whose text names a row in messages (a card's name); -1 for none.
    void setTitleField(int field) { m_titleField = field; }
    int titleField() const { return m_titleField; }
    // The last save or delete was refused because another program had changed or deleted the
    // row; cleared by the next save, delete or reload.
    bool hasConflict() const { return m_conflict; }
    // Saves a changed pending row, cancels an unchanged one.
    void checkBrowseMode();

    // Current row (the edit buffer while editing).
    QVariant value(int field) const;
    QVariant value(const QString &field) const { return value(requireField(field)); }
    QString text(int field) const;
    QString text(const QString &field) const { return text(requireField(field)); }
    QDateTime dateTime(int field) const;
    bool isNull(int field) const;
    // Needs edit or insert state. A null QVariant or an empty text stores NULL.
    void setValue(int field, const QVariant &value);
    void setValue(const QString &field, const QVariant &value)
    {
        setValue(requireField(field), value);
    }

    // Any row of the view, for grids. The pending row of an insert shows its edit buffer.
    QString textAt(int viewRow, int field) const;
    QVariant valueAt(int viewRow, int field) const;
    const Row &rowAt(int viewRow) const;
    bool isPendingInsert(int viewRow) const
    {
        return isEditing() && m_state == TableState::Insert && viewRow == m_cur;
    }

    // The text of every row read, for a scan of all of them at once: chunks of row texts,
    // each followed by Row::RowEnd and the row's index (Row::indexAfterEnd()). Rows saved
    // since are not there (Row::isOwned()).
    std::vector<Arena::Span> textChunks() const { return m_textArena.chunks(); }
    // Rows by position in the order of reading, deleted ones included (fieldCount() 0).
    int rowCount() const { return int(m_rows.size()); }
    const Row &row(int index) const { return m_rows[size_t(index)]; }
    // Bytes held by the rows read (for the memory benchmark).
    size_t arenaBytes() const { return m_textArena.used() + m_metaArena.used(); }

    // Decoding shared with Record.
    QVariant decode(const Row &row, int field) const;
    QString displayText(const Row &row, int field) const;

    int requireField(const QString &name) const;
    // Position of a calculated field among the calculated ones; -1 for a stored field.
    int calcOrdinal(int field) const { return m_calcOrdinal[size_t(field)]; }

signals:
    // The table waits for its rows to be read; the user should be told it is busy.
    void waitStarted();
    void waitFinished();
    // The deferred read has read every row.
    void readCompleted();
    // The rows read and their text (textChunks()) are about to go: whoever reads them on
    // another thread must stop before this returns.
    void readAboutToBeDropped();
    void stateChanged(db::TableState state);
    // The cursor went to another row, or the current row's values were replaced.
    void currentChanged();
    // One field of the edit buffer changed (-1: several).
    void fieldChanged(int field);
    // The whole view was rebuilt (open, close, first, sort, refresh).
    void viewReset();
    void rowInserted(int viewRow);
    // Rows came after the last one of the view (the rest of a first screen).
    void rowsAppended(int firstViewRow, int count);
    void rowRemoved(int viewRow);
    void rowChanged(int viewRow);

private:
    struct SortKey
    {
        int field;
        bool descending;
    };
    std::vector<SortKey> parseSort() const;
    void readAll();
    void readFirst(const std::vector<SortKey> &keys);
    bool readStep(qint64 budgetNs);
    void finishRead();
    void abandonRead();
    Row &ensureRow(size_t index) const;
    void readRestLater();
    void sortRows(const std::vector<SortKey> &keys);
    std::string orderName(const std::vector<SortKey> &keys) const;
    bool sortsBefore(const std::vector<SortKey> &keys, int a, int b);
    bool placeInOrder(int index, bool isNew);
    struct ColumnKeys;
    std::shared_ptr<const ColumnKeys> columnKeys(int field);
    void dropSortCaches();
    void setField(Row &row, int field, QByteArrayView utf8, bool null);
    // Every row is put to the filter again unless retestAll is off: then only those not tested
    // since they were read or changed.
    void rebuildView(qint64 keepRowid = -1, bool retestAll = true);
    void testRows(bool all);
    void testReadAtOnce();
    void computeAllCalc();
    void changedSinceRead(size_t index);
    void rowsRead(size_t readRows);
    void forgetTest(size_t index);
    void computeCalc(Row &row);
    bool passes(Row &row);
    Row &currentRow();
    const Row &currentRow() const;
    void requireOpen() const;
    void requireRow() const;
    void beginInsert(bool atEnd);
    void setState(TableState state);
    void setCursor(int viewRow);
    void validate(const Row &row) const;
    void changedElsewhere(const QString &table, char change, qint64 rowid);
    int viewPositionFor(int rowIndex) const;

    // The stores read into the rows and arenas, and write the edit buffer.
    friend class SqliteStore;
    friend class RowSorter;
    friend class ServerStore;
    std::unique_ptr<TableStore> m_store;
    QPointer<Database> m_database;
    QString m_tableName;
    FieldDefs m_fields;
    std::vector<int> m_stored; // field index of each stored column in the SELECT list
    std::vector<int> m_calcOrdinal;
    int m_calcCount = 0;
    QStringList m_sortedBy;
    bool m_filtered = false;

    std::vector<Row> m_rows; // in the order of reading; never reordered
    Arena m_textArena, m_metaArena;
    std::unique_ptr<RowEncoder> m_encoder;
    std::vector<int> m_order; // indexes into m_rows in the order of the sort list
    // Sort keys of the columns sorted by last, and the orders of the sort lists met, until a
    // row changes.
    std::vector<std::shared_ptr<ColumnKeys>> m_keys;
    std::vector<std::pair<std::string, std::vector<int>>> m_orders;

    // The deferred read: the rows read so far and their arenas.
    bool m_deferRead = false;
    bool m_partial = false;
    bool m_firstRowsOnly = false; // the view holds only the first rows of the order
    bool m_stepScheduled = false;
    std::vector<Row> m_restRows;
    Arena m_restText, m_restMeta;
    std::vector<int> m_view; // indexes into m_rows; -1 for the pending insert
    // The filter's outcome for each row of m_rows (1 shown), as last asked.
    static constexpr quint8 Untested = 2;
    std::vector<quint8> m_pass;
    // The rows of the last read (the first m_readRows of m_rows, whose text is in the arena),
    // those of them saved or deleted since, and the epoch in which every row's calculated values
    // were computed (0: not known).
    size_t m_readRows = 0;
    std::vector<quint32> m_changedSinceRead;
    quint32 m_calcAllEpoch = 0;
    int m_cur = -1;
    bool m_bof = true;
    bool m_eof = true;

    TableState m_state = TableState::Inactive;
    Row m_edit;
    bool m_modified = false;
    bool m_inCalc = false;
    quint64 m_generation = 0;
    quint32 m_calcEpoch = 1;
    bool m_calcVolatile = false;
    int m_titleField = -1;
    bool m_conflict = false;
    // The server came back during an edit: the rows are read again once it is over.
    bool m_refreshAfterEdit = false;
};

} // namespace db
