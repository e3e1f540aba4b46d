#include "cardsin/appointments.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "printing/cardexport.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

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

QList<Appointment> appointmentsOf(const db::Table &cards)
{
    QList<Appointment> list;
    for (int i = 0; i < cards.rowCount(); ++i) {
        const db::Row &r = cards.row(i);
        if (r.fieldCount() == 0 || r.incomplete || r.isNull(card::Prossimo_appuntamento))
            continue;
        Appointment a;
        a.date = cards.decode(r, card::Prossimo_appuntamento).toDateTime().date();
        if (!a.date.isValid())
            continue;
        a.card = r.rowid;
        a.name = cards.displayText(r, card::Cognome_Nome);
        a.phone = cards.displayText(r, card::Telefono);
        a.mobile = cards.displayText(r, card::Cellulare);
        a.note = cards.displayText(r, card::Note_Prossimo);
        a.saved = cards.decode(r, card::Scheda_modificata).toDateTime().date();
        list << a;
    }
    std::sort(list.begin(), list.end(),
              [](const Appointment &a, const Appointment &b) { return a.card < b.card; });
    return list;
}

QByteArray calendarText(const QList<Appointment> &appointments)
{
    QByteArray out;
    out.reserve(128 + appointments.size() * 320);
    printing::appendFolded(out, u"BEGIN:VCALENDAR"_s);
    printing::appendFolded(out, u"VERSION:2.0"_s);
    printing::appendFolded(out, u"PRODID:-//Quirella//Appuntamenti//IT"_s);
    printing::appendFolded(out, u"CALSCALE:GREGORIAN"_s);
    printing::appendFolded(out, u"METHOD:PUBLISH"_s);
    printing::appendFolded(out, u"X-WR-CALNAME:Appuntamenti Quirella"_s);
    for (const Appointment &a : appointments) {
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
    printing::appendFolded(out, u"END:VCALENDAR"_s);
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
    if (QFile f(path); f.open(QIODevice::ReadOnly))
        m_written = f.readAll();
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
        if (!m_written.isEmpty() && m_written.contains("PRODID:-//Quirella//")
            && f.open(QIODevice::ReadOnly) && f.readAll() == m_written) {
            f.close();
            f.remove();
        }
        m_written.clear();
        return false;
    }
    const QByteArray text = calendarText(appointmentsOf(m_cards));
    if (text == m_written && QFile::exists(m_path))
        return false;
    writeCalendar(m_path, text);
    m_written = text;
    m_failing = false;
    return true;
}

} // namespace cardsin
