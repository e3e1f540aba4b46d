/*
 * Turns table rows that have a next appointment into iCalendar text and keeps one file in step
 * with them. Table signals mark rows and schedule step(), which lets update() remake the changed
 * events in short slices, asks mayWrite(), then hands a snapshot to write() on a worker. The
 * worker posts written() back, and settle() records the result on the object's own thread. All
 * members are therefore touched on that thread only, and the worker reads nothing but its
 * snapshot. refresh() takes the same path at once, without the event loop.
 */
#include "cardsin/appointments.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "printing/cardexport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

// Escapes a value for an iCalendar text property: "Rossi; Po, 3" gives "Rossi\; Po\, 3". Line
// breaks become the two characters \n, and control characters other than the tab are dropped.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' || c == u';' || c == u',') {
            out += u'\\';
            out += c;
        } else if (c == u'\r') {
            out += u"\\n"_s;
            // A CR LF pair is one line break, so its second half is skipped here.
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += u"\\n"_s;
        } else if (c.unicode() >= 0x20 || c == u'\t') {
            out += c;
        }
    }
    return out;
}

QString basic(QDate d)
{
    return d.toString(u"yyyyMMdd");
}

} // namespace

namespace {

// The appointment of a row, if it has one.
std::optional<Appointment> appointmentAt(const db::Table &cards, const db::Row &r)
{
    // Rows not fully read are passed over too; the null test comes before any decoding of the
    // date.
    if (r.fieldCount() == 0 || r.incomplete || r.isNull(card::Prossimo_appuntamento))
        return std::nullopt;
    Appointment a;
    a.date = cards.decode(r, card::Prossimo_appuntamento).toDateTime().date();
    if (!a.date.isValid())
        return std::nullopt;
    a.card = r.rowid;
    a.name = cards.displayText(r, card::Cognome_Nome);
    a.phone = cards.displayText(r, card::Telefono);
    a.mobile = cards.displayText(r, card::Cellulare);
    a.note = cards.displayText(r, card::Note_Prossimo);
    a.saved = cards.decode(r, card::Scheda_modificata).toDateTime().date();
    return a;
}

// Kept apart from the events so that write() can hash and write the pieces without joining them.
// Any change to these lines changes the digest, so every calendar is written again.
void appendHead(QByteArray &out)
{
    printing::appendFolded(out, u"BEGIN:VCALENDAR"_s);
    printing::appendFolded(out, u"VERSION:2.0"_s);
    printing::appendFolded(out, u"PRODID:-//Quirella//Appuntamenti//IT"_s);
    printing::appendFolded(out, u"CALSCALE:GREGORIAN"_s);
    printing::appendFolded(out, u"METHOD:PUBLISH"_s);
    printing::appendFolded(out, u"X-WR-CALNAME:Appuntamenti Quirella"_s);
}

void appendEvent(QByteArray &out, const Appointment &a)
{
    printing::appendFolded(out, u"BEGIN:VEVENT"_s);
    printing::appendFolded(out, u"UID:scheda-%1@quirella"_s.arg(a.card));
    // A stamp that follows the card, not the clock: the same cards give the same file.
    const QDate stamp = a.saved.isValid() ? a.saved : a.date;
    // The property wants a moment in UTC, so the bare date is given midnight.
    printing::appendFolded(out, u"DTSTAMP:%1T000000Z"_s.arg(basic(stamp)));
    printing::appendFolded(out, u"DTSTART;VALUE=DATE:"_s + basic(a.date));
    // The end of an all-day event is exclusive: an appointment on the 31st ends on the 1st of the
    // next month.
    printing::appendFolded(out, u"DTEND;VALUE=DATE:"_s + basic(a.date.addDays(1)));
    const QString name = a.name.isEmpty() ? u"Scheda %1"_s.arg(a.card) : a.name;
    printing::appendFolded(out, u"SUMMARY:"_s + escaped(u"Appuntamento: "_s + name));
    QStringList description;
    if (!a.phone.isEmpty())
        description << u"Telefono: "_s + a.phone;
    if (!a.mobile.isEmpty())
        description << u"Cellulare: "_s + a.mobile;
    if (!a.note.isEmpty())
        description << a.note;
    // The parts are joined before escaping, so that the line feeds between them become \n too; a
    // raw one would cut the property short.
    if (!description.isEmpty())
        printing::appendFolded(out, u"DESCRIPTION:"_s + escaped(description.join(u'\n')));
    printing::appendFolded(out, u"TRANSP:TRANSPARENT"_s);
    printing::appendFolded(out, u"END:VEVENT"_s);
}

void appendTail(QByteArray &out)
{
    printing::appendFolded(out, u"END:VCALENDAR"_s);
}

// The event of a row, empty when it has no appointment.
QByteArray eventOf(const db::Table &cards, const db::Row &r)
{
    QByteArray out;
    if (const std::optional<Appointment> a = appointmentAt(cards, r))
        appendEvent(out, *a);
    return out;
}

QString writeFailure(const QString &path, const QString &reason)
{
    // Both values go in with one arg() call, so a "%2" inside the path is not taken for the place
    // of the reason.
    return u"   Impossibile scrivere il calendario degli appuntamenti %1: %2   "_s.arg(path,
                                                                                       reason);
}

// A step on the event loop keeps the window answering while the events of many cards are made.
constexpr qint64 StepBudgetNs = 8'000'000;

} // namespace

QList<Appointment> appointmentsOf(const db::Table &cards)
{
    QList<Appointment> list;
    for (int i = 0; i < cards.rowCount(); ++i)
        if (std::optional<Appointment> a = appointmentAt(cards, cards.row(i)))
            list << *a;
    // The same order as the keys of m_events, so the calendar made from this list matches the one
    // AppointmentsFile writes.
    std::sort(list.begin(), list.end(),
              [](const Appointment &a, const Appointment &b) { return a.card < b.card; });
    return list;
}

QByteArray calendarText(const QList<Appointment> &appointments)
{
    QByteArray out;
    // Only a first guess at the size: 10 appointments reserve 3328 bytes, and longer text still
    // grows the array.
    out.reserve(128 + appointments.size() * 320);
    appendHead(out);
    for (const Appointment &a : appointments)
        appendEvent(out, a);
    appendTail(out);
    return out;
}

void writeCalendar(const QString &path, const QByteArray &text)
{
    QSaveFile f(path);
    // A short write counts as a failure. Without commit() the temporary file is dropped and the
    // old calendar stays.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        throw core::Error(core::ErrorCode::Io, writeFailure(path, f.errorString()));
}

// The table is held by reference and must outlive this object. Nothing is written here; the digest
// of a file already there lets the first pass skip an unchanged calendar.
AppointmentsFile::AppointmentsFile(db::Table &cards, const QString &path, QObject *parent)
    : QObject(parent), m_cards(cards), m_path(path)
{
    // A save ends with the row changed in browse state; typing changes it while editing.
    connect(&cards, &db::Table::rowChanged, this, [this](int viewRow) {
        if (!m_cards.isEditing())
            markChanged(viewRow);
    });
    connect(&cards, &db::Table::rowInserted, this, [this](int viewRow) {
        if (!m_cards.isEditing())
            markChanged(viewRow);
    });
    // A removed row has no place in the view any more, so none is marked; the pass finds the
    // difference by comparing the rows.
    connect(&cards, &db::Table::rowRemoved, this, [this] { markChanged(-1); });
    connect(&cards, &db::Table::readCompleted, this, &AppointmentsFile::refreshLater);
    // A search or a sort rebuilds the view too; only a new read can bring other cards.
    connect(&cards, &db::Table::viewReset, this, [this] {
        if (m_cards.generation() != m_generation || !m_built)
            refreshLater();
    });
    // Only its digest is kept, and whether it is ours.
    if (QFile f(path); f.open(QIODevice::ReadOnly) && f.size() > 0) {
        const std::optional<QByteArray> digest = fileDigest(f, &m_writtenOurs);
        // An unreadable file leaves an empty digest, which equals no real one, so the next write
        // goes ahead.
        m_writtenDigest = digest.value_or(QByteArray());
    }
}

AppointmentsFile::~AppointmentsFile()
{
    // The worker still uses this object to post its call, so it must end before the members go.
    if (m_writing.valid())
        m_writing.wait();
}

// Hashes the file in pieces of 64 KiB, so a large one is not held in memory whole, and looks for
// the maker's mark on the way if asked.
std::optional<QByteArray> AppointmentsFile::fileDigest(QFile &f, bool *ours)
{
    static constexpr QByteArrayView Mark = "PRODID:-//Quirella//";
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray carry; // the end of the previous piece, for a mark across two pieces
    if (ours)
        *ours = false;
    for (;;) {
        const QByteArray piece = f.read(1 << 16);
        if (piece.isEmpty())
            break;
        hash.addData(piece);
        if (ours && !*ours) {
            *ours = piece.contains(Mark) || (carry + piece.left(Mark.size())).contains(Mark);
            // The mark has 20 bytes, so 19 are enough: one split 5 and 15 across two pieces is
            // found in this end joined to the next piece's start.
            carry = piece.right(Mark.size() - 1);
        }
    }
    // An empty read means either the end or an error; only this test tells them apart.
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return hash.result();
}

void AppointmentsFile::markChanged(int viewRow)
{
    // The row told changed is made again even if it looks the same (its text may have come
    // back at the address of the text it replaced).
    if (m_built && viewRow >= 0 && viewRow < m_cards.recordCount()) {
        // m_made goes by row index, not by place in the view, so the view row is translated first.
        // A row beyond its end needs no mark: its entry will start stale.
        const quint32 index = m_cards.rowAt(viewRow).index;
        if (index < m_made.size())
            m_made[index].stale = true;
    }
    m_changed = true;
    refreshLater();
}

bool AppointmentsFile::idle() const
{
    return !m_scheduled && !m_again && !m_writing.valid();
}

// Resumable: when the time is up it returns false and m_next keeps the place for the next call.
// Events of unchanged rows are left as they are.
bool AppointmentsFile::update(qint64 budgetNs)
{
    // A new generation or a table with fewer rows makes the kept entries meaningless, so
    // everything starts again from row 0.
    if (!m_built || m_generation != m_cards.generation()
        || m_made.size() > size_t(m_cards.rowCount())) {
        m_made.clear();
        m_events.clear();
        m_next = 0;
        m_changed = false;
        m_generation = m_cards.generation();
        m_built = true;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int rows = m_cards.rowCount();
        if (m_made.size() < size_t(rows))
            m_made.resize(size_t(rows));
        // After a full pass m_next stays at the end, so a later call looks only at rows added
        // since, unless m_changed sends it back to 0.
        for (; m_next < rows; ++m_next) {
            // The clock is read at rows 0, 64, 128 and so on, so a slice can run over by the work
            // between two looks.
            if (budgetNs >= 0 && (m_next & 63) == 0 && clock.nsecsElapsed() > budgetNs)
                return false;
            const db::Row &r = m_cards.row(m_next);
            Made &made = m_made[size_t(m_next)];
            const QByteArrayView text = r.text();
            // Compares the address and size of the text, not its bytes, which keeps a pass over
            // unchanged rows cheap. The stale mark covers what this comparison cannot see.
            if (!made.stale && made.text == text.data() && made.textSize == quint32(text.size())
                && made.rowid == r.rowid && made.version == r.version
                && made.fields == r.fieldCount())
                continue;
            // Must come before the entry is overwritten: the old event is filed under the old
            // rowid, and the row may now hold another card.
            if (made.event)
                m_events.erase(made.rowid);
            made = Made{text.data(), r.rowid, quint32(text.size()), r.version, r.fieldCount(),
                        false,       false};
            QByteArray event = eventOf(m_cards, r);
            if (!event.isEmpty()) {
                m_events[r.rowid] = std::move(event);
                made.event = true;
            }
        }
        // A change during the pass may lie behind it: one more look, cheap for unchanged rows.
        if (!m_changed)
            return true;
        m_changed = false;
        m_next = 0;
    }
}

// The byte arrays are implicitly shared, so this copy is cheap, and the worker's pieces stay as
// they are while m_events changes.
AppointmentsFile::Snapshot AppointmentsFile::snapshot() const
{
    Snapshot s;
    s.path = m_path;
    s.writtenDigest = m_writtenDigest;
    s.events.reserve(m_events.size());
    for (const auto &[card, event] : m_events)
        s.events.push_back(event);
    return s;
}

// Static, so that it cannot reach the members while running on the worker. Hashing the pieces in
// file order gives the digest of the whole file, comparable with that of fileDigest().
AppointmentsFile::Outcome AppointmentsFile::write(const Snapshot &snapshot)
{
    QByteArray head, tail;
    appendHead(head);
    appendTail(tail);
    Outcome o;
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    hash.addData(head);
    for (const QByteArray &event : snapshot.events)
        hash.addData(event);
    hash.addData(tail);
    o.digest = hash.result();
    // Nothing to do: wrote stays false and error empty. A calendar that has been deleted is
    // written again even if its text is the same.
    if (o.digest == snapshot.writtenDigest && QFile::exists(snapshot.path))
        return o;
    // Written beside the file and renamed over it: a reader never sees half a calendar.
    QSaveFile f(snapshot.path);
    // The first failure makes ok false and skips all later writes and the commit.
    bool ok = f.open(QIODevice::WriteOnly) && f.write(head) == head.size();
    for (qsizetype i = 0; ok && i < qsizetype(snapshot.events.size()); ++i)
        ok = f.write(snapshot.events[size_t(i)]) == snapshot.events[size_t(i)].size();
    ok = ok && f.write(tail) == tail.size() && f.commit();
    if (!ok)
        o.error = writeFailure(snapshot.path, f.errorString());
    o.wrote = ok;
    return o;
}

// On failure the old digest is kept, so the next attempt still sees a difference and tries again.
// An outcome that neither failed nor wrote changes nothing, m_failing included.
void AppointmentsFile::settle(const Outcome &outcome)
{
    if (!outcome.error.isEmpty()) {
        if (!m_failing && onError)
            onError(outcome.error);
        m_failing = true;
        return;
    }
    if (outcome.wrote) {
        m_writtenDigest = outcome.digest;
        m_writtenOurs = true;
        m_failing = false;
    }
}

// Without a callback writing is allowed. Call it only when no write is under way, or the worker
// could put the file back after its removal.
bool AppointmentsFile::mayWrite()
{
    if (!allowed || allowed())
        return true;
    // The archive is protected now: the calendar written before would keep its cards in the
    // clear. It goes, but only as this program wrote it; a file changed since stays.
    QFile f(m_path);
    if (!m_writtenDigest.isEmpty() && m_writtenOurs && f.open(QIODevice::ReadOnly)
        && fileDigest(f, nullptr) == std::optional<QByteArray>(m_writtenDigest)) {
        f.close();
        f.remove();
    }
    // Forgotten even if the file stayed, so that the first write allowed again is not skipped as
    // unchanged.
    m_writtenDigest.clear();
    m_writtenOurs = false;
    return false;
}

// Many requests become one: ten rows changed in one turn of the event loop lead to a single step.
void AppointmentsFile::refreshLater()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, &AppointmentsFile::step);
}

void AppointmentsFile::step()
{
    m_scheduled = false;
    // Nothing is lost by leaving here: the end of the read schedules another step.
    if (!m_cards.isOpen() || !m_cards.isComplete())
        return;
    if (!update(StepBudgetNs)) {
        refreshLater();
        return;
    }
    // One write at a time: the one asked meanwhile follows it, with the cards as they are then.
    if (m_writing.valid()) {
        m_again = true;
        return;
    }
    if (!mayWrite())
        return;
    // The snapshot is taken on this thread, before the worker starts. The posted call needs the
    // event loop, so it cannot run before m_writing is assigned.
    m_writing = std::async(std::launch::async, [this, s = snapshot()] {
        Outcome o = write(s);
        QMetaObject::invokeMethod(this, &AppointmentsFile::written, Qt::QueuedConnection);
        return o;
    });
}

void AppointmentsFile::written()
{
    if (!m_writing.valid())
        return; // already taken by refresh()
    // The worker posts its call just before returning, so get() may wait a moment. It also leaves
    // the future invalid, which means no write is under way.
    settle(m_writing.get());
    if (std::exchange(m_again, false))
        refreshLater();
}

bool AppointmentsFile::refresh()
{
    // Waits for the worker and takes its outcome now; the call it posted later finds the future
    // already taken.
    if (m_writing.valid())
        written();
    if (!m_cards.isOpen() || !m_cards.isComplete())
        return false;
    // Without a budget the pass always runs to its end, so the result needs no test.
    update(-1);
    if (!mayWrite())
        return false;
    const Outcome o = write(snapshot());
    // Thrown before settle(), so the caller hears of this failure and onError does not.
    if (!o.error.isEmpty())
        throw core::Error(core::ErrorCode::Io, o.error);
    settle(o);
    return o.wrote;
}

} // namespace cardsin
