// quirella-archivio importa-schede and appuntamenti: CSV files saved by a real LibreOffice Calc
// (UTF-8 with commas, with semicolons, Windows-1252), vCards, a kill in the middle of an import.

#include "tests/support/testarchive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Debian's own interpreter carries the icalendar package the tests install.
QString python()
{
    // When that interpreter is absent, the bare name leaves the lookup to PATH.
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
}

// What one finished run of the tool leaves behind. Both streams are decoded as UTF-8, so the tests
// can compare them with accented text.
struct Run
{
    int code;
    QString out;
    QString err;
};

// Runs the tool to its end and blocks meanwhile, for at most two minutes. A test that has to act
// on the process while it works, as the kill test does, starts its own QProcess instead.
Run tool(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG and the other LC_ variables, so the locale of whoever runs the tests
    // does not decide how the child encodes its output.
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), args);
    // With its standard input closed, a child that reads from it gets end of file at once instead
    // of waiting for someone to type.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The fallback path is returned without looking at the disk; initTestCase() tests that it exists
// before any test relies on it.
QString soffice()
{
    const QString onPath = QStandardPaths::findExecutable(u"soffice"_s);
    return onPath.isEmpty() ? u"/usr/lib/libreoffice/program/soffice"_s : onPath;
}

QString xml(const QString &text)
{
    // Escapes the characters that XML reserves, so a cell's text cannot be taken for markup.
    return text.toHtmlEscaped();
}

// A spreadsheet as a user types one: a header, names with accents, postcodes with a leading
// zero as text, dates as dates, a note of two lines.
QByteArray spreadsheet(int rows)
{
    // Builds the rows first; the document's fixed head and tail are put around them at the end,
    // and the whole is one flat XML file rather than a zip package.
    QString body;
    // Cells made here are typed as strings, which keeps "00107" as five characters; as a number it
    // would lose its zeros.
    const auto cell = [&](const QString &v) {
        body += u"<table:table-cell office:value-type=\"string\"><text:p>%1</text:p>"
                u"</table:table-cell>"_s.arg(xml(v));
    };
    body += u"<table:table-row>"_s;
    for (const char16_t *h :
         {u"Ragione sociale", u"Indirizzo", u"CAP", u"Città", u"Provincia", u"Telefono",
          u"Cellulare", u"E-mail", u"Zona", u"Prossimo appuntamento", u"Note"})
        cell(QString::fromUtf16(h));
    body += u"</table:table-row>"_s;
    // Counting starts at 1, so the number in a card's name is also its i. Row 7 becomes "Caffè
    // Città n. 7", CAP 00107, Forlì, FC, Centro, and the import test looks up exactly that row.
    for (int i = 1; i <= rows; ++i) {
        body += u"<table:table-row>"_s;
        cell(u"Caffè Città n. %1"_s.arg(i));
        cell(u"Via Garibaldi, %1"_s.arg(i));
        // The sum stays between 100 and 189, so the postcode has five digits for any number of
        // rows.
        cell(u"00%1"_s.arg(100 + i % 90));
        cell(i % 2 ? u"Forlì"_s : u"Roma"_s);
        cell(i % 2 ? u"FC"_s : u"RM"_s);
        cell(u"06 %1"_s.arg(1000000 + i));
        cell(u"333 %1"_s.arg(2000000 + i));
        cell(u"caffe%1@esempio.it"_s.arg(i));
        // Each third row is Nord and the rest Centro. Row 1 is Centro, so that zone is the first
        // one met when reading from the top.
        cell(i % 3 ? u"Centro"_s : u"Nord"_s);
        // Row 7 falls on 8 January 2027, seven days after the first of the year.
        const QDate d = QDate(2027, 1, 1).addDays(i);
        // A true date cell: the ISO attribute is its value, and style ce1, through N1, displays it
        // as day/month/year.
        body += u"<table:table-cell table:style-name=\"ce1\" office:value-type=\"date\" "
                u"office:date-value=\"%1\"><text:p>%2</text:p></table:table-cell>"_s.arg(
                    d.toString(Qt::ISODate), d.toString(u"dd/MM/yyyy"));
        // Two paragraphs in one cell make a line break inside the value. With the comma, the
        // double quotes and the euro sign, this field exercises the quoting of the CSV and both
        // character sets.
        body += u"<table:table-cell office:value-type=\"string\"><text:p>Prima riga, € %1</text:p>"
                u"<text:p>seconda \"riga\"</text:p></table:table-cell>"_s.arg(i);
        body += u"</table:table-row>"_s;
    }
    return (uR"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="N1"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/></number:date-style>
<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Clienti">)"_s
            + body + u"</table:table></office:spreadsheet></office:body></office:document>\n"_s)
        .toUtf8();
}

} // namespace

// The tests share only m_dir, which holds the sheets, the CSV files and the LibreOffice profile.
// Each one builds its own TestFolder, so the archives are independent and the order of the tests
// does not matter.
class TestCardsInTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The sheet saved by Calc as CSV with the filter's options, as its "Salva con nome" does.
    QString saveFromCalc(const QString &name, const QString &options)
    {
        // The sheet is named after the data row and written once; a later call with the same name
        // would convert the file already there.
        const QString sheet = m_dir.filePath(name + u".fods"_s);
        QFile f(sheet);
        if (!f.exists()) {
            if (!f.open(QIODevice::WriteOnly))
                return {};
            f.write(spreadsheet(30));
            f.close();
        }
        // Each name gets its own output directory, into which Calc writes the converted file.
        const QString out = m_dir.filePath(name);
        QDir().mkpath(out);
        QProcess p;
        // A profile of its own keeps the user's settings out of the result and stops the command
        // from being handed to a LibreOffice that is already open. The option takes a URL, hence
        // fromLocalFile().
        p.start(soffice(),
                {u"-env:UserInstallation="_s
                     + QUrl::fromLocalFile(m_dir.filePath(u"profilo"_s)).toString(),
                 u"--headless"_s, u"--norestore"_s, u"--convert-to"_s,
                 u"csv:Text - txt - csv (StarCalc):"_s + options, u"--outdir"_s, out, sheet});
        // An empty string tells the caller that the conversion failed or took more than three
        // minutes.
        if (!p.waitForFinished(180000) || p.exitCode() != 0)
            return {};
        // Calc keeps the sheet's base name and changes the extension, so "CSVUTF-8.fods" becomes
        // "CSVUTF-8.csv".
        return out + u'/' + name + u".csv"_s;
    }

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase() skips the whole class, including the tests that do not
        // use Calc.
        if (!QFile::exists(soffice()))
            QSKIP("LibreOffice is not installed");
    }

    void csvSavedByCalcIsImported_data()
    {
        // The options go to Calc; the encoding and separator are what the tool is expected to
        // detect by itself, since it is given no hint on its command line.
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("separator");
        // Separator, quote, character set (76 UTF-8, 1 Windows-1252), first line.
        QTest::newRow("CSV UTF-8") << u"44,34,76,1"_s << u"UTF-8"_s << u","_s;
        // The first two options are character codes: 59 is the semicolon, 44 the comma and 34 the
        // double quote.
        QTest::newRow("CSV separatore punto e virgola") << u"59,34,76,1"_s << u"UTF-8"_s << u";"_s;
        QTest::newRow("Windows-1252")
            << u"59,34,1,1"_s << u"Windows-1252 (Europa occidentale)"_s << u";"_s;
    }
    void csvSavedByCalcIsImported()
    {
        QFETCH(QString, options);
        QFETCH(QString, encoding);
        QFETCH(QString, separator);
        // The row's tag serves as file name once its spaces are removed: "CSV UTF-8" gives
        // "CSVUTF-8".
        const QString csv =
            saveFromCalc(QString::fromLatin1(QTest::currentDataTag()).remove(u' '), options);
        QVERIFY(!csv.isEmpty());
        QFile source(csv);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The bytes are kept from before the first import, for the comparison further down.
        const QByteArray before = source.readAll();
        TestFolder folder(0);
        const Run r = tool({u"importa-schede"_s, folder.path(), csv});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // What was detected is reported on standard error, while the counts go to standard output;
        // the two must not be mixed.
        QVERIFY2(r.err.contains(u"Codifica: "_s + encoding + u"; separatore: "_s + separator),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(u"Schede aggiunte: 30\n"_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u"Righe rifiutate: 0\n"_s));
        // Row 7 traced to its card: CAP, city and province are joined into "00107 Forlì (FC)", the
        // date gains a midnight time, and the note keeps its comma, quotes and line break.
        QCOMPARE(folder.scalar(u"SELECT Cognome_Nome || '|' || Citta || '|' || Telefono || '|' "
                               u"|| Email || '|' || Prossimo_appuntamento || '|' || Note FROM "
                               u"Anagrafica WHERE Cognome_Nome = 'Caffè Città n. 7'"_s),
                 u"Caffè Città n. 7|00107 Forlì (FC)|06 1000007|caffe7@esempio.it|2027-01-08 "
                 u"00:00:00|Prima riga, € 7\nseconda \"riga\""_s);
        // Thirty rows name two zones, and each zone is created once, in the order the rows first
        // mention it.
        QCOMPARE(folder.scalar(u"SELECT group_concat(Zona, ',') FROM Zona"_s), u"Centro,Nord"_s);
        // The source is never changed.
        source.seek(0);
        QCOMPARE(source.readAll(), before);

        // Again: every card is a duplicate, skipped unless told.
        const Run again = tool({u"importa-schede"_s, folder.path(), csv});
        QVERIFY(again.out.contains(u"Schede aggiunte: 0\n"_s));
        QVERIFY(again.out.contains(u"Righe saltate: 30\n"_s));
        // The same file a third time, now with duplicates to be added: 30 cards from the first
        // run, none from the second and 30 from this one make 60.
        const Run added = tool({u"importa-schede"_s, folder.path(), csv, u"--doppioni"_s,
                                u"aggiungi"_s, u"--senza-categorie"_s});
        QVERIFY(added.out.contains(u"Schede aggiunte: 30\n"_s));
        QCOMPARE(folder.scalar(u"SELECT COUNT(*) FROM Anagrafica"_s), u"60"_s);
    }

    // vCards, a password read from standard input, fills of the cards already there.
    void vcardsFillTheCardsAlreadyThere()
    {
        TestFolder folder(0);
        // The card has a phone but no e-mail, so completing it has an empty field to fill.
        folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome, Telefono) VALUES ('Bianchi Ada', "
                   u"'051 123456')"_s);
        // The first card carries only the structured N, which must be put together as "Bianchi
        // Ada" to match the card in the archive. The second has only FN, so both ways of giving a
        // name are covered.
        const QByteArray cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bianchi;Ada;;;\r\n"
                                 "EMAIL:ada@bianchi.it\r\nEND:VCARD\r\n"
                                 "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Neri Luca\r\n"
                                 "TEL;TYPE=cell:+39 347 1234567\r\nEND:VCARD\r\n";
        folder.write(u"rubrica.vcf"_s, cards);
        // "completa" concerns the cards that match: Bianchi is filled in, while Neri, who matches
        // nobody, is still added. Hence one of each below.
        const Run r = tool({u"importa-schede"_s, folder.path(), folder.file(u"rubrica.vcf"_s),
                            u"--doppioni"_s, u"completa"_s});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(u"Schede aggiunte: 1\n"_s));
        QVERIFY(r.out.contains(u"Schede esistenti completate: 1\n"_s));
        QCOMPARE(folder.scalar(u"SELECT Email FROM Anagrafica WHERE Cognome_Nome = "
                               u"'Bianchi Ada'"_s),
                 u"ada@bianchi.it"_s);
        QCOMPARE(folder.read(u"rubrica.vcf"_s), cards);

        // A value that --doppioni does not know ends the run with exit code 2.
        const Run bad = tool({u"importa-schede"_s, folder.path(), folder.file(u"rubrica.vcf"_s),
                              u"--doppioni"_s, u"forse"_s});
        QCOMPARE(bad.code, 2);
    }

    // Killed while it writes: the archive holds what it held, and reads whole.
    void aKillInTheMiddleLeavesTheArchiveAsItWas()
    {
        TestFolder folder(5);
        // Forty thousand rows keep the import busy long enough to be caught in the act.
        QByteArray csv = "Cognome e nome;Telefono;Note\n";
        for (int i = 0; i < 40000; ++i)
            csv += "Cliente " + QByteArray::number(i) + ";06 " + QByteArray::number(100000 + i)
                   + ";una nota di qualche parola per la scheda numero " + QByteArray::number(i)
                   + "\n";
        folder.write(u"tanti.csv"_s, csv);
        QProcess p;
        p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"),
                {u"importa-schede"_s, folder.path(), folder.file(u"tanti.csv"_s)});
        QVERIFY(p.waitForStarted());
        // The engine's journal shows the transaction under way.
        const QString journal = folder.archive() + u"-journal"_s;
        // The wait also ends when the process does, so an import that finishes or fails early does
        // not use up the full minute.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(journal) || p.state() == QProcess::NotRunning,
                                 60000);
        // Well into the writing, and while the transaction is still open.
        QTest::qWait(500);
        // The journal is looked for again because half a second has passed and the transaction
        // seen before may have ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(journal) || p.state() == QProcess::NotRunning,
                                 60000);
        // Both waits accept a process that has ended, so this is the check that tells a real
        // interruption from an import that was too quick.
        QVERIFY2(p.state() == QProcess::Running, "the import ended before it could be killed");
        ::kill(pid_t(p.processId()), SIGKILL);
        // The process must be gone before the archive is read, or its locks could still be in the
        // way.
        QVERIFY(p.waitForFinished(30000));
        // SQLite finds the journal left behind and rolls the half-written pages back, so the five
        // starting cards are what is counted.
        QCOMPARE(folder.scalar(u"SELECT COUNT(*) FROM Anagrafica"_s), u"5"_s);
        const Run check = tool({u"controlla"_s, folder.path()});
        QVERIFY2(check.code == 0, qPrintable(check.err));
        QVERIFY(check.out.contains(u"Schede: 5\n"_s));
    }

    void appuntamentiWritesACalendarThatIcalendarReads()
    {
        TestFolder folder(40);
        const QString ics = folder.file(u"app.ics"_s);
        const Run r = tool({u"appuntamenti"_s, folder.path(), ics});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The number is asked of the archive rather than written here, so the test holds whatever
        // dates the sample cards have.
        const int expected = folder
                                 .scalar(u"SELECT COUNT(*) FROM Anagrafica WHERE "
                                         u"Prossimo_appuntamento IS NOT NULL"_s)
                                 .toInt();
        // Without this, an archive with no appointments and an empty calendar would agree and
        // prove nothing.
        QVERIFY(expected > 0);
        QCOMPARE(r.out, u"Appuntamenti: %1\n"_s.arg(expected));
        QProcess p;
        // An independent parser reads the calendar and prints its events as JSON, so the file is
        // not judged by the code that wrote it.
        p.start(python(), {QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/cardsin/readics.py"), ics});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonArray events =
            QJsonDocument::fromJson(p.readAllStandardOutput()).object()[u"events"].toArray();
        QCOMPARE(events.size(), expected);
        // A set drops repeats: its size equals the number of events only if no two share a uid.
        QSet<QString> uids;
        for (const QJsonValue &e : events) {
            uids.insert(e.toObject()[u"uid"].toString());
            QVERIFY(e.toObject()[u"allday"].toBool());
        }
        QCOMPARE(uids.size(), expected);
    }
};

// No window is opened, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestCardsInTool)
#include "tst_cardsintool.moc"
