// Field values: what is stored for a value set, what a stored text gives back, and the
// checks on the way; first on their own, then through a table on a real archive.

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/db/fieldvalue.h"
#include "tests/platform/db/openarchive.h"

#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
namespace card = testschema::card;

// Checks the conversion of field values to stored text and back, the length and whole-number
// checks, and then the same rules through a table on an open archive. Most tests come in pairs:
// the function ending in _data fills rows, and the slot it is named after runs once for each row.
// The first tests call the db functions directly. The later ones edit through a table and read the
// column back with plain SQL, so that what was really written is compared and not only what the
// table shows. The date format set at the start is shared by every test that shows a date.
Q_DECLARE_METATYPE(db::FieldDef)

namespace {

// Size 0 puts no limit on a text. An integer made here keeps the default range of FieldDef, which
// lets the rows below reach the 64-bit bounds.
db::FieldDef field(db::FieldKind kind, int size = 0)
{
    db::FieldDef f;
    // The name matters: toStored() looks for it in the text of each refusal.
    f.name = u"Campo"_s;
    f.kind = kind;
    f.size = size;
    return f;
}

// A range narrower than 64 bits, so that the field's own bounds can be told from those of the
// number type: 32767 passes and 32768 is refused, though both fit a qint64.
db::FieldDef smallInteger()
{
    db::FieldDef f = field(db::FieldKind::Integer);
    f.minValue = -32768;
    f.maxValue = 32767;
    return f;
}

} // namespace

class TestFieldValue : public QObject
{
    Q_OBJECT

    using Open = OpenArchive;

private slots:
    // Runs before the other slots. The expected texts such as "04/03/2026" put the day first and
    // hold only with this format.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    // A null stored text means two things, told apart by the last column: with refused false the
    // value is accepted and stored as NULL, with refused true an error is expected and the stored
    // text is not looked at.
    void toStored_data()
    {
        QTest::addColumn<db::FieldDef>("def");
        QTest::addColumn<QVariant>("value");
        // The stored text; a null QByteArray for NULL. Refused: the value is refused.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("refused");
        // A default-made QByteArray is null, while QByteArray("") is only empty; toStored() checks
        // isNull(), so the two can't be swapped here.
        const QByteArray null;
        const auto integer = field(db::FieldKind::Integer);
        const auto small = smallInteger();
        QTest::newRow("integer text") << small << QVariant(u"12"_s) << QByteArray("12") << false;
        QTest::newRow("integer with blanks around")
            << small << QVariant(u" 12 "_s) << QByteArray("12") << false;
        QTest::newRow("integer with a plus sign")
            << small << QVariant(u"+7"_s) << QByteArray("7") << false;
        QTest::newRow("integer from a number")
            << small << QVariant(qint64(-42)) << QByteArray("-42") << false;
        QTest::newRow("integer at its minimum")
            << small << QVariant(u"-32768"_s) << QByteArray("-32768") << false;
        QTest::newRow("integer at its maximum")
            << small << QVariant(u"32767"_s) << QByteArray("32767") << false;
        QTest::newRow("integer over its maximum") << small << QVariant(u"32768"_s) << null << true;
        QTest::newRow("integer under its minimum")
            << small << QVariant(u"-32769"_s) << null << true;
        // A fraction is refused with either sign, not rounded or cut to 1.
        QTest::newRow("integer with a decimal comma")
            << small << QVariant(u"1,5"_s) << null << true;
        QTest::newRow("integer with a decimal point")
            << small << QVariant(u"1.5"_s) << null << true;
        QTest::newRow("integer followed by letters")
            << small << QVariant(u"12abc"_s) << null << true;
        // Empty text, blanks alone and a null variant all mean that there is no value: they give
        // NULL, not 0 and not an error.
        QTest::newRow("integer empty") << small << QVariant(u""_s) << null << false;
        QTest::newRow("integer blanks only") << small << QVariant(u"   "_s) << null << false;
        QTest::newRow("integer null") << small << QVariant() << null << false;
        // Uses the field without a range of its own, so the limit met here is that of qint64. The
        // next row is one more and must be refused, not wrapped round to a negative number.
        QTest::newRow("integer 64-bit maximum") << integer << QVariant(u"9223372036854775807"_s)
                                                << QByteArray("9223372036854775807") << false;
        QTest::newRow("integer beyond 64 bits")
            << integer << QVariant(u"9223372036854775808"_s) << null << true;

        const auto date = field(db::FieldKind::DateTime);
        // A date alone is stored with its midnight, so the stored text has the same form with or
        // without a time.
        QTest::newRow("date") << date << QVariant(QDate(2026, 3, 4))
                              << QByteArray("2026-03-04 00:00:00") << false;
        QTest::newRow("date with time")
            << date << QVariant(QDateTime(QDate(2026, 3, 4), QTime(15, 30, 5)))
            << QByteArray("2026-03-04 15:30:05") << false;
        // The 20 milliseconds are padded to three digits, ".020"; ".20" would read as 200. The row
        // before shows that a time without milliseconds gets no fraction at all.
        QTest::newRow("date with milliseconds")
            << date << QVariant(QDateTime(QDate(2026, 3, 4), QTime(15, 30, 5, 20)))
            << QByteArray("2026-03-04 15:30:05.020") << false;
        QTest::newRow("date as stored text") << date << QVariant(u"2026-03-04 15:30:05"_s)
                                             << QByteArray("2026-03-04 15:30:05") << false;
        QTest::newRow("date text without time")
            << date << QVariant(u"2026-03-04"_s) << QByteArray("2026-03-04 00:00:00") << false;
        QTest::newRow("date on a leap day")
            << date << QVariant(u"2024-02-29"_s) << QByteArray("2024-02-29 00:00:00") << false;
        // Well formed, but February has no day 30: the date must exist, and it is not moved on to
        // March.
        QTest::newRow("date on no day") << date << QVariant(u"2026-02-30"_s) << null << true;
        // Refused although it is the very format set in initTestCase(): text given to toStored()
        // must have the stored form, year first.
        QTest::newRow("date in the user's form")
            << date << QVariant(u"04/03/2026"_s) << null << true;
        QTest::newRow("date not a date") << date << QVariant(u"domani"_s) << null << true;
        QTest::newRow("date empty") << date << QVariant(u""_s) << null << false;
        QTest::newRow("date null") << date << QVariant() << null << false;
        // The variant itself is not null here, it holds an invalid QDate; it must still end as
        // NULL like the null variant above.
        QTest::newRow("date invalid") << date << QVariant(QDate()) << null << false;

        const auto text = field(db::FieldKind::Text, 5);
        // Five characters that fill the size of 5 but take six bytes, as "à" is the pair C3 A0 in
        // UTF-8.
        QTest::newRow("text") << text << QVariant(u"Città"_s) << QByteArray("Citt\xc3\xa0")
                              << false;
        // Blanks are part of a text, whereas the integer rows above drop them.
        QTest::newRow("text keeps its blanks")
            << text << QVariant(u" a "_s) << QByteArray(" a ") << false;
        QTest::newRow("text from a number") << text << QVariant(5) << QByteArray("5") << false;
        QTest::newRow("text empty") << text << QVariant(u""_s) << null << false;
        QTest::newRow("text null") << text << QVariant() << null << false;
        // 70000 characters go beyond what a 16-bit length can count, 65535.
        QTest::newRow("long text")
            << field(db::FieldKind::LongText) << QVariant(QString(70000, u'n'))
            << QByteArray(70000, 'n') << false;
    }
    void toStored()
    {
        QFETCH(db::FieldDef, def);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, stored);
        QFETCH(bool, refused);
        if (refused) {
            try {
                db::toStored(def, value);
                // Reached only when toStored() lets the value through without an error.
                QFAIL("the value must be refused");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::InvalidValue);
                // The message has to say which field is at fault, here "Campo".
                QVERIFY(e.text().contains(def.name));
            }
            return;
        }
        const db::StoredValue result = db::toStored(def, value);
        // Null is compared on its own because QByteArray finds a null and an empty array equal:
        // comparing the bytes alone would let one pass for the other.
        QCOMPARE(result.null, stored.isNull());
        if (!result.null)
            QCOMPARE(result.bytes, stored);
    }

    // Reading is more lenient than writing: "12abc" is refused by toStored() but reads as 12 here,
    // since an archive may already hold such text and must still open.
    void fromStored_data()
    {
        QTest::addColumn<db::FieldDef>("def");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QVariant>("value");
        const auto integer = field(db::FieldKind::Integer);
        QTest::newRow("integer") << integer << QByteArray("-12") << QVariant(qint64(-12));
        QTest::newRow("integer 64-bit minimum") << integer << QByteArray("-9223372036854775808")
                                                << QVariant(std::numeric_limits<qint64>::min());
        // A foreign archive's odd text: the number it starts with, or 0.
        QTest::newRow("integer followed by letters")
            << integer << QByteArray("12abc") << QVariant(qint64(12));
        QTest::newRow("integer no number") << integer << QByteArray("abc") << QVariant(qint64(0));
        // An auto number reads as a qint64, the same type as a plain integer.
        QTest::newRow("auto number")
            << field(db::FieldKind::AutoNumber) << QByteArray("7") << QVariant(qint64(7));
        const auto date = field(db::FieldKind::DateTime);
        QTest::newRow("date with time") << date << QByteArray("2026-03-04 15:30:05")
                                        << QVariant(QDateTime(QDate(2026, 3, 4), QTime(15, 30, 5)));
        // Both separators between date and time are read, the blank and the "T"; the fraction .250
        // becomes 250 milliseconds.
        QTest::newRow("date with T and milliseconds")
            << date << QByteArray("2026-03-04T15:30:05.250")
            << QVariant(QDateTime(QDate(2026, 3, 4), QTime(15, 30, 5, 250)));
        QTest::newRow("date only") << date << QByteArray("2026-03-04")
                                   << QVariant(QDateTime(QDate(2026, 3, 4), QTime(0, 0)));
        // Text that is no date gives an invalid QDateTime, not an error and not a variant of
        // another type.
        QTest::newRow("date unreadable") << date << QByteArray("ieri") << QVariant(QDateTime());
        const auto boolean = field(db::FieldKind::Boolean);
        QTest::newRow("boolean 1") << boolean << QByteArray("1") << QVariant(true);
        QTest::newRow("boolean TRUE") << boolean << QByteArray("TRUE") << QVariant(true);
        QTest::newRow("boolean 0") << boolean << QByteArray("0") << QVariant(false);
        // Only the texts that stand for true count as true; anything else, even a word, reads as
        // false.
        QTest::newRow("boolean other text") << boolean << QByteArray("si") << QVariant(false);
        QTest::newRow("text") << field(db::FieldKind::Text, 10) << QByteArray("Forl\xc3\xac")
                              << QVariant(u"Forlì"_s);
        QTest::newRow("text empty")
            << field(db::FieldKind::Text, 10) << QByteArray("") << QVariant(u""_s);
    }
    void fromStored()
    {
        QFETCH(db::FieldDef, def);
        QFETCH(QByteArray, stored);
        QFETCH(QVariant, value);
        const QVariant result = db::fromStored(def, stored);
        // The type is compared first because QVariant converts between number types when it
        // compares: an int 12 would equal a qint64 12 and hide a change of type.
        QCOMPARE(result.typeId(), value.typeId());
        QCOMPARE(result, value);
    }

    // A stored date shows as the wall-clock time it names, whatever the time zone makes of it:
    // the cards' read formats dates on several threads and asks no zone.
    void storedDatesShowAsStored_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date and time")
            << QByteArray("2026-03-04 15:30:05") << u"04/03/2026 15:30:05"_s;
        // Midnight shows as the date alone, so a date stored without a time looks the same as one
        // stored with 00:00:00.
        QTest::newRow("midnight") << QByteArray("2026-03-04 00:00:00") << u"04/03/2026"_s;
        QTest::newRow("date only") << QByteArray("2026-03-04") << u"04/03/2026"_s;
        QTest::newRow("T and milliseconds")
            << QByteArray("2026-03-04T15:30:05.250") << u"04/03/2026 15:30:05"_s;
        // On this night clocks in Rome go from 02:00 straight to 03:00, so 02:30 does not exist
        // there. A conversion through local time could move it by an hour; the stored hour must
        // show unchanged.
        QTest::newRow("hour skipped by summer time")
            << QByteArray("2026-03-29 02:30:00") << u"29/03/2026 02:30:00"_s;
        // Here 02:30 comes twice, before and after the clocks go back; the text shows once, as
        // written.
        QTest::newRow("hour repeated by winter time")
            << QByteArray("2026-10-25 02:30:00") << u"25/10/2026 02:30:00"_s;
        // The offset is not applied: the hour shown is the one in the text.
        QTest::newRow("ISO with a zone")
            << QByteArray("2026-03-04T15:30:05+01:00") << u"04/03/2026 15:30:05"_s;
        // Digits in the right places are not enough: a month or an hour out of range shows as
        // empty text, like text that is no date.
        QTest::newRow("month 13") << QByteArray("2026-13-04") << QString();
        QTest::newRow("hour 25") << QByteArray("2026-03-04 25:00:00") << QString();
        QTest::newRow("unreadable") << QByteArray("ieri") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void storedDatesShowAsStored()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        // The array is null when TZ is not set and empty when it is set to nothing; the guard
        // below needs the difference to put back exactly what was there.
        const QByteArray zone = qgetenv("TZ");
        // Fixes a zone with summer time, so that the two special hours are tested whatever zone
        // the machine is in.
        qputenv("TZ", "Europe/Rome");
        // A guard and not a line at the end, because a failed QCOMPARE leaves the function early
        // and the zone would stay set for the tests after it.
        const auto restore = qScopeGuard([&zone] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
        });
        QCOMPARE(db::DateFormat::formatStored(stored), shown);
        // What the card page shows of the same value, outside the hours that summer time skips.
        if (!QByteArrayView(stored).startsWith("2026-03-29"))
            QCOMPARE(db::DateFormat::formatDateTime(db::fromStorage(QByteArrayView(stored))),
                     shown);
    }

    void checkLength_data()
    {
        QTest::addColumn<db::FieldDef>("def");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const auto five = field(db::FieldKind::Text, 5);
        QTest::newRow("at its size") << five << u"abcde"_s << true;
        QTest::newRow("one over") << five << u"abcdef"_s << false;
        // Characters count, not bytes: five accented letters are ten bytes.
        QTest::newRow("accented at its size") << five << u"àèìòù"_s << true;
        QTest::newRow("accented one over") << five << u"àèìòùà"_s << false;
        // A null text has no characters and passes any size.
        QTest::newRow("empty") << five << QString() << true;
        QTest::newRow("no size, no limit")
            << field(db::FieldKind::Text, 0) << QString(5000, u'x') << true;
        // The kind decides before the size: a long text has no limit even when its definition
        // carries a size of 5.
        QTest::newRow("long text, no limit")
            << field(db::FieldKind::LongText, 5) << QString(5000, u'x') << true;
    }
    void checkLength()
    {
        QFETCH(db::FieldDef, def);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // checkLength() gets UTF-8 bytes and has to count the characters in them itself.
        const QByteArray utf8 = text.toUtf8();
        if (accepted) {
            // There is nothing to compare: an error thrown here would end the test as failed.
            db::checkLength(def, utf8);
            return;
        }
        try {
            db::checkLength(def, utf8);
            QFAIL("too long a text must be refused");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::FieldTooLong);
            // The message gives the length in characters: for "àèìòùà" that is 6, not the 12 bytes
            // passed in.
            QVERIFY(e.text().contains(QString::number(text.size())));
        }
    }

    // Stricter than toStored(), which accepts " 12" and stores "12": here the text must already be
    // a plain number that fits 64 bits, with no blank, letter or fraction.
    void wholeNumbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("whole");
        QTest::newRow("number") << QByteArray("12") << true;
        QTest::newRow("negative") << QByteArray("-3") << true;
        QTest::newRow("64-bit maximum") << QByteArray("9223372036854775807") << true;
        QTest::newRow("beyond 64 bits") << QByteArray("9223372036854775808") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("letters after") << QByteArray("12abc") << false;
        QTest::newRow("blank before") << QByteArray(" 12") << false;
        QTest::newRow("decimal") << QByteArray("1.5") << false;
    }
    void wholeNumbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, whole);
        QCOMPARE(db::isWholeNumber(text), whole);
    }

    // Saving one field must leave the stored text of the others as it was, even where that text
    // does not fit the field's kind.
    void foreignIntegerTextIsNotRewritten()
    {
        Open o(1);
        o.folder.sql(u"UPDATE Zona SET Ordine = '12abc' WHERE rowid = 1"_s);
        db::Table &z = o.a.zona();
        // The SQL went past the table, so the table has to read again before it can show the odd
        // text.
        z.refresh();
        z.first();
        // The place of the changed row in the view is not assumed; it is found by its text, which
        // shows whole as "12abc" and not as the number 12.
        for (int i = 0; i < z.recordCount(); ++i) {
            z.moveTo(i);
            if (z.text(testschema::categoryField::Ordine) == u"12abc")
                break;
        }
        z.edit();
        z.setValue(testschema::categoryField::Valore, u"Altra"_s);
        z.post();
        // The field Valore is the column Zona, so the row is found by its new name. Had the save
        // written Ordine back through a conversion, 12 would stand here.
        QCOMPARE(o.folder.scalar(u"SELECT Ordine FROM Zona WHERE Zona = 'Altra'"_s), u"12abc"_s);
    }

    void valuesAreCheckedAtSave_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        // One hundred "è" are 200 bytes: the limit of 100 must count characters on this path too.
        QTest::newRow("name at size") << int(card::Cognome_Nome) << QString(100, u'è') << true;
        QTest::newRow("name over size") << int(card::Cognome_Nome) << QString(101, u'a') << false;
        QTest::newRow("contatto over 10") << int(card::Contatto) << u"Telefonata!"_s << false;
        QTest::newRow("memo long") << int(card::Note) << QString(100000, u'n') << true;
    }

    // The length is checked by post() and not by setValue(), so an overlong text can stand in the
    // table until it is saved.
    void valuesAreCheckedAtSave()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        Open o(1);
        db::Table &t = o.t();
        t.edit();
        t.setValue(field, value);
        if (accepted) {
            t.post();
            // The query has no WHERE, so it relies on the archive holding a single card.
            QCOMPARE(o.folder.scalar(u"SELECT %1 FROM Anagrafica"_s.arg(t.fields()[field].name)),
                     value);
        } else {
            try {
                t.post();
                QFAIL("too long a text must be refused");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::FieldTooLong);
            }
            // A refused save keeps the table in edit and the text in place, so the entry can be
            // corrected instead of typed again.
            QCOMPARE(t.state(), db::TableState::Edit);
            QCOMPARE(t.text(field), value);
        }
    }

    // Unlike the length, the range and form of an integer are checked at once by setValue(). The
    // two refusals leave the insert open, and the same record is then filled and saved with the
    // lowest value allowed.
    void integerRangeOfOrdine()
    {
        Open o(0);
        db::Table &z = o.a.zona();
        z.insert();
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 z.setValue(testschema::categoryField::Ordine, u"40000"_s));
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 z.setValue(testschema::categoryField::Ordine, u"1,5"_s));
        z.setValue(testschema::categoryField::Ordine, u"-32768"_s);
        z.setValue(testschema::categoryField::Valore, u"Sud"_s);
        z.post();
        QCOMPARE(o.folder.scalar(u"SELECT Ordine FROM Zona WHERE Zona = 'Sud'"_s), u"-32768"_s);
    }

    void datesKeepTimeAndEmpty()
    {
        Open o(1);
        db::Table &t = o.t();
        t.edit();
        t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 3, 4), QTime(15, 30, 5)));
        // A null variant clears the field; the checks below want it null in the table and in the
        // archive.
        t.setValue(card::Primo_contatto, QVariant());
        t.post();
        QCOMPARE(t.text(card::Prossimo_appuntamento), u"04/03/2027 15:30:05"_s);
        QVERIFY(t.isNull(card::Primo_contatto));
        QCOMPARE(o.folder.scalar(u"SELECT Prossimo_appuntamento FROM Anagrafica"_s),
                 u"2027-03-04 15:30:05"_s);
        // The condition is asked of SQLite itself, which answers 1 or 0, so that NULL can't be
        // confused with empty text in the returned string.
        QVERIFY(o.folder.scalar(u"SELECT Primo_contatto IS NULL FROM Anagrafica"_s) == u"1"_s);
    }
};

QTEST_GUILESS_MAIN(TestFieldValue)
#include "tst_fieldvalue.moc"
