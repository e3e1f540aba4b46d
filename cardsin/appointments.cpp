#include "cardsin/appointments.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "printing/cardexport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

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
    printing::appendFolded(out, u"DTSTAMP:%1T000000Z"_s.arg(basic(stamp)));
    printing::appendFolded(out, u"DTSTART;VALUE=DATE:"_s + basic(a.date));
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
    if (!description.isEmpty())
        printing::appendFolded(out, u"DESCRIPTION:"_s + escaped(description.join(u'\n')));
    printing::appendFolded(out, u"TRANSP:TRANSPARENT"_s);
    printing::appendFolded(out, u"END:VEVENT"_s);
}

void appendTail(QByteArray &out)
{
    printing::appendFolded(out, u"END:VCALENDAR"_s);
}

// The calendar of the table's cards, the bytes of calendarText(appointmentsOf(cards)), handed
// on in pieces of some KiB: a calendar of many cards is never held whole.
void streamCalendar(const db::Table &cards, const std::function<void(QByteArrayView)> &piece)
{
    constexpr qsizetype PieceBytes = 1 << 16;
    // The rows with an appointment, in the order of the card numbers.
    std::vector<std::pair<qint64, int>> order;
    for (int i = 0; i < cards.rowCount(); ++i) {
        const db::Row &r = cards.row(i);
        if (r.fieldCount() != 0 && !r.incomplete && !r.isNull(card::Prossimo_appuntamento))
            order.emplace_back(r.rowid, i);
    }
    std::sort(order.begin(), order.end());
    QByteArray out;
    out.reserve(PieceBytes + 4096);
    appendHead(out);
    for (const auto &[rowid, index] : order) {
        if (const std::optional<Appointment> a = appointmentAt(cards, cards.row(index)))
            appendEvent(out, *a);
        if (out.size() >= PieceBytes) {
            piece(out);
            out.clear();
        }
    }
    appendTail(out);
    piece(out);
}

} // namespace

QList<Appointment> appointmentsOf(const db::Table &cards)
{
    QList<Appointment> list;
    for (int i = 0; i < cards.rowCount(); ++i)
        if (std::optional<Appointment> a = appointmentAt(cards, cards.row(i)))
            list << *a;
    std::sort(list.begin(), list.end(),
              [](const Appointment &a, const Appointment &b) { return a.card < b.card; });
    return list;
}

QByteArray calendarText(const QList<Appointment> &appointments)
{
    QByteArray out;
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
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        throw core::Error(
            core::ErrorCode::Io,
            u"   Impossibile scrivere il calendario degli appuntamenti %1: %2   "_s.arg(
                path, f.errorString()));
}

AppointmentsFile::AppointmentsFile(db::Table &cards, const QString &path, QObject *parent)
    : QObject(parent), m_cards(cards), m_path(path)
{
    // A save ends with the row changed in browse state; typing changes it while editing.
    connect(&cards, &db::Table::rowChanged, this, [this] {
        if (!m_cards.isEditing())
            refreshLater();
    });
    connect(&cards, &db::Table::rowRemoved, this, &AppointmentsFile::refreshLater);
    connect(&cards, &db::Table::readCompleted, this, &AppointmentsFile::refreshLater);
    // A search or a sort rebuilds the view too; only a new read can bring other cards.
    connect(&cards, &db::Table::viewReset, this, [this] {
        if (m_cards.generation() != m_generation)
            refreshLater();
    });
    // Only its digest is kept, and whether it is ours.
    if (QFile f(path); f.open(QIODevice::ReadOnly) && f.size() > 0) {
        const std::optional<QByteArray> digest = fileDigest(f, &m_writtenOurs);
        m_writtenDigest = digest.value_or(QByteArray());
    }
}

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
            carry = piece.right(Mark.size() - 1);
        }
    }
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return hash.result();
}

void AppointmentsFile::refreshLater()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        try {
            refresh();
        } catch (const core::Error &e) {
            if (!m_failing && onError)
                onError(e.text());
            m_failing = true;
        }
    });
}

bool AppointmentsFile::refresh()
{
    if (!m_cards.isOpen() || !m_cards.isComplete())
        return false;
    m_generation = m_cards.generation();
    if (allowed && !allowed()) {
        // The archive is protected now: the calendar written before would keep its cards in
        // the clear. It goes, but only as this program wrote it; a file changed since stays.
        QFile f(m_path);
        if (!m_writtenDigest.isEmpty() && m_writtenOurs && f.open(QIODevice::ReadOnly)
            && fileDigest(f, nullptr) == std::optional<QByteArray>(m_writtenDigest)) {
            f.close();
            f.remove();
        }
        m_writtenDigest.clear();
        m_writtenOurs = false;
        return false;
    }
    // Written as it is made, beside the file; kept only if it differs from what was written.
    QSaveFile f(m_path);
    const bool writing = f.open(QIODevice::WriteOnly);
    bool wrote = writing;
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    streamCalendar(m_cards, [&](QByteArrayView piece) {
        hash.addData(piece);
        if (wrote)
            wrote = f.write(piece.data(), piece.size()) == piece.size();
    });
    const QByteArray digest = hash.result();
    if (digest == m_writtenDigest && QFile::exists(m_path)) {
        if (writing)
            f.cancelWriting();
        return false;
    }
    if (!wrote || !f.commit())
        throw core::Error(
            core::ErrorCode::Io,
            u"   Impossibile scrivere il calendario degli appuntamenti %1: %2   "_s.arg(
                m_path, f.errorString()));
    m_writtenDigest = digest;
    m_writtenOurs = true;
    m_failing = false;
    return true;
}

} // namespace cardsin
