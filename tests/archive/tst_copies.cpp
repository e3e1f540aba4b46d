// Which dated copies are kept: the rule applied start after start over simulated months, with
// the day given, never read from the clock.
#include "archive/copies.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using archive::copies::DatedName;
using archive::copies::Retention;

namespace {

QDate day(const char *iso)
{
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

QStringList names(QList<DatedName> copies)
{
    std::sort(copies.begin(), copies.end(),
              [](const DatedName &a, const DatedName &b) { return b.newerThan(a); });
    QStringList out;
    for (const DatedName &c : copies)
        out << c.fileName();
    return out;
}

// Each start day adds its copy, then the rule removes what it no longer keeps.
QList<DatedName> simulate(const QList<QDate> &starts, Retention retention,
                          QList<DatedName> copies = {})
{
    for (const QDate &today : starts) {
        copies.append(DatedName{today, 1});
        const QList<DatedName> removed = archive::copies::toRemove(copies, today, retention);
        copies.removeIf([&removed](const DatedName &c) {
            return std::any_of(removed.cbegin(), removed.cend(), [&c](const DatedName &r) {
                return r.date == c.date && r.number == c.number;
            });
        });
    }
    return copies;
}

// What should be there after the last start, worked out from every copy ever made: those of
// the last days, and the newest made in each of the weeks kept.
QSet<QDate> expectedAfter(const QList<QDate> &starts, Retention retention)
{
    const QDate today = starts.constLast();
    QSet<QDate> kept;
    for (const QDate &d : starts)
        if (d > today.addDays(-retention.days))
            kept.insert(d);
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    for (int w = 0; w <= retention.weeks; ++w) {
        const QDate from = monday.addDays(-7 * w);
        QDate newest;
        for (const QDate &d : starts)
            if (d >= from && d < from.addDays(7) && (!newest.isValid() || d > newest))
                newest = d;
        if (newest.isValid())
            kept.insert(newest);
    }
    return kept;
}

} // namespace

class TestCopies : public QObject
{
    Q_OBJECT

private slots:
    void namesReadBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("number");
        QTest::newRow("first of the day")
            << u"schedario_2026-12-19.mdb"_s << day("2026-12-19") << 1;
        QTest::newRow("second of the day")
            << u"schedario_2026-12-19_2.mdb"_s << day("2026-12-19") << 2;
        QTest::newRow("leap day") << u"schedario_2028-02-29.mdb"_s << day("2028-02-29") << 1;
        QTest::newRow("no such day") << u"schedario_2026-02-30.mdb"_s << QDate() << 0;
        QTest::newRow("number one is the plain name")
            << u"schedario_2026-12-19_1.mdb"_s << QDate() << 0;
        QTest::newRow("the backup") << u"schedario_backup.mdb"_s << QDate() << 0;
        QTest::newRow("a damaged archive kept aside")
            << u"schedario_danneggiato_2026-12-19.mdb"_s << QDate() << 0;
        QTest::newRow("a journal") << u"schedario_2026-12-19.mdb-journal"_s << QDate() << 0;
    }
    void namesReadBack()
    {
        QFETCH(QString, name);
        QFETCH(QDate, date);
        QFETCH(int, number);
        const auto parsed = archive::copies::parseName(name);
        QCOMPARE(parsed.has_value(), date.isValid());
        if (!parsed)
            return;
        QCOMPARE(parsed->date, date);
        QCOMPARE(parsed->number, number);
        QCOMPARE(parsed->fileName(), name);
    }

    void aMonthOfDailyStarts()
    {
        // November 2026 began on a Sunday; the 30th is a Monday.
        QList<QDate> starts;
        for (QDate d = day("2026-11-01"); d <= day("2026-11-30"); d = d.addDays(1))
            starts << d;
        QCOMPARE(names(simulate(starts, Retention{})),
                 (QStringList{u"schedario_2026-11-08.mdb"_s, u"schedario_2026-11-15.mdb"_s,
                              u"schedario_2026-11-22.mdb"_s, u"schedario_2026-11-24.mdb"_s,
                              u"schedario_2026-11-25.mdb"_s, u"schedario_2026-11-26.mdb"_s,
                              u"schedario_2026-11-27.mdb"_s, u"schedario_2026-11-28.mdb"_s,
                              u"schedario_2026-11-29.mdb"_s, u"schedario_2026-11-30.mdb"_s}));
    }

    void keptAsIfDecidedFromEveryCopy_data()
    {
        QTest::addColumn<QString>("pattern"); // which days of two months the program starts
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("weeks");
        QTest::newRow("every day") << u"daily"_s << 7 << 4;
        QTest::newRow("weekdays only") << u"weekdays"_s << 7 << 4;
        QTest::newRow("every third day") << u"third"_s << 7 << 4;
        QTest::newRow("a three-week holiday") << u"holiday"_s << 7 << 4;
        QTest::newRow("fewer kept") << u"daily"_s << 2 << 1;
        QTest::newRow("no weekly copies") << u"weekdays"_s << 3 << 0;
        QTest::newRow("more kept") << u"third"_s << 14 << 8;
    }
    void keptAsIfDecidedFromEveryCopy()
    {
        QFETCH(QString, pattern);
        QFETCH(int, days);
        QFETCH(int, weeks);
        const Retention retention{days, weeks};
        QList<QDate> starts;
        for (QDate d = day("2026-10-07"); d <= day("2026-12-09"); d = d.addDays(1)) {
            const bool on =
                pattern == u"daily" || (pattern == u"weekdays" && d.dayOfWeek() <= 5)
                || (pattern == u"third" && d.toJulianDay() % 3 == 0)
                || (pattern == u"holiday" && (d < day("2026-11-05") || d > day("2026-11-26")));
            if (!on)
                continue;
            starts << d;
            // After every start, not only the last: a copy removed too early is missed later.
            QSet<QDate> kept;
            for (const DatedName &c : simulate(starts, retention))
                kept.insert(c.date);
            QCOMPARE(kept, expectedAfter(starts, retention));
            QVERIFY(kept.size() <= days + weeks + 1);
        }
    }

    void extraCopiesOfADayAndClockSetBack()
    {
        const Retention retention;
        // The copy kept by a restore stands beside the start's copy of the same day.
        QList<DatedName> copies{
            {day("2026-12-18"), 1}, {day("2026-12-18"), 2}, {day("2026-12-19"), 1}};
        QVERIFY(archive::copies::toRemove(copies, day("2026-12-19"), retention).isEmpty());
        // Once out of the last days, only the newest of their week stays.
        QCOMPARE(names(archive::copies::toRemove(copies, day("2027-01-02"), retention)),
                 (QStringList{u"schedario_2026-12-18.mdb"_s, u"schedario_2026-12-18_2.mdb"_s}));
        // A clock set back removes nothing made "later".
        QVERIFY(archive::copies::toRemove(copies, day("2026-01-01"), retention).isEmpty());
        // After a long pause the newest copy stays, whatever its age.
        QCOMPARE(names(archive::copies::toRemove(copies, day("2028-01-01"), retention)),
                 (QStringList{u"schedario_2026-12-18.mdb"_s, u"schedario_2026-12-18_2.mdb"_s}));
    }
};

QTEST_GUILESS_MAIN(TestCopies)
#include "tst_copies.moc"
