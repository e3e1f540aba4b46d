// The rows' encoding: what a row gives back (NULL, stored form, display text, row text) for
// each kind of value, in the table's arenas and as a row of its own; rows past 64 KiB of text;
// the stored forms of dates shared by the rows of a chunk, and never across chunks or reads.

#include "platform/db/dateformat.h"
#include "platform/db/row.h"

#include <QDate>
#include <QTest>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

db::FieldDef field(const QString &name, db::FieldKind kind, int size = 0, bool calculated = false)
{
    db::FieldDef f;
    f.name = name;
    f.kind = kind;
    f.size = size;
    f.calculated = calculated;
    return f;
}

// A name before the field under test and a date after it, so that a wrong end or a wrong
// distance shows in a neighbour; a calculated field last.
const db::FieldDefs &fields()
{
    static const db::FieldDefs defs = [] {
        db::FieldDefs d;
        d << field(u"Nome"_s, db::FieldKind::Text, 100) << db::FieldDef()
          << field(u"Creata"_s, db::FieldKind::DateTime)
          << field(u"Stampa"_s, db::FieldKind::Boolean, 0, true);
        return d;
    }();
    return defs;
}

db::FieldDefs withMiddle(db::FieldKind kind)
{
    db::FieldDefs d = fields();
    d[1] = field(u"Campo"_s, kind, kind == db::FieldKind::Text ? 100 : 0);
    return d;
}

using Value = std::optional<QByteArray>;

std::vector<db::RowEncoder::Value> values(const std::vector<Value> &v)
{
    std::vector<db::RowEncoder::Value> out;
    for (const Value &x : v)
        out.push_back(x ? db::RowEncoder::Value{x->constData(), x->size(), false}
                        : db::RowEncoder::Value{});
    return out;
}

// The row gives back each value, and its text is the blank-led display texts.
void checkRow(const db::Row &row, const std::vector<Value> &stored,
              const std::vector<QByteArray> &shown)
{
    QCOMPARE(row.fieldCount(), int(stored.size()));
    QByteArray text;
    for (int i = 0; i < row.fieldCount(); ++i) {
        QCOMPARE(row.isNull(i), !stored[size_t(i)].has_value());
        if (stored[size_t(i)])
            QCOMPARE(row.bytes(i).toByteArray(), *stored[size_t(i)]);
        QCOMPARE(row.display(i).toByteArray(), shown[size_t(i)]);
        text += ' ' + shown[size_t(i)];
    }
    QCOMPARE(row.text().toByteArray(), text);
}

} // namespace

Q_DECLARE_METATYPE(db::FieldKind)
Q_DECLARE_METATYPE(Value)

class TestRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    void valuesComeBack_data()
    {
        QTest::addColumn<db::FieldKind>("kind");
        QTest::addColumn<Value>("stored");
        QTest::addColumn<QByteArray>("shown");
        using K = db::FieldKind;
        const QByteArray longest = QString(100, QChar(0xe8)).toUtf8(); // 100 "è", 200 bytes
        QTest::newRow("NULL text") << K::Text << Value() << QByteArray();
        QTest::newRow("empty text, not NULL") << K::Text << Value("") << QByteArray();
        QTest::newRow("text of the field's size") << K::Text << Value(longest) << longest;
        QTest::newRow("text that is not UTF-8")
            << K::Text << Value("caff\xe8") << QByteArray("caff\xef\xbf\xbd");
        QTest::newRow("long text with line breaks")
            << K::LongText << Value("riga 1\nriga 2") << QByteArray("riga 1\nriga 2");
        QTest::newRow("integer") << K::Integer << Value("-42") << QByteArray("-42");
        QTest::newRow("NULL date") << K::DateTime << Value() << QByteArray();
        QTest::newRow("empty date, not NULL") << K::DateTime << Value("") << QByteArray();
        QTest::newRow("date at midnight")
            << K::DateTime << Value("2024-03-05 00:00:00") << QByteArray("05/03/2024");
        QTest::newRow("date with a time")
            << K::DateTime << Value("2024-03-05 14:30:15") << QByteArray("05/03/2024 14:30:15");
        QTest::newRow("date with milliseconds")
            << K::DateTime << Value("2024-03-05 14:30:15.250") << QByteArray("05/03/2024 14:30:15");
        QTest::newRow("date with a T")
            << K::DateTime << Value("2024-03-05T08:00:00") << QByteArray("05/03/2024 08:00:00");
        QTest::newRow("first day")
            << K::DateTime << Value("0001-01-01 00:00:00") << QByteArray("01/01/0001");
        QTest::newRow("last second")
            << K::DateTime << Value("9999-12-31 23:59:59") << QByteArray("31/12/9999 23:59:59");
        // Kept as stored, so that a save of another field writes it back unchanged.
        QTest::newRow("unparseable date") << K::DateTime << Value("31/02/2024") << QByteArray();
        QTest::newRow("stored form longer than a shared one")
            << K::DateTime << Value("2024-03-05 14:30:15.250 e altro testo ancora")
            << QByteArray("05/03/2024 14:30:15");
        QTest::newRow("stored yes/no") << K::Boolean << Value("1") << QByteArray("True");
        QTest::newRow("stored yes/no, false") << K::Boolean << Value("0") << QByteArray("False");
    }

    void valuesComeBack()
    {
        QFETCH(db::FieldKind, kind);
        QFETCH(Value, stored);
        QFETCH(QByteArray, shown);
        const db::FieldDefs defs = withMiddle(kind);
        db::RowEncoder encoder(defs);
        const std::vector<Value> row{Value("Rossi Mario"), stored, Value("2020-01-01 00:00:00"),
                                     Value()};
        const std::vector<QByteArray> texts{"Rossi Mario", shown, "01/01/2020", {}};
        const auto v = values(row);
        db::Arena text, meta;
        // Twice in the arenas: the second row shares what the first kept.
        const db::Row a = encoder.encode(v.data(), text, meta, 0);
        const db::Row b = encoder.encode(v.data(), text, meta, 1);
        checkRow(a, row, texts);
        checkRow(b, row, texts);
        QCOMPARE(db::Row::indexAfterEnd(b.text().data() + b.text().size()), 1u);
        const db::Row owned = encoder.encodeOwned(v.data());
        QVERIFY(owned.isOwned());
        checkRow(owned, row, texts);
        // Encoded again from its own values, as an edit of another field does.
        const auto again = encoder.values(owned);
        checkRow(encoder.encodeOwned(again.data()), row, texts);
    }

    // A field's length takes a byte up to 255 bytes of its display text; past that, ends take
    // 2 bytes up to 64 KiB of row text, 4 beyond: the fields after a long text still come back.
    void rowsWithLongTexts_data()
    {
        QTest::addColumn<int>("size");
        // The row text is " Rossi Mario", a blank, the long text, " 01/01/2020 10:00:00" and
        // the calculated field's blank.
        const int around = 12 + 1 + 20 + 1;
        QTest::newRow("longest short field") << int(db::Row::ShortFieldLimit);
        QTest::newRow("first longer field") << int(db::Row::ShortFieldLimit) + 1;
        QTest::newRow("last narrow row") << int(db::Row::NarrowTextLimit) - around;
        QTest::newRow("first wide row") << int(db::Row::NarrowTextLimit) - around + 1;
        QTest::newRow("far past") << 300000;
    }

    void rowsWithLongTexts()
    {
        QFETCH(int, size);
        const db::FieldDefs defs = withMiddle(db::FieldKind::LongText);
        db::RowEncoder encoder(defs);
        const QByteArray big(size, 'x');
        const std::vector<Value> row{Value("Rossi Mario"), Value(big), Value("2020-01-01 10:00:00"),
                                     Value()};
        const std::vector<QByteArray> texts{"Rossi Mario", big, "01/01/2020 10:00:00", {}};
        const auto v = values(row);
        db::Arena text, meta;
        const db::Row a = encoder.encode(v.data(), text, meta, 7);
        checkRow(a, row, texts);
        QCOMPARE(db::Row::indexAfterEnd(a.text().data() + a.text().size()), 7u);
        checkRow(encoder.encodeOwned(v.data()), row, texts);
    }

    // Rows in small chunks, so that many rows move to a fresh chunk: a date kept in an earlier
    // chunk is kept again in the new one; after the arenas are cleared nothing points into
    // the old ones. Every row gives back its own dates.
    void sharedDatesAcrossChunksAndReads()
    {
        db::FieldDefs defs;
        defs << field(u"Nome"_s, db::FieldKind::Text, 100)
             << field(u"Creata"_s, db::FieldKind::DateTime)
             << field(u"Modificata"_s, db::FieldKind::DateTime);
        db::RowEncoder encoder(defs);
        auto stored = [](int day, int field) {
            return QDate(2000, 1, 1).addDays(day).toString(u"yyyy-MM-dd"_s).toUtf8() + " 0"
                   + QByteArray::number(field) + ":00:00";
        };
        for (int read = 0; read < 2; ++read) {
            db::Arena text(512), meta(256);
            std::vector<db::Row> rows;
            std::vector<std::vector<Value>> all;
            // Enough distinct dates that the table of dates grows during the read, between
            // the two dates of a row.
            for (int i = 0; i < 6000; ++i) {
                all.push_back({Value("Nome " + QByteArray::number(i)), Value(stored(i % 13, 1)),
                               Value(i % 2 ? stored(i % 40, 2) : stored(i, 2))});
                const auto v = values(all.back());
                rows.push_back(encoder.encode(v.data(), text, meta, quint32(i)));
            }
            QVERIFY(meta.chunks().size() > 10);
            for (size_t i = 0; i < rows.size(); ++i)
                for (int f = 0; f < 3; ++f)
                    QCOMPARE(rows[i].bytes(f).toByteArray(), *all[i][size_t(f)]);
        }
    }

    // A calculated value comes back with its type; a row's copy keeps its own value when the
    // original is given another.
    void calculatedValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("none") << QVariant();
        QTest::newRow("yes") << QVariant(true);
        QTest::newRow("no") << QVariant(false);
        QTest::newRow("whole number") << QVariant(-7);
        QTest::newRow("largest whole number") << QVariant(std::numeric_limits<int>::max());
        QTest::newRow("number of 64 bits") << QVariant(qint64(1) << 40);
        QTest::newRow("decimal") << QVariant(0.5);
        QTest::newRow("text") << QVariant(u"Sì"_s);
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("date") << QVariant(QDate(2024, 3, 5));
    }

    void calculatedValues()
    {
        QFETCH(QVariant, value);
        db::CalcValue c(value);
        QCOMPARE(c.toVariant().typeId(), value.typeId());
        QCOMPARE(c.toVariant(), value);
        QCOMPARE(c.toBool(), value.toBool());
        const db::CalcValue copy = c;
        c = QVariant(u"altro"_s);
        QCOMPARE(copy.toVariant(), value);
        c = value;
        QCOMPARE(c.toVariant(), value);
    }

    // Shared dates cost the rows a distance each, not a copy.
    void repeatedDatesAreKeptOnce()
    {
        db::FieldDefs defs;
        defs << field(u"Creata"_s, db::FieldKind::DateTime)
             << field(u"Modificata"_s, db::FieldKind::DateTime);
        db::RowEncoder encoder(defs);
        const std::vector<Value> row{Value("2024-03-05 00:00:00"), Value("2024-03-06 00:00:00")};
        const auto v = values(row);
        db::Arena text, meta;
        constexpr int Rows = 1000;
        for (int i = 0; i < Rows; ++i)
            encoder.encode(v.data(), text, meta, quint32(i));
        // Per row: two 1-byte lengths, the two bitmaps, two distances.
        QCOMPARE(meta.used(), size_t(Rows) * (2 + 2 + 8) + 2 * (4 + 19));
    }
};

QTEST_GUILESS_MAIN(TestRow)
#include "tst_row.moc"
