#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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

// Keeps the calendar file in step with the card table: written again, on the event loop, after
// a card is saved or deleted and after the table is read again, when its text changed.
class AppointmentsFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppointmentsFile)

public:
    AppointmentsFile(db::Table &cards, const QString &path, QObject *parent = nullptr);

    // Asked before each write. False (an archive with a password keeps its cards out of files
    // in the clear) writes nothing and removes the file if it is still as written here.
    std::function<bool()> allowed;
    // Told the text of a failed write, once until a write succeeds again.
    std::function<void(const QString &)> onError;

    // Writes now if the text changed; returns whether it wrote.
    bool refresh();
    // Writes on the event loop; a failure goes to onError.
    void refreshLater();

private:
    // The BLAKE2b-256 digest of the file's bytes; none when it cannot be read whole. Ours: it names
    // this program as its maker.
    static std::optional<QByteArray> fileDigest(QFile &f, bool *ours);

    db::Table &m_cards;
    QString m_path;
    // What the file held when it was last written or first read, as a digest: a calendar of
    // many cards is not kept in memory for the comparison.
    QByteArray m_writtenDigest;
    bool m_writtenOurs = false;
    quint64 m_generation = 0;
    bool m_scheduled = false;
    bool m_failing = false;
};

} // namespace cardsin
