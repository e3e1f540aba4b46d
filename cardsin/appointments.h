#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <vector>

class QFile;

namespace db {
class Table;
}

namespace cardsin {

// The calendar beside the archive, for the desktop's calendar programs to subscribe to.
inline constexpr QStringView AppointmentsFileName = u"appuntamenti.ics";

struct Appointment
{
    qint64 card = 0; // the card's number: the event's UID follows it
    QDate date;
    QString name, phone, mobile, note;
    QDate saved; // the card's last save, the event's stamp
};

// The cards of the table that have a next appointment, every row read (whatever the filter
// shows), in the order of the card numbers.
QList<Appointment> appointmentsOf(const db::Table &cards);

// An iCalendar (RFC 5545) file: one all-day event a card, named after the card, with the phone
// numbers and the appointment's note as its description and a UID made of the card's number,
// so that a calendar that reads it again updates the events instead of adding them twice. The
// same appointments always give the same bytes.
QByteArray calendarText(const QList<Appointment> &appointments);

// Writes the text through a temporary file of the same folder renamed over the old one.
// Throws core::Error (Io).
void writeCalendar(const QString &path, const QByteArray &text);

// Keeps the calendar file in step with the card table: written again after a card is saved or
// deleted and after the table is read again, when its text changed. Each card's event is kept
// as made and made again only when its row changed, in short steps on the event loop; the file
// is put together, compared and written on a worker thread from a copy of those pieces, one
// write at a time, so that a save at many cards never holds the window.
class AppointmentsFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppointmentsFile)

public:
    AppointmentsFile(db::Table &cards, const QString &path, QObject *parent = nullptr);
    // A write under way is finished: the file is never left half written.
    ~AppointmentsFile() override;

    // Asked before each write. False (an archive with a password keeps its cards out of files
    // in the clear) writes nothing and removes the file if it is still as written here.
    std::function<bool()> allowed;
    // Told the text of a failed write, once until a write succeeds again.
    std::function<void(const QString &)> onError;

    // Writes now, on this thread, if the text changed; returns whether it wrote. A write under
    // way finishes first.
    bool refresh();
    // Writes on the event loop and the worker; a failure goes to onError.
    void refreshLater();
    // Nothing is scheduled, being made or being written.
    bool idle() const;

    // What the worker is given: the calendar's events in the order of the card numbers.
    struct Snapshot
    {
        QString path;
        std::vector<QByteArray> events;
        QByteArray writtenDigest; // the digest of the last write: the same text writes nothing
    };
    struct Outcome
    {
        bool wrote = false;
        QByteArray digest;
        QString error; // empty when it went well
    };
    static Outcome write(const Snapshot &snapshot);

private:
    // The BLAKE2b-256 digest of the file's bytes; none when it cannot be read whole. Ours: it names
    // this program as its maker.
    static std::optional<QByteArray> fileDigest(QFile &f, bool *ours);

    // What a row held when its event was made: a row saved or read again is another row.
    struct Made
    {
        const void *text = nullptr;
        qint64 rowid = 0;
        quint32 textSize = 0;
        quint32 version = 0;
        int fields = 0;
        bool event = false; // it has one, under its rowid in m_events
        bool stale = true;  // told changed by the table: made again whatever the rest says
    };
    // Brings the events up to date with the rows, for up to budgetNs (< 0: all); true when done.
    bool update(qint64 budgetNs);
    void step();
    // The worker is done: its outcome is taken on this thread.
    void written();
    // False when the archive is protected now (and the file written here is gone).
    bool mayWrite();
    Snapshot snapshot() const;
    void settle(const Outcome &outcome);
    void markChanged(int viewRow);

    db::Table &m_cards;
    QString m_path;
    // What the file held when it was last written or first read, as a digest.
    QByteArray m_writtenDigest;
    bool m_writtenOurs = false;
    quint64 m_generation = 0;
    bool m_built = false;     // m_made and m_events belong to m_generation
    std::vector<Made> m_made; // by row index
    std::map<qint64, QByteArray> m_events;
    int m_next = 0;         // the next row index the pass looks at
    bool m_changed = false; // something changed since the pass began
    bool m_scheduled = false;
    bool m_again = false; // asked again while a write was under way
    std::future<Outcome> m_writing;
    bool m_failing = false;
};

} // namespace cardsin
