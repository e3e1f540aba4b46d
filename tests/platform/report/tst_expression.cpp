/*
 * Checks the report expression language by compiling short sources against two in-memory tables
 * and comparing what they give as text. The registry, resolver and evaluation context are filled
 * once before the first test and then shared, so a test that needs other values works on its own
 * copy. Tests driven by rows take them from the function of the same name ending in _data. Refused
 * sources must already fail while compiling, whereas a fault that depends on a record's value
 * shows only on evaluation. The last tests call the truth conversion, the aggregates and the
 * registry lookup directly.
 */
#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expression.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace report;

// The first table has a single record whose values are picked for their edge cases: Zona is a null
// text, Note is two blanks, one date falls at midnight and the other has a time of day. Changing a
// value here changes the expected texts of several rows below.
class TestExpression : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{
        u"Anagrafica"_s,
        {u"Cognome_Nome"_s, u"Citta"_s, u"Zona"_s, u"Stampa"_s, u"Prossimo_appuntamento"_s,
         u"Primo_contatto"_s, u"ID_Anagrafica"_s, u"Note"_s},
        {QVariantMap{{u"Cognome_Nome"_s, u"Rossi Mario"_s},
                     {u"Citta"_s, u"Brescia"_s},
                     {u"Zona"_s, QString()},
                     {u"Stampa"_s, true},
                     {u"Prossimo_appuntamento"_s, QDateTime(QDate(2025, 3, 14), QTime(0, 0))},
                     {u"Primo_contatto"_s, QDateTime(QDate(2024, 1, 9), QTime(15, 30))},
                     {u"ID_Anagrafica"_s, 42},
                     {u"Note"_s, u"  "_s}}}};
    // The table shares its name with one of its own columns and with a column of the first table,
    // so Zona.Zona must be read as table, then field.
    MemoryDataSource m_zones{u"Zona"_s,
                             {u"Zona"_s, u"Ordine"_s},
                             {QVariantMap{{u"Zona"_s, u"Nord"_s}, {u"Ordine"_s, 1}}}};
    // The registry hands back the addresses of the two tables, and the resolver points at the
    // registry, so all of them are members that last as long as the test object.
    DataSourceRegistry m_registry;
    Resolver m_resolver;
    EvalContext m_ctx;

    // Compiles and evaluates in one go, so a core::Error from either step ends the calling test.
    // The result passes through valueToText, which is why expected values are texts: 3.5 is "3,5"
    // and a true value is "True".
    QString eval(const QString &source)
    {
        return valueToText(Expression::compile(source, m_resolver).evaluate(m_ctx));
    }

private slots:
    // Qt Test runs this once, before the other test functions.
    void initTestCase()
    {
        m_registry.add(u"frm_main"_s, &m_cards);
        m_registry.add(u"frm_main"_s, &m_zones);
        m_resolver.registry = &m_registry;
        // A source listed as missing still compiles and its fields read as empty, while a source
        // that is neither registered nor listed is refused.
        m_resolver.missing = {u"frm_main.Vecchia"_s};
        // The three counters differ from each other, so an expression that read the wrong one
        // would give a different text.
        m_ctx.page = 3;
        m_ctx.pageCount = 7;
        m_ctx.record = 5;
        // Fixed, so results don't depend on the day of the run. It must stay between the record's
        // two dates, 9 January 2024 and 14 March 2025, for the comparisons with OGGI to hold.
        m_ctx.today = QDate(2025, 3, 3);
        m_ctx.now = QTime(9, 5);
    }

    void evaluates_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bracketed field") << u"[Anagrafica.Cognome_Nome]"_s << u"Rossi Mario"_s;
        QTest::newRow("window prefix") << u"[frm_main.Anagrafica.Citta]"_s << u"Brescia"_s;
        QTest::newRow("names ignore case") << u"FRM_MAIN.anagrafica.CITTA"_s << u"Brescia"_s;
        QTest::newRow("other table") << u"Zona.Zona & '/' & Zona.Ordine"_s << u"Nord/1"_s;
        QTest::newRow("left-out source") << u"'<' + [Vecchia.Campo] + '>'"_s << u"<>"_s;
        QTest::newRow("bool field") << u"Anagrafica.Stampa"_s << u"True"_s;
        // A time of midnight is left out of the text, while the 15:30 in the next row is kept.
        QTest::newRow("midnight date") << u"Anagrafica.Prossimo_appuntamento"_s << u"14/03/2025"_s;
        QTest::newRow("date and time") << u"Anagrafica.Primo_contatto"_s << u"09/01/2024 15:30"_s;
        QTest::newRow("empty field") << u"'[' + Anagrafica.Zona + ']'"_s << u"[]"_s;
        QTest::newRow("unknown key reads empty") << u"Anagrafica.Note & 'x'"_s << u"  x"_s;
        // A doubled quote inside a literal stands for one quote, for both kinds of quote: the
        // parts are l'altro and "x" with its quotes, and + joins them.
        QTest::newRow("string literals") << u"'l''altro' + \"\"\"x\"\"\""_s << u"l'altro\"x\""_s;
        QTest::newRow("arithmetic") << u"1 + 2 * 3 - 4 / 2"_s << u"5"_s;
        QTest::newRow("decimal in Italian") << u"7 / 2"_s << u"3,5"_s;
        QTest::newRow("negation") << u"-(2 + 3)"_s << u"-5"_s;
        // With a text that is no number, + joins: 42 and ' pz' give "42 pz". In the next row both
        // sides are numbers, so it adds and gives 43.
        QTest::newRow("number plus text") << u"Anagrafica.ID_Anagrafica + ' pz'"_s << u"42 pz"_s;
        QTest::newRow("number sum") << u"Anagrafica.ID_Anagrafica + 1"_s << u"43"_s;
        QTest::newRow("text equals") << u"Anagrafica.Citta = 'Brescia'"_s << u"True"_s;
        QTest::newRow("text is case-sensitive") << u"Anagrafica.Citta = 'brescia'"_s << u"False"_s;
        QTest::newRow("not equal") << u"Anagrafica.Citta <> 'Roma'"_s << u"True"_s;
        // Compared as texts, "10" would come before "9" and the answer would be False.
        QTest::newRow("numbers compare as numbers") << u"10 > 9"_s << u"True"_s;
        QTest::newRow("dates compare as dates")
            << u"Anagrafica.Prossimo_appuntamento >= OGGI"_s << u"True"_s;
        QTest::newRow("date before") << u"Anagrafica.Primo_contatto < OGGI"_s << u"True"_s;
        QTest::newRow("bool compare") << u"Anagrafica.Stampa = true"_s << u"True"_s;
        QTest::newRow("and or not") << u"not (Anagrafica.Stampa and 1 = 2) or falso"_s << u"True"_s;
        // The operator "and" binds tighter, so this is true or (false and false). Read from left
        // to right it would be (true or false) and false, which is False.
        QTest::newRow("precedence") << u"true or false and false"_s << u"True"_s;
        // Arguments may be parted by semicolons or commas, and SE and IIF do the same job. Stampa
        // is true, giving 'sì', and the null Zona counts as empty, giving '-'.
        QTest::newRow("conditional")
            << u"SE(Anagrafica.Stampa; 'sì'; 'no') + IIF(VUOTO(Anagrafica.Zona), '-', 'z')"_s
            << u"sì-"_s;
        // The branch not taken must stay unevaluated, because dividing by zero throws.
        QTest::newRow("conditional is lazy") << u"IIF(true, 1, 1/0)"_s << u"1"_s;
        QTest::newRow("Italian date")
            << u"FORMATODATA(Anagrafica.Prossimo_appuntamento, 'dddd d MMMM yyyy')"_s
            << u"venerdì 14 marzo 2025"_s;
        QTest::newRow("today") << u"FormatoData(OGGI, 'd MMM yy')"_s << u"3 mar 25"_s;
        // A value that is no date gives an empty text rather than an error.
        QTest::newRow("format non-date") << u"FORMATODATA('ieri', 'yyyy')"_s << QString();
        QTest::newRow("counters") << u"PAGINA & '/' & PAGINE & ' #' & RIGA"_s << u"3/7 #5"_s;
        QTest::newRow("now") << u"ORA"_s << u"09:05"_s;
        QTest::newRow("upper") << u"MAIUSCOLO('città')"_s << u"CITTÀ"_s;
        QTest::newRow("empty expression") << u"   "_s << QString();
    }

    void evaluates()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(eval(source), expected);
    }

    // Each cause is a fragment of the message, so a source refused for another reason fails its
    // row.
    void refuses_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("cause");
        QTest::newRow("unknown source") << u"[Clienti.Nome]"_s << u"sorgente dati sconosciuta"_s;
        QTest::newRow("wrong window") << u"frm_altro.Anagrafica.Citta"_s << u"sconosciuta"_s;
        QTest::newRow("unknown field") << u"Anagrafica.Codice"_s << u"campo sconosciuto"_s;
        QTest::newRow("unknown name") << u"Stampa"_s << u"nome sconosciuto"_s;
        QTest::newRow("unknown function") << u"SYSTEM('rm')"_s << u"funzione sconosciuta"_s;
        QTest::newRow("wrong arity") << u"SE(true, 1)"_s << u"3 argomenti"_s;
        QTest::newRow("open quote") << u"'abc"_s << u"non chiuso"_s;
        QTest::newRow("open bracket") << u"[Anagrafica.Citta"_s << u"manca «]»"_s;
        QTest::newRow("dangling operator") << u"1 +"_s << u"incompleta"_s;
        QTest::newRow("two values") << u"1 2"_s << u"inatteso"_s;
        QTest::newRow("bad character") << u"1 # 2"_s << u"non ammesso"_s;
        QTest::newRow("bad number") << u"1.2.3"_s << u"numero"_s;
        QTest::newRow("deep nesting")
            << QString(200, u'(') + u'1' + QString(200, u')') << u"annidata"_s;
        QTest::newRow("deep not") << QString(u"not "_s).repeated(100) + u"true"_s << u"annidata"_s;
        // This chain is flat and 3001 characters long, so it meets neither the nesting limit nor
        // the length limit but one on complexity.
        QTest::newRow("long chain") << QString(u"1+"_s).repeated(1500) + u'1' << u"complessa"_s;
        QTest::newRow("too long") << QString(5000, u'1') << u"troppo lunga"_s;
    }

    void refuses()
    {
        QFETCH(QString, source);
        QFETCH(QString, cause);
        try {
            Expression::compile(source, m_resolver);
            // Reached only if compile returns without throwing.
            QFAIL("the expression was accepted");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::InvalidValue);
            QVERIFY2(e.text().contains(cause), qPrintable(e.text()));
            QVERIFY(e.text().startsWith(u"   Espressione non valida"_s));
        }
    }

    void runtimeFaultsThrow()
    {
        // Compiled outside the macro: the source itself is valid, and only the evaluation may
        // throw.
        const Expression e = Expression::compile(u"Anagrafica.ID_Anagrafica / 0"_s, m_resolver);
        QVERIFY_THROWS_EXCEPTION(core::Error, e.evaluate(m_ctx));
    }

    void fieldsAndPageCountAreReported()
    {
        const TextTemplate t =
            TextTemplate::compile(u"[Anagrafica.Citta] pag. [PAGINA] di [Pagine]"_s, m_resolver);
        QVERIFY(t.usesPageCount());
        QVERIFY(!t.isConstant());
        // Page counters are not reported as fields, so only Citta is listed.
        QCOMPARE(t.fields().size(), std::size_t(1));
        QCOMPARE(t.fields()[0].source, &m_cards);
        QCOMPARE(t.fields()[0].field, u"Citta"_s);
        QVERIFY(!TextTemplate::compile(u"[PAGINA]"_s, m_resolver).usesPageCount());
    }

    void groupSnapshotReplacesCurrentRecord()
    {
        const Expression e = Expression::compile(u"Anagrafica.Citta"_s, m_resolver);
        const QHash<QString, QVariant> snapshot{{u"Citta"_s, u"Verona"_s}};
        // A copy, so the shared context keeps reading the current record in later tests. The
        // snapshot is passed by address and must outlive the evaluation.
        EvalContext ctx = m_ctx;
        ctx.snapshotSource = &m_cards;
        ctx.snapshot = &snapshot;
        QCOMPARE(e.evaluate(ctx).toString(), u"Verona"_s);
    }

    void templates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Elenco clienti"_s << u"Elenco clienti"_s;
        QTest::newRow("page of pages") << u"Pagina [PAGINA] di [PAGINE]"_s << u"Pagina 3 di 7"_s;
        QTest::newRow("field refs")
            << u"[Anagrafica.Cognome_Nome] ([Anagrafica.Citta])"_s << u"Rossi Mario (Brescia)"_s;
        // The closing bracket is found by following nested brackets and quoted text; stopping at
        // the first one would cut the expression after Anagrafica.Stampa.
        QTest::newRow("nested brackets")
            << u"[IIF([Anagrafica.Stampa], 'Sì [x]', 'No')]!"_s << u"Sì [x]!"_s;
        QTest::newRow("empty brackets") << u"a[]b"_s << u"ab"_s;
        QTest::newRow("multi-line") << u"riga 1\n[Anagrafica.Citta]"_s << u"riga 1\nBrescia"_s;
    }

    void templates()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TextTemplate::compile(text, m_resolver).evaluate(m_ctx), expected);
    }

    void templateRefusesOpenBracket()
    {
        // Both faults surface on compiling, before any record is read.
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 TextTemplate::compile(u"Pagina [PAGINA"_s, m_resolver));
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 TextTemplate::compile(u"[Anagrafica.Nulla]"_s, m_resolver));
    }

    // The truth of a value, as print conditions and the logical operators read it.
    void truth_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("null") << QVariant() << false;
        QTest::newRow("null text") << QVariant(QString()) << false;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("zero") << QVariant(0) << false;
        QTest::newRow("zero double") << QVariant(0.0) << false;
        QTest::newRow("fraction") << QVariant(0.25) << true;
        QTest::newRow("negative") << QVariant(-1) << true;
        QTest::newRow("valid date") << QVariant(QDate(2025, 3, 3)) << true;
        QTest::newRow("invalid date") << QVariant(QDate()) << false;
        QTest::newRow("blank text") << QVariant(u"   "_s) << false;
        QTest::newRow("text zero") << QVariant(u"0"_s) << false;
        QTest::newRow("text false in English") << QVariant(u" FALSE "_s) << false;
        QTest::newRow("text false in Italian") << QVariant(u"Falso"_s) << false;
        // Texts are not converted to numbers here: "0" is false, but "0,0" is true like other
        // text.
        QTest::newRow("text zero with decimals") << QVariant(u"0,0"_s) << true;
        QTest::newRow("other text") << QVariant(u"no"_s) << true;
    }

    void truth()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        QCOMPARE(valueToBool(value), expected);
    }

    // What an aggregate gives over a run of values; each counts unless its text is blank, as
    // the report feeds them.
    void aggregates_data()
    {
        QTest::addColumn<AggregateKind>("kind");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("expected");
        // Only "a" and the number 0 count, since 0 has the text "0" and the other three are blank.
        QTest::newRow("count skips blanks")
            << AggregateKind::Count << QVariantList{u"a"_s, u""_s, u"  "_s, QVariant(), 0}
            << u"2"_s;
        // 1 + 2.5 + 1234.5 = 1238; "x" is no number and adds nothing.
        QTest::newRow("sum reads texts either way")
            << AggregateKind::Sum << QVariantList{1, u"2.5"_s, u"1.234,50"_s, u"x"_s} << u"1238"_s;
        // The dot is taken as a decimal point, so the sum is 1 + 1.234 and not 1 + 1234.
        QTest::newRow("sum reads the C notation first")
            << AggregateKind::Sum << QVariantList{1, u"1.234"_s} << u"2,234"_s;
        QTest::newRow("sum of nothing") << AggregateKind::Sum << QVariantList{} << u"0"_s;
        // The divisor is the count of numbers: (2 + 4) / 2 = 3.
        QTest::newRow("average over numbers only")
            << AggregateKind::Average << QVariantList{2, u"x"_s, u"4"_s, u""_s} << u"3"_s;
        QTest::newRow("average of no number")
            << AggregateKind::Average << QVariantList{u"x"_s} << QString();
        QTest::newRow("minimum of numeric texts by number")
            << AggregateKind::Minimum << QVariantList{u"10"_s, u"9"_s, u"100"_s} << u"9"_s;
        QTest::newRow("maximum of numeric texts by number")
            << AggregateKind::Maximum << QVariantList{u"10"_s, u"9"_s, u"100"_s} << u"100"_s;
        QTest::newRow("minimum of texts by text")
            << AggregateKind::Minimum << QVariantList{u"Verdi"_s, u"Bianchi"_s, u"Rossi"_s}
            << u"Bianchi"_s;
        // Ordered by their text, 31/12/2024 would come out as the greatest.
        QTest::newRow("maximum of dates by date")
            << AggregateKind::Maximum
            << QVariantList{QDate(2024, 12, 31), QDate(2025, 1, 2), QDate(2023, 6, 1)}
            << u"02/01/2025"_s;
        QTest::newRow("minimum ignores blanks")
            << AggregateKind::Minimum << QVariantList{u""_s, u"5"_s, QVariant()} << u"5"_s;
    }

    void aggregates()
    {
        QFETCH(AggregateKind, kind);
        QFETCH(QVariantList, values);
        QFETCH(QString, expected);
        // A new accumulator for each row, so nothing carries over from the row before.
        Accumulator acc;
        for (const QVariant &v : values)
            acc.add(kind, v, !valueToText(v).trimmed().isEmpty());
        QCOMPARE(valueToText(acc.result(kind)), expected);
    }

    // A table is found by its full name or by its bare name. Another window, an empty table name
    // or a third part finds nothing, and names() gives the full names as registered.
    void registryMatchesNamesWithoutCase()
    {
        QCOMPARE(m_registry.find(u"frm_main.Anagrafica"_s), &m_cards);
        QCOMPARE(m_registry.find(u"FRM_MAIN.ANAGRAFICA"_s), &m_cards);
        QCOMPARE(m_registry.find(u"zona"_s), &m_zones);
        QCOMPARE(m_registry.find(u"frm_stampa.Anagrafica"_s), nullptr);
        QCOMPARE(m_registry.find(u"frm_main."_s), nullptr);
        QCOMPARE(m_registry.find(u"a.b.c"_s), nullptr);
        QCOMPARE(m_registry.names(), QStringList({u"frm_main.Anagrafica"_s, u"frm_main.Zona"_s}));
    }
};

// Runs without a GUI application, as nothing here draws.
QTEST_GUILESS_MAIN(TestExpression)
#include "tst_expression.moc"
