// The print flag computed by the card table's calculated-fields hook, over a real archive,
// with a fixed clock.

#include "archive/archive.h"
#include "platform/db/table.h"
#include "printing/printflag.h"
#include "tests/support/testarchive.h"

#include <QTest>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

// One text per category, used both for what the user selects and for what a card stores, so a row
// can put the same object on either side. The rows fill it by position, so the order of the
// members is part of every row.
struct Categories
{
    QString tipologia, gruppo, zona, contatto;
};

// The odd seconds and milliseconds let the rows probe the limit one step to each side: an
// appointment at 10:30:15.501 passes and one at 10:30:15.499 fails.
const QDateTime kNow(QDate(2025, 3, 3), QTime(10, 30, 15, 500));
// The choice that leaves a category unrestricted. It differs from an empty choice, which accepts
// just an empty field, as the "no confirmation yet" rows show.
const QString T = u"Tutti"_s;

} // namespace

// Lets QTest carry a Categories in a data column. The macro specialises a Qt template, so it has
// to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Categories)

class TestPrintFlag : public QObject
{
    Q_OBJECT

    TestFolder m_folder{0};
    // Declared after m_folder and so destroyed before it, while the folder still exists.
    archive::Archive m_archive;
    // The hook set in initTestCase() reads this rule and select() changes it, so a selection stays
    // in force until the next one.
    printing::PrintFlagRule m_rule;

    db::Table &cards() { return m_archive.cards(); }

    // Cards are not removed afterwards: they pile up in the one archive that the tests share,
    // which is why a card is looked up by the returned key and not by its position.
    qint64 addCard(const Categories &c, const QVariant &appointment)
    {
        db::Table &t = cards();
        t.insert();
        t.setValue(card::Cognome_Nome, u"Prova"_s);
        t.setValue(card::Tipologia, c.tipologia);
        t.setValue(card::Gruppo, c.gruppo);
        t.setValue(card::Zona, c.zona);
        t.setValue(card::Contatto, c.contatto);
        t.setValue(card::Prossimo_appuntamento, appointment);
        t.post();
        return t.value(card::ID_Anagrafica).toLongLong();
    }

    // The flag the table gives the card after moving to its first card, as a report run does.
    QVariant stampaOf(qint64 id)
    {
        db::Table &t = cards();
        t.first();
        for (int i = 0; i < t.recordCount(); ++i)
            if (t.valueAt(i, card::ID_Anagrafica).toLongLong() == id)
                return t.valueAt(i, card::Stampa);
        // A text and not false, so that a card that was not found cannot pass for one whose flag
        // is off.
        return u"missing"_s;
    }

    // The table goes along with the rule because the flags it holds were computed for the former
    // selection. The last test sets a rule's selection directly and so has to call
    // invalidateCalculated() itself.
    void select(const printing::PrintSelection &s)
    {
        printing::confirmSelection(m_rule, cards(), s);
    }

private slots:
    void initTestCase()
    {
        m_archive.database().setDatabase(m_folder.archive());
        m_archive.database().connectArchive();
        m_archive.openTables();
        // The rule gets a function that returns the time, not the time itself, so it can leave the
        // clock unread when the selection does not depend on it.
        cards().calcFields = [this](db::Record &r) {
            r.setCalculated(card::Stampa, m_rule(r, [] { return kNow; }));
        };
    }

    void stampa_data()
    {
        QTest::addColumn<Categories>("selected");
        QTest::addColumn<bool>("upcoming");
        QTest::addColumn<Categories>("onCard");
        QTest::addColumn<QVariant>("appointment");
        QTest::addColumn<bool>("expected");

        const QDate today = kNow.date();
        const QVariant none;
        const Categories all{T, T, T, T};
        const Categories full{u"Cliente"_s, u"Privati"_s, u"Lombardia"_s, u"Visita"_s};
        // As a card it has no category filled in; as a selection it stands for the state before
        // the first confirmation.
        const Categories empty;

        QTest::newRow("Tutti everywhere, any card") << all << false << full << none << true;
        QTest::newRow("Tutti everywhere, empty card") << all << false << empty << none << true;
        // Midnight today lies before 10:30:15.500, so the row fails if the rule compares dates
        // without their times.
        QTest::newRow("upcoming: today at midnight fails")
            << all << true << full << QVariant(QDateTime(today, QTime(0, 0))) << false;
        QTest::newRow("upcoming: tomorrow passes")
            << all << true << full << QVariant(QDateTime(today.addDays(1), QTime(0, 0))) << true;
        QTest::newRow("upcoming: today later than now passes")
            << all << true << full << QVariant(QDateTime(today, QTime(10, 30, 15, 501))) << true;
        // The limit is inclusive: an appointment fails only once it is earlier than the clock.
        QTest::newRow("upcoming: exactly now passes")
            << all << true << full << QVariant(kNow) << true;
        QTest::newRow("upcoming: a millisecond ago fails")
            << all << true << full << QVariant(kNow.addMSecs(-1)) << false;
        QTest::newRow("upcoming: no appointment fails") << all << true << full << none << false;
        QTest::newRow("not upcoming: past appointment passes")
            << all << false << full << QVariant(QDateTime(today.addYears(-1), QTime(0, 0))) << true;
        // An empty field does not count as a match for a chosen category: the null zone is not
        // "Lombardia".
        QTest::newRow("category chosen, field empty fails")
            << Categories{T, T, u"Lombardia"_s, T} << false
            << Categories{u"Cliente"_s, u"Privati"_s, QString(), u"Visita"_s} << none << false;
        QTest::newRow("category chosen, field equal passes")
            << Categories{T, T, u"Lombardia"_s, T} << false << full << none << true;
        // This row and the next two pin an exact comparison: letter case, blanks and accents all
        // count.
        QTest::newRow("letter case differs")
            << Categories{T, T, u"lombardia"_s, T} << false << full << none << false;
        QTest::newRow("trailing blank differs")
            << Categories{T, u"Privati "_s, T, T} << false << full << none << false;
        QTest::newRow("accent differs")
            << Categories{u"Città"_s, T, T, T} << false
            << Categories{u"Citta"_s, QString(), QString(), QString()} << none << false;
        // The word on the card has no special meaning; the card passes because the selection is
        // unrestricted, whatever its fields say.
        QTest::newRow("a row named Tutti restricts nothing")
            << Categories{T, T, T, T} << false
            << Categories{u"Tutti"_s, u"Aziende"_s, QString(), u"Fiera"_s} << none << true;
        // The selection is compared with the text stored on the card, so "Clienti" does not find a
        // card that still says "Cliente".
        QTest::newRow("renamed row: cards keep the old name")
            << Categories{u"Clienti"_s, T, T, T} << false << full << none << false;
        QTest::newRow("several categories, all match")
            << Categories{u"Cliente"_s, u"Privati"_s, u"Lombardia"_s, u"Visita"_s} << false << full
            << none << true;
        // Together with the next row this catches a rule that looks at just some of the
        // categories.
        QTest::newRow("several categories, the last differs")
            << Categories{u"Cliente"_s, u"Privati"_s, u"Lombardia"_s, u"Fiera"_s} << false << full
            << none << false;
        QTest::newRow("several categories, the first differs")
            << Categories{u"Fornitore"_s, u"Privati"_s, u"Lombardia"_s, u"Visita"_s} << false
            << full << none << false;
        QTest::newRow("categories match but the appointment is past")
            << full << true << full << QVariant(QDateTime(today.addDays(-2), QTime(0, 0))) << false;
        QTest::newRow("categories match and the appointment is ahead")
            << full << true << full << QVariant(QDateTime(today.addDays(2), QTime(0, 0))) << true;
        // An empty selection is compared like any other text: four empty fields equal it, while
        // "Veneto" in a single field is enough to fail.
        QTest::newRow("no confirmation yet: empty card passes")
            << empty << false << empty << none << true;
        QTest::newRow("no confirmation yet: one category set fails")
            << empty << false << Categories{QString(), QString(), u"Veneto"_s, QString()} << none
            << false;
        QTest::newRow("no confirmation yet: full card fails")
            << empty << false << full << none << false;
    }

    void stampa()
    {
        QFETCH(Categories, selected);
        QFETCH(bool, upcoming);
        QFETCH(Categories, onCard);
        QFETCH(QVariant, appointment);
        QFETCH(bool, expected);

        const qint64 id = addCard(onCard, appointment);
        select({selected.tipologia, selected.gruppo, selected.zona, selected.contatto, upcoming});
        const QVariant stampa = stampaOf(id);
        // The type comes first because the text "missing" converts to true, which would satisfy
        // the rows that expect true.
        QCOMPARE(stampa.typeId(), QMetaType::Bool);
        QCOMPARE(stampa.toBool(), expected);
    }

    // The card is not written between the two selections, so the change from true for "Veneto" to
    // false for "Toscana" can come only from the flag being computed anew.
    void flagFollowsANewSelectionAtTheNextFirst()
    {
        const Categories full{u"Cliente"_s, u"Privati"_s, u"Veneto"_s, u"Fiera"_s};
        const qint64 id = addCard(full, QVariant());
        select({T, T, u"Veneto"_s, T, false});
        QCOMPARE(stampaOf(id).toBool(), true);
        select({T, T, u"Toscana"_s, T, false});
        QCOMPARE(stampaOf(id).toBool(), false);
    }

    // With upcoming appointments only the flag follows the clock at every read; otherwise it is
    // computed once and kept until the selection changes.
    void flagFollowsTheClockOnlyWhenUpcoming_data()
    {
        QTest::addColumn<bool>("upcoming");
        QTest::addColumn<int>("appointmentInMinutes"); // from kNow
        QTest::addColumn<int>("clockMovesMinutes");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        QTest::addColumn<bool>("computedAgain");
        // The appointment is at 11:30 and the clock moves from 10:30 to 12:30, so the flag turns
        // from true to false.
        QTest::newRow("upcoming: the appointment goes by")
            << true << 60 << 120 << true << false << true;
        QTest::newRow("upcoming: the appointment is still ahead")
            << true << 180 << 120 << true << true << true;
        // The flag is computed again although the time is the same: with upcoming only, a new read
        // is enough.
        QTest::newRow("upcoming: the clock stands still")
            << true << 60 << 0 << true << true << true;
        QTest::newRow("every appointment: kept as computed")
            << false << 60 << 120 << true << true << false;
        QTest::newRow("every appointment, one already past")
            << false << -60 << 120 << true << true << false;
    }
    void flagFollowsTheClockOnlyWhenUpcoming()
    {
        QFETCH(bool, upcoming);
        QFETCH(int, appointmentInMinutes);
        QFETCH(int, clockMovesMinutes);
        QFETCH(bool, before);
        QFETCH(bool, after);
        QFETCH(bool, computedAgain);

        // A card without categories passes here because all four choices are "Tutti", which leaves
        // the appointment alone to decide.
        const qint64 id = addCard({}, kNow.addSecs(60 * appointmentInMinutes));
        QDateTime clock = kNow;
        int computed = 0;
        printing::PrintFlagRule rule;
        db::Table &t = cards();
        // Kept to be put back at the end, since the hook set below captures locals of this
        // function by reference.
        auto previous = t.calcFields;
        t.calcFields = [&](db::Record &r) {
            // Other cards run through the same hook; counting this one alone keeps them out of the
            // comparison.
            if (r.value(card::ID_Anagrafica).toLongLong() == id)
                ++computed;
            r.setCalculated(card::Stampa, rule(r, [&] { return clock; }));
        };
        printing::confirmSelection(rule, t, {T, T, T, T, upcoming});
        QCOMPARE(stampaOf(id).toBool(), before);
        QVERIFY(computed > 0);
        const int once = computed;
        clock = clock.addSecs(60 * clockMovesMinutes);
        QCOMPARE(stampaOf(id).toBool(), after);
        // Asks whether the count grew and not by how much, as one pass may compute a card more
        // than once.
        QCOMPARE(computed > once, computedAgain);
        t.calcFields = previous;
    }

    void clockReadOnlyWhenUpcomingAndAtMostOncePerCard()
    {
        int clockReads = 0;
        printing::PrintFlagRule rule;
        db::Table &t = cards();
        // The archive starts without cards, so this test relies on those added by the tests above
        // it, which QTest runs in order of declaration.
        QVERIFY(t.recordCount() > 0);
        auto countingClock = [&clockReads] {
            ++clockReads;
            return kNow;
        };
        auto previous = t.calcFields;
        t.calcFields = [&](db::Record &r) {
            r.setCalculated(card::Stampa, rule(r, countingClock));
        };
        rule.setSelection({T, T, T, T, false});
        // Drops the flags already held, so that the following first() has to go through the
        // counting hook.
        t.invalidateCalculated();
        t.first();
        QCOMPARE(clockReads, 0);
        rule.setSelection({T, T, T, T, true});
        t.invalidateCalculated();
        t.first();
        // At most one read per card; none for a card without an appointment.
        QVERIFY(clockReads > 0);
        QVERIFY(clockReads <= t.recordCount());
        t.calcFields = previous;
    }
};

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestPrintFlag)
#include "tst_printflag.moc"
