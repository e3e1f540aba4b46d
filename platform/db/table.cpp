/*
 * Holds a table's rows in memory and moves a cursor over them, with sorting, filtering, calculated
 * fields and one row at a time under edit. Rows sit in m_rows and keep their index from one read
 * to the next; m_order lists those indexes in sort order, m_view the ones shown, and m_cur is a
 * position in m_view. open() picks a store, reads, sorts and builds the view; a deferred open
 * shows a part first and gets the rest in timer steps, or at once when an operation needs the
 * whole table. Typing goes into m_edit, a copy that post() hands to the store and then puts into
 * m_rows.
 */
#include "platform/db/table.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/fieldvalue.h"
#include "platform/db/sidebyside.h"
#include "platform/db/sqlite.h"
#include "platform/db/tablestore.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace db {

// Splits the fields into stored and calculated ones. With fields a, b (calculated), c, d
// (calculated), m_stored becomes {0, 2} and m_calcOrdinal {-1, 0, -1, 1}: the ordinal is the
// field's slot in a row's calc values, and -1 marks a stored field.
Table::Table(Database *database, const QString &tableName, const FieldDefs &fields, QObject *parent)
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
    if (database) {
        connect(database, &Database::aboutToDisconnect, this, &Table::close);
        connect(database, &Database::rowChangedElsewhere, this, &Table::changedElsewhere);
        // After the server was away the changes of that time were not heard: read again,
        // once the operation that found the server back is over.
        connect(
            database, &Database::reconnected, this,
            [this] {
                // refresh() begins with checkBrowseMode(), which would post a half-typed row;
                // during an edit it is therefore only noted, and setState() takes it up on the
                // return to Browse.
                if (isOpen() && !isEditing())
                    refresh();
                else if (isOpen())
                    m_refreshAfterEdit = true; // when the edit is over
            },
            Qt::QueuedConnection);
    }
}

Table::~Table()
{
    // Members are destroyed after this body, so the rows and their text still exist while
    // listeners let go of what they hold of them.
    emit readAboutToBeDropped();
}

// Compares names without regard to case and gives the first match, or -1; requireField() is the
// variant that throws instead.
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
        throw core::Error(
            core::ErrorCode::Schema,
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

// Only forgets the outcomes of the filter. The view stays as it was until something rebuilds it,
// such as first(), applySort() or refresh().
void Table::setFiltered(bool on)
{
    m_filtered = on;
    m_pass.clear();
}

void Table::requireOpen() const
{
    if (m_state == TableState::Inactive)
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   La tabella %1 non è aperta.   "_s.arg(m_tableName));
}

// A negative cursor means that no row is shown, so an open table can still fail here.
void Table::requireRow() const
{
    requireOpen();
    if (m_cur < 0)
        throw core::Error(core::ErrorCode::InvalidState, u"   Nessuna scheda selezionata.   "_s);
}

void Table::open()
{
    if (isOpen())
        return;
    if (!m_database || !m_database->connected())
        throw core::Error(core::ErrorCode::InvalidState, u"   L'archivio non è collegato.   "_s);
    m_store = m_database->isServer() ? makeServerStore(*this) : makeSqliteStore(*this);
    m_store->checkSchema();
    const auto keys = parseSort();
    // The wish for a deferred read holds for one open() only: the exchange clears it even when the
    // store cannot defer.
    if (std::exchange(m_deferRead, false) && m_store->canDeferRead())
        readFirst(keys);
    else
        readAll();
    sortRows(keys);
    // The state is still Inactive here, so rebuildView() emits nothing if a hook throws; dropping
    // the rows and the store leaves the table closed, and open() can be called again.
    try {
        rebuildView();
    } catch (...) {
        abandonRead();
        m_rows.clear();
        m_order.clear();
        m_store.reset();
        throw;
    }
    m_state = TableState::Browse;
    emit stateChanged(m_state);
    emit viewReset();
    emit currentChanged();
    // Started after the signals, so that listeners have the first rows before the steps for the
    // rest begin.
    if (m_partial)
        readRestLater();
}

void Table::close()
{
    if (!isOpen())
        return;
    // Emitted before the rows and the arenas are emptied, while what listeners point to still
    // exists.
    emit readAboutToBeDropped();
    abandonRead();
    m_rows.clear();
    // clear() keeps the capacity of the vector; this asks for the memory back.
    m_rows.shrink_to_fit();
    m_textArena.clear();
    m_metaArena.clear();
    rowsRead(0);
    dropSortCaches();
    m_order.clear();
    m_view.clear();
    // A pending edit is dropped, not posted.
    m_edit = Row();
    m_modified = false;
    m_cur = -1;
    m_bof = m_eof = true;
    m_store.reset();
    // Inactive before the last two signals: a listener that asks for a value then gets an invalid
    // one from value() instead of reaching for rows that are gone.
    setState(TableState::Inactive);
    emit viewReset();
    emit currentChanged();
}

// Replaces one field of an encoded row by taking all its values apart, swapping one and encoding
// the whole row anew. The row passed in is overwritten only at the end, so a failure while
// encoding leaves it as it was.
void Table::setField(Row &row, int field, QByteArrayView utf8, bool null)
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    auto values = m_encoder->values(row);
    values.resize(size_t(fieldCount()));
    // The new value may live in the row itself; copy it out before re-encoding.
    const QByteArray copy = utf8.toByteArray();
    // The value points into `copy`, which therefore has to live until encodeOwned() has run.
    values[size_t(field)] = {copy.constData(), copy.size(), null};
    Row built = m_encoder->encodeOwned(values.data());
    built.takePlaceOf(row);
    row = std::move(built);
}

// Raising the epoch makes the values computed so far count as stale; computeCalc() renews a row's
// when it next meets that row. The filter's outcomes go too, since a filter may read calculated
// fields. The view itself is not rebuilt.
void Table::invalidateCalculated()
{
    ++m_calcEpoch;
    m_pass.clear();
}

// Fills a row's calculated values through the owner's hook. The hook can read the table and so
// come back here through ensureRow(); m_inCalc stops that recursion, and since it is one flag for
// the table, another row read inside the hook keeps the calculated values it has. The edited row
// skips the epoch test, because its fields change while the epoch stays the same.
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

// The calculated fields come first, as the filter may read them. They are computed even when no
// filter is on.
bool Table::passes(Row &row)
{
    computeCalc(row);
    if (!m_filtered || !filterRecord)
        return true;
    return filterRecord(Record(*this, row));
}

// Fills m_view with the rows that pass, in sort order, and puts the cursor on the row with
// keepRowid, or on the first row if that one is not shown. A negative keepRowid asks for no
// particular row. Emits nothing on success: the callers send the signals once their own state is
// settled.
void Table::rebuildView(qint64 keepRowid, bool retestAll)
{
    // Built aside, so that a hook that throws leaves an empty view with no cursor rather than
    // a half-built one with a stale cursor. The rows are tested in the order of reading,
    // which is the order of memory, and then taken in the order of the sort.
    std::vector<int> view;
    int keep = -1;
    if (m_partial) {
        // Until the rest is read every row is shown; the filter and the calculated fields
        // need the whole row.
        m_pass.clear();
        m_view = m_order;
        if (keepRowid >= 0)
            for (size_t i = 0; i < m_view.size(); ++i)
                if (m_rows[size_t(m_view[i])].rowid == keepRowid)
                    keep = int(i);
        m_cur = m_view.empty() ? -1 : (keep >= 0 ? keep : 0);
        // On the first row m_bof is true as well, while m_eof is true only for an empty view.
        m_bof = m_cur <= 0;
        m_eof = m_view.empty();
        return;
    }
    try {
        testRows(retestAll);
        // The rows shown, in ranges of the order side by side: each range counts its own,
        // then writes them where the counts of the ranges before it end.
        const size_t n = m_order.size();
        // Range r covers n * r / ranges up to n * (r + 1) / ranges. With n = 10 and 3 ranges these
        // are 0-3, 3-6 and 6-10, the end left out. If they count 2, 1 and 3 rows, shown is {0, 2,
        // 1, 3} and after the running sum {0, 2, 3, 6}: the ranges write from 0, 2 and 3, and the
        // view has 6 rows.
        const size_t ranges = sideBySide(n);
        std::vector<size_t> shown(ranges + 1, 0);
        // Each range writes its own element of `shown` and only reads m_pass and m_order, so no
        // lock is needed. The row hooks were called before, in testRows().
        runSideBySide(ranges, [&](size_t r) {
            size_t count = 0;
            for (size_t k = n * r / ranges, end = n * (r + 1) / ranges; k < end; ++k)
                count += m_pass[size_t(m_order[k])] == 1;
            shown[r + 1] = count;
        });
        for (size_t r = 0; r < ranges; ++r)
            shown[r + 1] += shown[r];
        view.resize(shown[ranges]);
        runSideBySide(ranges, [&](size_t r) {
            int *out = view.data() + shown[r];
            for (size_t k = n * r / ranges, end = n * (r + 1) / ranges; k < end; ++k)
                if (m_pass[size_t(m_order[k])] == 1)
                    *out++ = m_order[k];
        });
        if (keepRowid >= 0)
            for (size_t i = 0; i < view.size(); ++i)
                if (m_rows[size_t(view[i])].rowid == keepRowid) {
                    keep = int(i);
                    break;
                }
    } catch (...) {
        m_pass.clear();
        m_view.clear();
        m_cur = -1;
        m_bof = m_eof = true;
        // During open() the table does not count as open yet, and its listeners have nothing to
        // take back.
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

// Gives each row an outcome in m_pass, asking the filter only for those marked Untested. After one
// post in a table of 1000 rows, a call with `all` false and values that do not follow the clock
// asks for one row.
void Table::testRows(bool all)
{
    // Values that follow the clock may have changed for any row.
    if (all || m_calcVolatile)
        m_pass.clear();
    const bool none = m_pass.empty();
    // Outcomes already there are kept; only rows added since get Untested.
    m_pass.resize(m_rows.size(), Untested);
    // The hook that answers for the whole read at once is worth calling only when no outcome is
    // known; otherwise the loop below asks row by row for what is missing.
    if (none && m_filtered && filterRecord && filterRead)
        testReadAtOnce();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_pass[i] != Untested)
            continue;
        // A slot emptied by a delete has no fields: it gets 0 without the filter being asked, and
        // so never reaches the view.
        m_pass[i] = m_rows[i].fieldCount() != 0 && passes(m_rows[i]) ? 1 : 0;
    }
}

// Lets filterRead answer for the rows of the last read in one call. With 100 rows read and 2 added
// since, it answers for indexes 0 to 99, while 100 and 101 stay Untested for the loop in
// testRows().
void Table::testReadAtOnce()
{
    // Before the filter, which may read the calculated values of any row.
    computeAllCalc();
    const size_t read = std::min(m_readRows, m_rows.size());
    filterRead(*this, m_pass.data(), read);
    // What the read's text says no longer holds for these; the rows after the read are still
    // untested.
    for (quint32 i : m_changedSinceRead)
        if (i < read)
            m_pass[i] = Untested;
}

// Computes the calculated fields of the rows in one pass and notes the epoch of that pass, so that
// a second call in the same epoch returns at once. Values that follow the clock get a new pass
// each time.
void Table::computeAllCalc()
{
    if (!calcFields || m_calcCount == 0 || (!m_calcVolatile && m_calcAllEpoch == m_calcEpoch))
        return;
    for (Row &row : m_rows)
        if (row.fieldCount() != 0)
            computeCalc(row);
    // Rows that come later are computed as they come (saved, read again alone).
    if (!m_calcVolatile)
        m_calcAllEpoch = m_calcEpoch;
}

// Notes a row that no longer matches the text of the last read. Rows added after the read have an
// index of m_readRows or more and need no note. An index may be noted twice, which merely marks
// the row Untested twice.
void Table::changedSinceRead(size_t index)
{
    if (index < m_readRows)
        m_changedSinceRead.push_back(quint32(index));
}

// Marks the start of a new read: changes noted against the old rows and the pass over their
// calculated fields mean nothing for the new ones.
void Table::rowsRead(size_t readRows)
{
    m_readRows = readRows;
    m_changedSinceRead.clear();
    m_calcAllEpoch = 0;
}

// m_pass can be empty or shorter than m_rows; a row beyond its end has no outcome to forget.
void Table::forgetTest(size_t index)
{
    if (index < m_pass.size())
        m_pass[index] = Untested;
}

void Table::setState(TableState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
    // Queued rather than run here, because post() and cancel() still emit signals for the current
    // row after this call, and a refresh would replace the rows under them.
    if (m_refreshAfterEdit && state == TableState::Browse) {
        m_refreshAfterEdit = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Another edit may have begun before the queued call runs; the refresh then waits
                // for that one.
                if (isOpen() && !isEditing())
                    refresh();
                else if (isOpen())
                    m_refreshAfterEdit = true;
            },
            Qt::QueuedConnection);
    }
}

// Takes any number and clamps it: 12 in a view of 10 rows gives 9. Clears m_bof and m_eof even on
// the first or last row, and emits currentChanged() even if the cursor stays where it was.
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

// Outside an edit the cursor must be on a row: m_cur is used as an index unchecked, so callers
// test it first. May fetch the row from the store if the first read brought only a part of it.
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
    // Tested before the view is read, because a row being inserted has -1 there and no place in
    // m_rows.
    if (isEditing() && viewRow == m_cur)
        return m_edit;
    return ensureRow(size_t(m_view[size_t(viewRow)]));
}

// Ends an edit before the cursor moves or the rows change: typed changes are posted, an untouched
// edit is dropped. post() may throw, and then the caller's move does not happen and the edit stays
// open.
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
    // The view is built anew, not just the cursor moved, so a filter switched with setFiltered()
    // takes effect here.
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
    // Set at once, unlike in next(), which reaches the last row with m_eof still false.
    m_eof = true;
    emit currentChanged();
}

// Past the last row the cursor stays and only m_eof changes, without a signal. In a view of 3
// rows, starting at 0, two calls reach rows 1 and 2 and the third sets m_eof, so a loop until
// m_eof visits each row once.
void Table::next()
{
    requireOpen();
    checkBrowseMode();
    // While only the first screen is loaded, the end of the view is not the end of the table.
    if (m_firstRowsOnly && m_cur + 1 >= int(m_view.size()))
        completeRead();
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
    // Before checkBrowseMode(), so that moving to the row already under edit does not post it.
    if (viewRow == m_cur)
        return;
    checkBrowseMode();
    if (m_firstRowsOnly && viewRow >= int(m_view.size()))
        completeRead();
    setCursor(viewRow);
}

void Table::moveBy(int delta)
{
    requireOpen();
    // Also keeps the clamp below valid: for an empty view its upper bound would be -1, under the
    // lower bound of 0, which std::clamp does not allow.
    if (m_cur < 0)
        return;
    if (m_firstRowsOnly && m_cur + delta >= int(m_view.size()))
        completeRead();
    // From row 3 of 10, a delta of 20 ends on 9 and one of -20 on 0.
    moveTo(std::clamp(m_cur + delta, 0, int(m_view.size()) - 1));
}

void Table::applySort()
{
    requireOpen();
    const auto keys = parseSort();
    checkBrowseMode();
    completeRead();
    sortRows(keys);
    // The filter's outcome is kept for the rows that did not change since it was asked.
    rebuildView(-1, false);
    m_bof = true;
    emit viewReset();
    emit currentChanged();
}

// Reads the rows again from the store and puts the cursor back on the same record. The record is
// remembered by rowid, since its index may differ after the read; if it is gone or filtered out,
// the cursor goes to the first row.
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

// Opens an empty row at the cursor or at the end. The view gets -1 as a placeholder until post()
// gives the row a real index: with view {4, 0, 7} and the cursor on 1, insert() makes {4, -1, 0,
// 7} and append() {4, 0, 7, -1}.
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
    // The slot that post() will fill with its push_back.
    m_edit.index = quint32(m_rows.size());
    // Where the cursor is once a pending row has been saved or dropped.
    const int pos = atEnd ? int(m_view.size()) : std::max(m_cur, 0);
    m_view.insert(m_view.begin() + pos, -1);
    m_cur = pos;
    m_bof = m_eof = false;
    // Insert state comes before the new-record hook: a setValue() there then writes into m_edit
    // instead of starting an edit of its own.
    setState(TableState::Insert);
    emit rowInserted(pos);
    try {
        if (onNewRecord)
            onNewRecord(*this);
        computeCalc(m_edit);
    } catch (...) {
        // Takes the placeholder out of the view again, so that a hook that throws leaves no
        // pending row.
        cancel();
        throw;
    }
    // What the new-record hook wrote is no change of the user's.
    m_modified = false;
    emit currentChanged();
}

// Works on a copy, so m_rows keeps the saved values and cancel() only has to drop the copy. With
// no row shown it starts an insert instead.
void Table::edit()
{
    requireOpen();
    if (isEditing())
        return;
    // Before the copy is taken: finishing the read replaces m_rows and may move the cursor's row.
    completeRead();
    if (m_view.empty()) {
        insert();
        return;
    }
    m_edit = currentRow();
    m_modified = false;
    setState(TableState::Edit);
}

// Drops the pending row or the copy without touching the store. An insert also takes its
// placeholder out: {4, -1, 0, 7} becomes {4, 0, 7} with the cursor still on 1, the row it was on
// before; an append at position 3 falls back to 2. View, cursor and state are settled before the
// first signal.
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

// Runs the owner's check, then the length check, then the store. If one of them throws, m_edit and
// the state stay as they are and the typing is not lost. The saved row keeps its place in the
// view, even if its sort key changed or the filter would now hide it; a later sort or rebuild
// sorts that out.
void Table::post()
{
    if (!isEditing())
        return;
    if (beforePost)
        beforePost(*this);
    validate(m_edit);
    m_conflict = false;
    Row saved = [this] {
        try {
            return m_store->writeEdit();
        } catch (const core::Error &e) {
            // Lets the owner tell a conflict from other failures after the throw; reloadCurrent()
            // clears it.
            m_conflict = e.code() == core::ErrorCode::Conflict;
            throw;
        }
    }();
    dropSortCaches();
    if (m_state == TableState::Edit) {
        m_rows[size_t(m_view[size_t(m_cur)])] = std::move(saved);
        forgetTest(size_t(m_view[size_t(m_cur)]));
        changedSinceRead(size_t(m_view[size_t(m_cur)]));
    } else {
        // The new row goes to the end of m_order, not to its sorted place, and its index replaces
        // the -1 in the view.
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
    // Last, when the table is back in Browse and the signals are out, so the hook may move the
    // cursor or start another edit.
    if (afterPost)
        afterPost(*this);
}

void Table::remove()
{
    requireOpen();
    completeRead();
    // A row never saved has nothing to delete in the store.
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
    m_conflict = false;
    try {
        // Nothing in m_rows or m_view has been touched yet, so a failed delete leaves the row
        // shown.
        m_store->deleteRow(old);
    } catch (const core::Error &e) {
        m_conflict = e.code() == core::ErrorCode::Conflict;
        throw;
    }
    const quint32 position = old.index;
    // The slot is emptied, not erased: m_order, m_view and m_changedSinceRead hold indexes into
    // m_rows, and erasing would shift the ones behind it.
    old = Row();
    old.index = position;
    forgetTest(position);
    changedSinceRead(position);
    dropSortCaches();
    m_view.erase(m_view.begin() + pos);
    // The cursor is valid again before anybody hears of the removal.
    if (m_view.empty()) {
        m_cur = -1;
        m_bof = m_eof = true;
    } else {
        // The row that followed takes the cursor; after removing the last of 3 rows, position 2,
        // the cursor goes to 1.
        m_cur = std::min(pos, int(m_view.size()) - 1);
        m_bof = m_eof = false;
    }
    emit rowRemoved(pos);
    emit currentChanged();
}

// A calculated field is looked up by its ordinal among the row's calc values, a stored one
// converted from its bytes. Null, and a calculated slot the row does not have, both give an
// invalid QVariant.
QVariant Table::decode(const Row &row, int field) const
{
    const FieldDef &f = m_fields[field];
    if (f.calculated) {
        const int ordinal = m_calcOrdinal[size_t(field)];
        return ordinal >= 0 && quint32(ordinal) < row.calcCount
                   ? row.calc[size_t(ordinal)].toVariant()
                   : QVariant();
    }
    if (row.isNull(field))
        return {};
    return fromStored(f, row.bytes(field));
}

QString Table::displayText(const Row &row, int field) const
{
    const FieldDef &f = m_fields[field];
    // These two have no ready text in the row: calculated values are kept apart from the encoded
    // fields, and a Boolean is shown as a word.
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

void Table::validate(const Row &row) const
{
    // Calculated fields are never written, and a null has no length to check.
    for (int i : m_stored)
        if (!row.isNull(i))
            checkLength(m_fields[i], row.bytes(i));
}

// Gives an invalid QVariant for a null field, a closed table and an empty view alike, so isNull()
// is true in all three cases.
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

// Writes into the edited row, starting an edit if none is open; with no row shown, that edit
// becomes an insert. The value is converted before m_edit is touched, so one that cannot be
// converted leaves the fields as they were.
void Table::setValue(int field, const QVariant &v)
{
    requireOpen();
    const FieldDef &f = m_fields[field];
    if (f.calculated || f.kind == FieldKind::AutoNumber)
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Il campo %1 non può essere modificato.   "_s.arg(f.name));
    if (!isEditing())
        edit();
    const StoredValue stored = toStored(f, v);
    setField(m_edit, field, stored.bytes, stored.null);
    m_modified = true;
    // Calculated fields may depend on the one just set; rowChanged() below tells listeners that
    // other cells of the row may differ too.
    computeCalc(m_edit);
    emit fieldChanged(field);
    emit rowChanged(m_cur);
}

// Replaces the rows with a full read. Listeners are told before the old ones go, and the
// generation rises so that anything built on earlier rows can be recognised as outdated. Sorting
// and the view are left to the caller.
void Table::readAll()
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    dropSortCaches();
    emit readAboutToBeDropped();
    m_store->readAll();
    rowsRead(m_rows.size());
    ++m_generation;
}

// Reads just enough to show something, in one of two ways: the first rows complete, already in
// order, or else every row with only its id and sort fields. In the second case ensureRow()
// fetches a row whole when it is asked for. Either way m_partial stays set until finishRead().
void Table::readFirst(const std::vector<SortKey> &keys)
{
    if (!m_encoder)
        m_encoder = std::make_unique<RowEncoder>(m_fields);
    dropSortCaches();
    emit readAboutToBeDropped();
    abandonRead();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_textArena.clear();
    m_metaArena.clear();
    rowsRead(0);
    // The first screen alone where the archive keeps the keys of the sort's one field.
    if (keys.size() == 1 && !keys[0].descending && !m_fields[keys[0].field].calculated
        && m_store->readFirstOrdered(keys[0].field, FirstScreenRows)) {
        m_partial = true;
        m_firstRowsOnly = true;
        ++m_generation;
        return;
    }
    // Only the row ids and the fields of the sort: enough for the order and the count.
    m_firstRowsOnly = false;
    // Each stored field once: a sort on fields 2, 5 (calculated) and 2 again asks for {2}. A
    // calculated field has no column to read.
    std::vector<int> fields;
    for (const SortKey &k : keys)
        if (!m_fields[k.field].calculated
            && std::find(fields.begin(), fields.end(), k.field) == fields.end())
            fields.push_back(k.field);
    m_store->readFirst(fields);
    m_partial = true;
    ++m_generation;
}

// Reads on for at most about budgetNs nanoseconds; true means the rest is in and finishRead() may
// follow.
bool Table::readStep(qint64 budgetNs)
{
    return m_store->readStep(budgetNs);
}

// Drops a read under way together with the rows it had gathered; m_rows stays. Works without a
// store too, and a timer step still waiting finds m_partial false and does nothing.
void Table::abandonRead()
{
    if (m_store)
        m_store->endRead();
    m_restRows.clear();
    m_restRows.shrink_to_fit();
    m_restText.clear();
    m_restMeta.clear();
    m_partial = false;
    m_firstRowsOnly = false;
}

// Puts the fully read rows in place of the first ones, then sorts and filters them. The old and
// new views are compared by rowid, so that a list on screen merely grows when its rows are still
// the leading ones.
void Table::finishRead()
{
    m_store->endRead();
    // The first read's keys go before the new ones are built.
    dropSortCaches();
    std::vector<qint64> before;
    before.reserve(m_view.size());
    for (int i : m_view)
        before.push_back(i >= 0 ? m_rows[size_t(i)].rowid : -1);
    const qint64 keep = m_cur >= 0 ? m_rows[size_t(m_view[size_t(m_cur)])].rowid : -1;
    // rebuildView() sets both flags anew, so they are kept here to be put back if the rows shown
    // did not change.
    const bool bof = m_bof, eof = m_eof;
    emit readAboutToBeDropped();
    m_rows = std::move(m_restRows);
    m_restRows = {};
    m_textArena = std::move(m_restText);
    m_metaArena = std::move(m_restMeta);
    m_restText = Arena();
    m_restMeta = Arena();
    rowsRead(m_rows.size());
    // Before rebuildView(), which would otherwise take its short way and show the rows unfiltered.
    m_partial = false;
    ++m_generation;
    dropSortCaches();
    sortRows(parseSort());
    rebuildView(keep);
    // The first rows shown are those the whole read begins with, unless another program
    // changed the cards between the reads.
    bool same = m_view.size() >= before.size();
    // With ids {11, 12, 13} before and {11, 12, 13, 14, 15} now, rowsAppended(3, 2) is enough.
    // With {11, 13, 14} the second id differs and the view is reset, as also happens when the
    // filter, not applied to the first rows, drops one of them.
    for (size_t i = 0; same && i < before.size(); ++i)
        same = m_rows[size_t(m_view[i])].rowid == before[i];
    m_firstRowsOnly = false;
    if (same && m_view.size() == before.size()) {
        m_bof = bof;
        m_eof = eof;
    } else if (same) {
        m_bof = bof;
        // Rows now follow those shown before, so the end is no longer reached.
        m_eof = false;
        emit rowsAppended(int(before.size()), int(m_view.size() - before.size()));
    } else {
        // Another program changed the cards between the first read and this one.
        emit viewReset();
        emit currentChanged();
    }
    emit readCompleted();
}

void Table::readRestLater()
{
    // One timer at a time; each step that does not finish schedules the next.
    if (m_stepScheduled)
        return;
    m_stepScheduled = true;
    // Short steps, so that the window stays responsive while the rest is read.
    QTimer::singleShot(0, this, [this] {
        m_stepScheduled = false;
        // The read may have been completed or dropped since this step was scheduled.
        if (!m_partial)
            return;
        try {
            // 8 ms of reading, then the event loop gets its turn.
            if (readStep(8'000'000))
                finishRead();
            else
                readRestLater();
        } catch (...) {
            // Read again, and the failure reported, when the whole table is needed.
            m_store->endRead();
        }
    });
}

// Reads the rest now, for operations that need the whole table. waitFinished() is emitted on
// failure as well, so it pairs with waitStarted(); the exception goes on to the caller.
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
        m_store->endRead();
        emit waitFinished();
        throw;
    }
    emit waitFinished();
}

// Fetches the whole of a row of which the first read brought only the sort fields. The new row is
// put into the same slot, and rowid, index and calcCount are carried over from the old one. The
// calculated fields follow, since they may need fields that were missing until now.
Row &Table::ensureRow(size_t index) const
{
    // Reading a row on demand changes nothing the table's users see but the time it takes.
    auto &row = const_cast<Row &>(m_rows[index]);
    if (!row.incomplete)
        return row;
    auto *self = const_cast<Table *>(this);
    Row full = m_store->fetch(row);
    full.rowid = row.rowid;
    full.index = row.index;
    full.calcCount = row.calcCount;
    row = std::move(full);
    self->computeCalc(row);
    return row;
}

// Turns an index in m_rows into a position in the view, or -1 for a row that is not shown.
int Table::viewPositionFor(int rowIndex) const
{
    for (size_t i = 0; i < m_view.size(); ++i)
        if (m_view[i] == rowIndex)
            return int(i);
    return -1;
}

void Table::changedElsewhere(const QString &table, char, qint64 rowid)
{
    if (!isOpen() || table.compare(m_tableName, Qt::CaseInsensitive) != 0)
        return;
    refreshRow(rowid);
}

// Reads one row again and brings rows, order, view and cursor into line with it. The row may be
// gone, changed, moved or new, and each case sends only the signals it needs.
void Table::refreshRow(qint64 rowid)
{
    requireOpen();
    if (m_partial)
        completeRead();
    int index = -1;
    // Emptied slots are skipped: what they hold is no record.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].rowid == rowid && m_rows[i].fieldCount() != 0) {
            index = int(i);
            break;
        }
    const int pos = index >= 0 ? viewPositionFor(index) : -1;
    // The row under edit is left alone, so that the user's typing and the values it started from
    // stay.
    if (isEditing() && m_state == TableState::Edit && pos == m_cur && pos >= 0)
        return;
    std::optional<Row> fresh = m_store->readRow(rowid);
    dropSortCaches();
    if (!fresh) {
        if (index < 0)
            return;
        const quint32 position = m_rows[size_t(index)].index;
        m_rows[size_t(index)] = Row();
        m_rows[size_t(index)].index = position;
        forgetTest(size_t(index));
        changedSinceRead(size_t(index));
        if (pos < 0)
            return;
        m_view.erase(m_view.begin() + pos);
        const bool wasCurrent = pos == m_cur;
        // The cursor stays on its row if another one goes: removing position 2 takes it from 5 to
        // 4. If its own row goes, it keeps its position, now the next row's, or steps back when it
        // was the last.
        if (m_view.empty()) {
            m_cur = -1;
            m_bof = m_eof = true;
        } else if (pos < m_cur || m_cur >= int(m_view.size())) {
            --m_cur;
        }
        emit rowRemoved(pos);
        if (wasCurrent)
            emit currentChanged();
        return;
    }
    const bool isNew = index < 0;
    if (!isNew) {
        fresh->index = m_rows[size_t(index)].index;
        fresh->calcCount = m_rows[size_t(index)].calcCount;
        m_rows[size_t(index)] = std::move(*fresh);
        forgetTest(size_t(index));
        changedSinceRead(size_t(index));
    } else {
        fresh->index = quint32(m_rows.size());
        fresh->calcCount = quint32(m_calcCount);
        m_rows.push_back(std::move(*fresh));
        index = int(m_rows.size()) - 1;
    }
    // Taken only now, since push_back may move the rows in memory.
    Row &row = m_rows[size_t(index)];
    const bool show = passes(row);
    // A change made elsewhere is read as a new read would have it: in its sorted place.
    const bool moved = placeInOrder(index, isNew);
    if (pos >= 0 && show && !moved) {
        emit rowChanged(pos);
        if (pos == m_cur)
            emit currentChanged();
        return;
    }
    const bool wasCurrent = pos >= 0 && pos == m_cur;
    if (pos >= 0) {
        m_view.erase(m_view.begin() + pos);
        if (m_view.empty()) {
            m_cur = -1;
            m_bof = m_eof = true;
        } else if (pos < m_cur || m_cur >= int(m_view.size())) {
            --m_cur;
        }
        emit rowRemoved(pos);
    }
    bool cameIntoEmpty = false;
    if (show) {
        // The row goes where the order of the rows puts it among those shown.
        std::vector<int> rank(m_rows.size(), -1);
        // rank turns m_order round, from index to sorted place. With order {4, 0, 7, 9} and view
        // {4, 7}, row 0 has rank 1; the first shown row with a higher rank is 7, at position 1,
        // and the view becomes {4, 0, 7}. The -1 of a pending insert has no rank and is passed
        // over.
        for (size_t k = 0; k < m_order.size(); ++k)
            rank[size_t(m_order[k])] = int(k);
        int at = int(m_view.size());
        for (size_t i = 0; i < m_view.size(); ++i) {
            const int other = m_view[i];
            if (other >= 0 && rank[size_t(other)] > rank[size_t(index)]) {
                at = int(i);
                break;
            }
        }
        m_view.insert(m_view.begin() + at, index);
        cameIntoEmpty = m_cur < 0;
        if (wasCurrent || cameIntoEmpty) {
            // The card on screen moves with its row.
            m_cur = at;
            m_bof = m_eof = false;
        } else if (at <= m_cur) {
            // A row put at or before the cursor pushes the current one on by one place.
            ++m_cur;
        }
        emit rowInserted(at);
    }
    if (wasCurrent || cameIntoEmpty)
        emit currentChanged();
}

// Gives up the edit and takes the row as the store now has it. A pending insert has no stored row
// to go back to, so it is simply dropped.
void Table::reloadCurrent()
{
    requireOpen();
    m_conflict = false;
    if (m_cur < 0)
        return;
    const int index = m_view[size_t(m_cur)];
    if (m_state == TableState::Insert || index < 0) {
        cancel();
        return;
    }
    const qint64 rowid = m_rows[size_t(index)].rowid;
    // Before refreshRow(), which would skip a row still under edit.
    cancel();
    refreshRow(rowid);
}

} // namespace db
