/*
 * Turns dates into the text shown to the user, reads back what the user types, and converts to and
 * from the ISO text kept in storage. The display formats and their locale sit in one shared object
 * that initFromSystem() or set() fills and the formatting and parsing methods read. It has no
 * lock, so it must be filled before other threads format dates. Stored text takes a short path
 * that reads digits at fixed positions, and only what does not fit there goes to Qt's ISO parser.
 */
#include "platform/db/dateformat.h"

#include <QLocale>

#include <clocale>

using namespace Qt::StringLiterals;

namespace db {
namespace {

struct Formats
{
    QString shortDate = QStringLiteral("dd/MM/yyyy");
    QString longTime = QStringLiteral("HH:mm:ss");
    QLocale locale = QLocale(QLocale::Italian, QLocale::Italy);
};

Formats &formats()
{
    // Built on first use, so dates formatted before initFromSystem() get the Italian defaults.
    static Formats f;
    return f;
}

// Clears *ok on a non-digit but never sets it, so one flag can gather the outcome of several calls
// if the caller starts it at true.
int digits(const char *p, int n, bool *ok)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            *ok = false;
            return 0;
        }
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

} // namespace

void DateFormat::initFromSystem()
{
    // A null second argument only asks for the current locale. A C program starts in "C", so until
    // something has called setlocale() this takes the Italian branch below.
    const char *lcTime = std::setlocale(LC_TIME, nullptr);
    const QString name = QString::fromLatin1(lcTime ? lcTime : "C");
    QLocale system = QLocale::system();
    const bool plain = name == u"C" || name == u"POSIX" || name.startsWith(u"C.")
                       || system.language() == QLocale::C;
    if (plain) {
        set(QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss"));
        return;
    }
    // The test for "yyyy" matters because replacing "yy" inside it would double the year:
    // "dd/MM/yy" must become "dd/MM/yyyy", while "dd/MM/yyyy" stays as it is.
    QString shortDate = system.dateFormat(QLocale::ShortFormat);
    // Two-digit years would make dates ambiguous in searches and printed lists.
    if (!shortDate.contains(u"yyyy"))
        shortDate.replace(u"yy"_s, u"yyyy"_s);
    formats().locale = system;
    formats().shortDate = shortDate;
    // Drops the time zone marker. The form with its blank goes first, so "HH:mm:ss t" leaves no
    // trailing blank.
    formats().longTime = system.timeFormat(QLocale::LongFormat).remove(u" t"_s).remove(u't');
}

void DateFormat::set(const QString &shortDate, const QString &longTime)
{
    formats().shortDate = shortDate;
    formats().longTime = longTime;
    // Resets the locale too, so month and day names do not depend on an earlier initFromSystem().
    formats().locale = QLocale(QLocale::Italian, QLocale::Italy);
}

QString DateFormat::shortDateFormat()
{
    return formats().shortDate;
}
QString DateFormat::longTimeFormat()
{
    return formats().longTime;
}

QString DateFormat::formatDate(const QDate &value)
{
    if (!value.isValid())
        return {};
    return formats().locale.toString(value, formats().shortDate);
}

namespace {

QString formatDateAndTime(const QDate &date, const QTime &t)
{
    QString text = DateFormat::formatDate(date);
    // Milliseconds do not count here: 00:00:00.500 shows as the date alone.
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) {
        text += u' ';
        text += formats().locale.toString(t, formats().longTime);
    }
    return text;
}

// The form toStorage() writes, date and time apart; false for any other form.
bool splitStored(QByteArrayView s, QDate *date, QTime *time)
{
    // The length is checked first, since the positions read next exist only from 10 bytes up.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return false;
    bool ok = true;
    const char *p = s.data();
    const int y = digits(p, 4, &ok), mo = digits(p + 5, 2, &ok), d = digits(p + 8, 2, &ok);
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (s.size() >= 19 && (s[10] == ' ' || s[10] == 'T')) {
        h = digits(p + 11, 2, &ok);
        mi = digits(p + 14, 2, &ok);
        sec = digits(p + 17, 2, &ok);
        if (s.size() >= 23 && s[19] == '.')
            ms = digits(p + 20, 3, &ok);
    } else if (s.size() != 10) {
        // A bare date of 10 bytes keeps the zeros and means midnight; a longer text without a full
        // time is refused.
        ok = false;
    }
    if (!ok)
        return false;
    *date = QDate(y, mo, d);
    *time = QTime(h, mi, sec, ms);
    // Digits alone are not enough: 2023-02-30 passes the scan and is refused here.
    return date->isValid() && time->isValid();
}

} // namespace

QString DateFormat::formatDateTime(const QDateTime &value)
{
    if (!value.isValid())
        return {};
    return formatDateAndTime(value.date(), value.time());
}

QString DateFormat::formatStored(QByteArrayView stored)
{
    QDate date;
    QTime time;
    if (splitStored(stored, &date, &time))
        return formatDateAndTime(date, time);
    return formatDateTime(fromStorage(stored));
}

QDate DateFormat::parseDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QDate d = formats().locale.toDate(trimmed, formats().shortDate);
    if (d.isValid())
        return d;
    // Accept the common variants a user types: d/M/yy, d-M-yyyy, d.M.yyyy.
    QString normal = trimmed;
    normal.replace(u'-', u'/').replace(u'.', u'/');
    const QStringList parts = normal.split(u'/');
    if (parts.size() != 3)
        return {};
    // The order of day and month follows the display format: 3/4/24 is 3 April under dd/MM/yyyy
    // and 4 March under MM/dd/yyyy.
    const bool dayFirst = formats().shortDate.indexOf(u'd') < formats().shortDate.indexOf(u'M');
    bool ok1 = false, ok2 = false, ok3 = false;
    int a = parts[0].toInt(&ok1), b = parts[1].toInt(&ok2), y = parts[2].toInt(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return {};
    // Two-digit years fall between 1950 and 2049: 49 gives 2049, 50 gives 1950.
    if (parts[2].size() <= 2)
        y += y < 50 ? 2000 : 1900;
    return dayFirst ? QDate(y, b, a) : QDate(y, a, b);
}

QString toStorage(const QDateTime &value)
{
    if (!value.isValid())
        return {};
    const QTime t = value.time();
    // Gives 19 or 23 characters, the two lengths with a time that splitStored() reads. No time
    // zone is written.
    return value.toString(t.msec() ? u"yyyy-MM-dd HH:mm:ss.zzz"_s : u"yyyy-MM-dd HH:mm:ss"_s);
}

QDateTime fromStorage(QByteArrayView s)
{
    // Fast path for the form we write; other forms go through Qt's ISO parser.
    QDate date;
    QTime time;
    if (splitStored(s, &date, &time)) {
        QDateTime dt(date, time);
        if (dt.isValid())
            return dt;
    }
    QDateTime dt = QDateTime::fromString(QString::fromUtf8(s), Qt::ISODateWithMs);
    return dt;
}

QDateTime fromStorage(QStringView text)
{
    // The temporary UTF-8 bytes live until the end of this statement, long enough for the view on
    // them.
    return fromStorage(QByteArrayView(text.toUtf8()));
}

} // namespace db
