#pragma once

#include <QDateTime>
#include <QString>

namespace db {

// The system's short date and long time formats, read once at start. Every date shown to the
// user (search text, grid, card page, reports, documents) goes through formatDateTime().
class DateFormat
{
public:
    // Reads the formats from the user's locale (LC_TIME); the C/POSIX locale gets the Italian ones.
    static void initFromSystem();
    // Sets explicit Qt date/time format strings (tests).
    static void set(const QString &shortDate, const QString &longTime);
    static QString shortDateFormat();
    static QString longTimeFormat();

    // The short date, followed by a blank and the long time only when the time is not midnight.
    static QString formatDateTime(const QDateTime &value);
    // The same for a stored value (see toStorage()), read as the wall-clock time it names: no
    // time zone is asked, so that threads format dates side by side.
    static QString formatStored(QByteArrayView stored);
    static QString formatDate(const QDate &value);
    // Parses a date typed in the short date format (also with two-digit years); invalid on failure.
    static QDate parseDate(const QString &text);
};

// Stored form of dates: ISO text "yyyy-MM-dd HH:mm:ss" (milliseconds only when present).
QString toStorage(const QDateTime &value);
QDateTime fromStorage(QStringView text);
QDateTime fromStorage(QByteArrayView utf8);

} // namespace db
