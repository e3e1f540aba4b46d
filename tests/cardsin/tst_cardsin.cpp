// Cards brought in from CSV and vCard files: detection, column matching, vCards, hostile input,
// duplicates, and the all-or-nothing write into a real archive.

#include "archive/archive.h"
#include "cardsin/appointments.h"
#include "cardsin/cardfile.h"
#include "cardsin/cardimport.h"
#include "cardsin/vcardreader.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "tests/support/testarchive.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
namespace card = archive::card;
using cardsin::Target;

// Runs card text through the import and then the archive's cards through the calendar file. Bytes
// written by Source are opened as a CardFile, whose records become drafts; CardImport turns drafts
// into a plan, the test sets a choice for its duplicates, and write puts the plan into the
// database, where SQL queries read the result back. The last three tests follow AppointmentsFile,
// which listens to the cards table and writes from the event loop, so they wait with QTRY_VERIFY
// or for idle() before reading the file. The metatype declarations let the two enums serve as
// columns of test data.
Q_DECLARE_METATYPE(cardsin::Encoding)
Q_DECLARE_METATYPE(cardsin::Target)

namespace {

// Debian's own interpreter carries the icalendar package the tests install.
QString python()
{
    // Elsewhere the python3 found on the PATH is used, and it must have the module too.
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
}

// The Italian message of what throws, in the system's form, or a failure.
template<typename F> QString errorOf(F &&f)
{
    // Only core::Error is turned into text; another exception goes on to the caller. An empty
    // result stands for nothing thrown, so callers test for emptiness.
    try {
        f();
    } catch (const core::Error &e) {
        return e.text();
    }
    return {};
}

// A card file written into a temporary folder.
struct Source
{
    // The folder must be declared before the path, because members are initialised in this order
    // and the path is made from the folder. The folder is deleted with the Source, so the Source
    // has to outlive whatever reads the file.
    QTemporaryDir dir;
    QString path;
    explicit Source(const QByteArray &bytes, const QString &name = u"schede.csv"_s)
        : path(dir.filePath(name))
    {
        // The file is closed at the end of the constructor, so the bytes are on disk before a test
        // opens the path.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
};

// An archive with a few cards of our own.
struct Archive
{
    // Declared before the archive, the folder is destroyed after it, so the files are not removed
    // under a living archive object. The constructor's own initialiser replaces the one given
    // here.
    TestFolder folder{0};
    archive::Archive a;
    explicit Archive(const QString &password = {}) : folder(0, password)
    {
        // The path and the password have to be set before the connection is made, and the tables
        // can open only once it stands.
        a.database().setDatabase(folder.archive());
        a.database().setDatabasePassword(password);
        a.database().connectArchive();
        a.openTables();
    }
    void addCard(const QString &name, const QString &phone = {}, const QString &email = {},
                 const QString &citta = {})
    {
        db::Table &t = a.cards();
        t.append();
        t.setValue(card::Cognome_Nome, name);
        t.setValue(card::Telefono, phone);
        t.setValue(card::Email, email);
        t.setValue(card::Citta, citta);
        t.post();
    }
    qint64 count(const QString &table = u"Anagrafica"_s, const QString &password = {}) const
    {
        // The table name goes into the SQL as it is, so pass only fixed names. For a protected
        // archive the password must be given again, because the query does not take it from the
        // archive object.
        return folder.scalar(u"SELECT COUNT(*) FROM "_s + table, password).toLongLong();
    }
};

// Makes a draft as the readers would, with absent fields left out of the values instead of stored
// empty. finishDraft runs last because it works on the values set so far; what a test adds to the
// returned draft, such as a town or a category, has not passed through it.
cardsin::CardDraft draft(const QString &name, const QString &phone = {}, const QString &email = {})
{
    cardsin::CardDraft d;
    d.line = 2;
    d.values[card::Cognome_Nome] = name;
    if (!phone.isEmpty())
        d.values[card::Telefono] = phone;
    if (!email.isEmpty())
        d.values[card::Email] = email;
    cardsin::finishDraft(d);
    return d;
}

// One card with a firm beside a person, two landlines, an escaped comma in the street, a folded
// photo and a quoted-printable note. In the note a = at the line's end joins the next line to it,
// while =0D=0A is a real line break in the text.
const QByteArray vcard30 =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Rossi;Mario;;Dott.;\r\n"
    "FN:Dott. Mario Rossi\r\n"
    "ORG:Ferramenta Rossi s.r.l.\r\n"
    "TEL;TYPE=WORK,VOICE:+39 081 1234567\r\n"
    "TEL;TYPE=CELL:333 7654321\r\n"
    "TEL;TYPE=HOME:081 7777777\r\n"
    "TEL;TYPE=FAX:081 1234568\r\n"
    "ADR;TYPE=WORK:;;Via Toledo\\, 12;Napoli;NA;80134;Italia\r\n"
    "EMAIL;TYPE=INTERNET:mario@ferramentarossi.it\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Cliente dal 2019 =E2=82=AC 1.000 di =\r\n"
    "acquisti=0D=0Aseconda riga: caff=C3=A8\r\n"
    "CATEGORIES:Cliente,Campania,VIP\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/"
    "2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkS\r\n"
    " Ew8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/\r\n"
    "END:VCARD\r\n";

// RFC 6350's example, with a town and a note in UTF-8 folded in the middle of a character.
QByteArray vcard40()
{
    QByteArray note = "Note: «Più città, più caffè» ";
    note += QByteArray("ancora ").repeated(8);
    note = "NOTE:" + note;
    QByteArray folded;
    // Each piece after the first starts with one blank that marks a continuation. Unfolding must
    // remove only that one, or blanks belonging to the note would be lost with it.
    for (qsizetype i = 0; i < note.size(); i += 40) {
        // Cut after 40 octets wherever that falls, even inside a UTF-8 sequence.
        folded += (i ? " " : "") + note.mid(i, 40) + "\r\n";
    }
    return "BEGIN:VCARD\r\n"
           "VERSION:4.0\r\n"
           "FN:Simon Perreault\r\n"
           "N:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
           "GENDER:M\r\n"
           "LANG;PID=1.1;PREF=1:fr\r\n"
           "ORG;TYPE=work:Viagenie\r\n"
           "ADR;TYPE=work:;Suite D2-630;2875 Laurier;\r\n"
           " Quebec;QC;G1V 2M2;Canada\r\n"
           "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
           "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
           "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\n"
           "CATEGORIES:Fornitore\r\n"
           + folded + "END:VCARD\r\n";
}

} // namespace

// QTest runs the private slots in the order they are declared, and a slot ending in _data supplies
// the rows for the slot of the same name. Tests that need files make their own temporary folder,
// so none relies on what an earlier one left.
class TestCardsIn : public QObject
{
    Q_OBJECT

private slots:
    void encodingSeparatorAndHeaderDetected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<cardsin::Encoding>("encoding");
        QTest::addColumn<bool>("bom");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("secondCell");
        using E = cardsin::Encoding;
        QTest::newRow("UTF-8 with BOM, semicolons")
            << QByteArray("\xEF\xBB\xBF\"Cognome e nome\";\"Città\"\r\n\"Rossi\";\"Forlì\"\r\n")
            << E::Utf8 << true << u";"_s << true << u"Forlì"_s;
        // The comma between the quotes must neither split the cell nor count as a separator, and
        // the long dash gives the file a multi-byte sequence to be recognised as UTF-8.
        QTest::newRow("UTF-8 without BOM, commas, a comma inside quotes")
            << QByteArray("Nome,Indirizzo\nRossi,\"Via Roma, 1 – int. 2\"\n") << E::Utf8 << false
            << u","_s << true << u"Via Roma, 1 – int. 2"_s;
        // E0 followed by a tab is not valid UTF-8, and 80 is the euro sign in Windows-1252 but a
        // control character in Latin-1, so a wrong choice of encoding shows in the cell.
        QTest::newRow("Windows-1252, tabs, no header")
            << QByteArray("Bianchi\tCitt\xE0\t051 123456\nVerdi\tPer\xF9 \x80 5\t051 654321\n")
            << E::Windows1252 << false << u"\t"_s << false << u"Perù € 5"_s;
        // The length is given because the text is full of NUL bytes, at the first of which a
        // search for its end would stop. The digits stand in separate literals because \0 followed
        // by a digit would be read as a longer octal escape. The cell must keep its leading zero.
        QTest::newRow("UTF-16 LE with BOM")
            << QByteArray("\xFF\xFE"
                          "N\0o\0m\0e\0;\0C\0a\0p\0\n\0R\0o\0s\0s\0i\0;\0"
                          "0\0"
                          "1\0"
                          "0\0"
                          "0\0"
                          "0\0\n\0",
                          42)
            << E::Utf16LE << true << u";"_s << true << u"01000"_s;
    }
    void encodingSeparatorAndHeaderDetected()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(cardsin::Encoding, encoding);
        QFETCH(bool, bom);
        QFETCH(QString, separator);
        QFETCH(bool, header);
        QFETCH(QString, secondCell);
        Source s(bytes);
        const cardsin::CardFile f = cardsin::CardFile::open(s.path);
        QVERIFY(!f.isVCard());
        QCOMPARE(f.detectedEncoding().encoding, encoding);
        QCOMPARE(f.detectedEncoding().byteOrderMark, bom);
        QCOMPARE(QString(f.settings().separator), separator);
        QCOMPARE(f.settings().header, header);
        const QList<cardsin::CsvRecord> records = f.records();
        // A header line counts as a record here, so these files of two lines give two records with
        // or without one, and the data is in the second.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].cells.value(1), secondCell);
        QCOMPARE(records[1].line, 2);
    }

    // Quoted line breaks and quotes, CRLF, blank lines and a separator-only line.
    void csvRecordsKeepQuotedLineBreaksAndLines()
    {
        const QString text =
            u"a;\"prima\r\nseconda\";\"detto \"\"Gino\"\"\"\r\n\r\n;;\r\nb;c;d\r\n"_s;
        // The blank line and the line of bare separators yield no record, so five lines of text
        // give two records.
        const QList<cardsin::CsvRecord> r = cardsin::parseCsv(text, {u';', u'"', false});
        QCOMPARE(r.size(), 2);
        // The CRLF inside the quotes comes out as a single line feed, and a doubled quote as one
        // quote.
        QCOMPARE(r[0].cells, (QStringList{u"a"_s, u"prima\nseconda"_s, u"detto \"Gino\""_s}));
        QCOMPARE(r[1].line, 5);
        QCOMPARE(r[1].cells, (QStringList{u"b"_s, u"c"_s, u"d"_s}));
    }

    // The message column holds a part of the expected text; left empty, it says that the file must
    // be read without an error.
    void hostileFilesAreRefusedWithTheirLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Three octal digits make the NUL, so the 1 after them stays a character of its own. The
        // length of 20 keeps the bytes that follow the NUL.
        QTest::newRow("NUL byte") << QByteArray("Nome;Tel\nRossi;05\0001\n", 20)
                                  << u"carattere nullo alla riga 2"_s;
        // The line named is the one where the quotes open, although the lack of a closing one
        // shows only at the end of the file.
        QTest::newRow("unbalanced quotes")
            << QByteArray("Nome;Note\nRossi;ok\nBianchi;\"aperta\nVerdi;x\n")
            << u"Le virgolette aperte alla riga 3"_s;
        // 50 << 20 is 52,428,800 characters, more than fifty times the limit that the message
        // names.
        QTest::newRow("a 50 MB line") << "Nome;Note\nRossi;" + QByteArray(50 << 20, 'x') + "\n"
                                      << u"La riga 2 del file è lunga più di un milione"_s;
        QTest::newRow("vCard without END")
            << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:Uno\nEND:VCARD\nBEGIN:VCARD\nFN:Due\n")
            << u"La scheda che comincia alla riga 5 del file non finisce"_s;
        QTest::newRow("vCard inside a vCard")
            << QByteArray("BEGIN:VCARD\nFN:Uno\nBEGIN:VCARD\nFN:Due\nEND:VCARD\n")
            << u"Alla riga 3 del file comincia una scheda prima che finisca quella della riga 1"_s;
        QTest::newRow("vCard file without cards")
            << QByteArray("BEGIN:VCALENDAR\nEND:VCALENDAR\n") << QString();
        QTest::newRow("empty file") << QByteArray() << u"è vuoto"_s;
    }
    void hostileFilesAreRefusedWithTheirLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // The file name follows the content, so the calendar row gets a .csv name and goes the way
        // of a table.
        Source s(bytes, bytes.startsWith("BEGIN:VCARD") ? u"c.vcf"_s : u"c.csv"_s);
        // Opening and making the drafts share one guard, since a file may be refused at either
        // step and the test does not care which.
        const QString text = errorOf([&] {
            const cardsin::CardFile f = cardsin::CardFile::open(s.path);
            f.drafts(f.proposedTargets());
        });
        if (message.isEmpty()) {
            // Not a vCard, read as CSV: it names no card field, so nothing is a card.
            QVERIFY(text.isEmpty());
            return;
        }
        QVERIFY2(text.contains(message), qPrintable(text));
        // Messages carry three blanks at both ends, and errorOf hands them on untrimmed.
        QVERIFY(text.startsWith(u"   "_s) && text.endsWith(u"   "_s));
    }

    // Matching has to see past capitals, dots, a number at the end and an added word, as in
    // Telefono 2 or Cellulare personale.
    void headerWordsProposeFields_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<Target>("target");
        QTest::newRow("Nome") << u"Nome"_s << Target::Nome;
        QTest::newRow("Ragione sociale") << u"RAGIONE SOCIALE"_s << Target::RagioneSociale;
        QTest::newRow("Cognome e nome") << u"Cognome e nome"_s << Target::Cliente;
        QTest::newRow("Telefono 2") << u"Telefono 2"_s << Target::Telefono;
        QTest::newRow("Cellulare") << u"Cellulare personale"_s << Target::Cellulare;
        QTest::newRow("E-mail") << u"E-mail"_s << Target::Email;
        QTest::newRow("Indirizzo") << u"Indirizzo"_s << Target::Indirizzo;
        QTest::newRow("C.A.P.") << u"C.A.P."_s << Target::Cap;
        QTest::newRow("Città") << u"Città"_s << Target::Citta;
        QTest::newRow("Prov.") << u"Prov."_s << Target::Provincia;
        QTest::newRow("our own export's Prossimo") << u"Prossimo"_s << Target::ProssimoAppuntamento;
        QTest::newRow("Possibilità") << u"Possibilità"_s << Target::PossibilitaFuture;
        // A title that names no known field gives None, which leaves its column out of the card.
        QTest::newRow("unknown") << u"Codice fiscale"_s << Target::None;
    }
    void headerWordsProposeFields()
    {
        QFETCH(QString, title);
        QFETCH(Target, target);
        QCOMPARE(cardsin::targetForHeader(title), target);
    }

    void headerlessColumnsAreProposedFromWhatTheyHold()
    {
        const QList<cardsin::CsvRecord> sample = {
            {{u"Rossi Mario"_s, u"Via Roma 1"_s, u"40100"_s, u"BO"_s, u"051 123456"_s,
              u"333 1234567"_s, u"m@rossi.it"_s},
             1},
            {{u"Bianchi Ada"_s, u"Piazza Grande 2"_s, u"41100"_s, u"MO"_s, u"059 654321"_s,
              u"+39 347 7654321"_s, u"ada@bianchi.it"_s},
             2}};
        // With no titles, only the cells speak. The two number columns differ in their beginnings:
        // 051 and 059 mean a landline, 333 and +39 347 a mobile, so the country code must not hide
        // the leading 3.
        QCOMPARE(cardsin::proposeTargets({}, sample),
                 (QList<Target>{Target::Cliente, Target::Indirizzo, Target::Cap, Target::Provincia,
                                Target::Telefono, Target::Cellulare, Target::Email}));
    }

    void italianDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // A date without a time is expected at midnight, and text that is no date as an invalid
        // QDateTime.
        const QDateTime day(QDate(2027, 3, 4), QTime(0, 0));
        QTest::newRow("slashes") << u"04/03/2027"_s << day;
        // A year of two digits is taken in this century: 27 is 2027.
        QTest::newRow("short") << u"4/3/27"_s << day;
        QTest::newRow("dashes") << u"4-3-2027"_s << day;
        QTest::newRow("dots") << u"04.03.2027"_s << day;
        QTest::newRow("ISO") << u"2027-03-04"_s << day;
        QTest::newRow("words") << u"4 marzo 2027"_s << day;
        QTest::newRow("weekday and short month") << u"gio 4 mar 2027"_s << day;
        QTest::newRow("with time")
            << u"04/03/2027 10:30"_s << QDateTime(QDate(2027, 3, 4), QTime(10, 30));
        QTest::newRow("ISO with time")
            << u"2027-03-04T10:30:00"_s << QDateTime(QDate(2027, 3, 4), QTime(10, 30));
        QTest::newRow("not a day") << u"31/02/2027"_s << QDateTime();
        // Read day first, this is day 3 of month 25. It must be refused and not turned round into
        // 25 March, which would store a wrong date without a word.
        QTest::newRow("month first is not Italian") << u"03/25/2027"_s << QDateTime();
        QTest::newRow("text") << u"domani"_s << QDateTime();
    }
    void italianDates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // Qt treats two invalid date-times as equal, so the refused rows need no separate check.
        QCOMPARE(cardsin::parseItalianDate(text), expected);
    }

    // Parts of one field joined as the card page shows them; what does not fit is refused.
    void recordsBecomeCardsWithJoinedFields()
    {
        // Targets are matched to cells by position. The records below may be shorter than this
        // list, and the targets past their end then find no cell.
        const QList<Target> targets = {
            Target::RagioneSociale, Target::Cognome,   Target::Nome,
            Target::Indirizzo,      Target::Civico,    Target::Cap,
            Target::Citta,          Target::Provincia, Target::ProssimoAppuntamento,
            Target::Note,           Target::None};
        // With a firm's name present, the firm names the card and the person moves to the first
        // line of the note. Street and number are joined by a comma, and postcode, town and
        // province become one field, with na raised to NA.
        const cardsin::CardDraft d = cardsin::draftFromRecord(
            {{u"Bar Sport"_s, u"Esposito"_s, u"Gennaro"_s, u"Via Toledo"_s, u"12"_s, u"80134"_s,
              u"Napoli"_s, u"na"_s, u"25/12/2026"_s, u"'=1+1"_s, u"ignorata"_s},
             7},
            targets);
        QCOMPARE(d.refusal, QString());
        QCOMPARE(d.line, 7);
        QCOMPARE(d.text(card::Cognome_Nome), u"Bar Sport"_s);
        QCOMPARE(d.text(card::Indirizzo), u"Via Toledo, 12"_s);
        QCOMPARE(d.text(card::Citta), u"80134 Napoli (NA)"_s);
        QCOMPARE(d.values[card::Prossimo_appuntamento].toDateTime(),
                 QDateTime(QDate(2026, 12, 25), QTime(0, 0)));
        // The apostrophe an export put before a formula goes; the text stays text.
        QCOMPARE(d.text(card::Note), u"Referente: Esposito Gennaro\n=1+1"_s);
        QCOMPARE(d.formulaTexts, 1);

        // The blank firm cell must count as missing, so that the person, surname first, names the
        // card.
        const cardsin::CardDraft person =
            cardsin::draftFromRecord({{u""_s, u"Esposito"_s, u"Gennaro"_s}, 2}, targets);
        QCOMPARE(person.text(card::Cognome_Nome), u"Esposito Gennaro"_s);

        // The seventh cell is the town. Text that is too long is not cut: the draft comes back
        // with the reason in refusal, so the other rows of a file can go on.
        const cardsin::CardDraft tooLong = cardsin::draftFromRecord(
            {{u"Bar"_s, u""_s, u""_s, u""_s, u""_s, u""_s, QString(120, u'x')}, 3}, targets);
        QVERIFY2(tooLong.refusal.contains(u"«Città» è lungo 120 caratteri, al massimo 100"_s),
                 qPrintable(tooLong.refusal));
        // The ninth cell is the appointment. A bad date refuses the card instead of leaving the
        // field empty.
        const cardsin::CardDraft badDate = cardsin::draftFromRecord(
            {{u"Bar"_s, {}, {}, {}, {}, {}, {}, {}, u"32/13/2026"_s}, 4}, targets);
        QVERIFY(badDate.refusal.contains(u"«Prossimo appuntamento» non è una data"_s));
        // An address alone makes no card, as neither a firm nor a person is there to name it.
        const cardsin::CardDraft nameless =
            cardsin::draftFromRecord({{{}, {}, {}, u"Via Roma"_s}, 5}, targets);
        QCOMPARE(nameless.refusal, u"manca il nome del cliente"_s);
    }

    void vcard30WithQuotedPrintable()
    {
        const QList<cardsin::CardDraft> cards = cardsin::parseVCards(vcard30);
        QCOMPARE(cards.size(), 1);
        const cardsin::CardDraft &c = cards[0];
        QCOMPARE(c.refusal, QString());
        // ORG wins over FN and N, so the person is found in the note instead.
        QCOMPARE(c.text(card::Cognome_Nome), u"Ferramenta Rossi s.r.l."_s);
        QCOMPARE(c.text(card::Indirizzo), u"Via Toledo, 12"_s);
        QCOMPARE(c.text(card::Citta), u"80134 Napoli (NA)"_s);
        QCOMPARE(c.text(card::Telefono), u"+39 081 1234567"_s);
        QCOMPARE(c.text(card::Cellulare), u"333 7654321"_s);
        QCOMPARE(c.text(card::Fax), u"081 1234568"_s);
        QCOMPARE(c.text(card::Email), u"mario@ferramentarossi.it"_s);
        // What has no field of its own goes ahead of the card's own note: the person without the
        // title, then the home number, since the work number has taken the telephone field.
        QCOMPARE(c.text(card::Note),
                 u"Referente: Rossi Mario\nAltro telefono: 081 7777777\n"
                 u"Cliente dal 2019 € 1.000 di acquisti\nseconda riga: caffè"_s);
        QCOMPARE(c.categories, (QStringList{u"Cliente"_s, u"Campania"_s, u"VIP"_s}));
    }

    void vcard40WithFoldedUtf8()
    {
        // Two cards of different versions in one text: each has to be read by itself, with nothing
        // carried over from the first.
        const QList<cardsin::CardDraft> cards = cardsin::parseVCards(vcard40() + vcard30);
        QCOMPARE(cards.size(), 2);
        const cardsin::CardDraft &c = cards[0];
        QCOMPARE(c.text(card::Cognome_Nome), u"Viagenie"_s);
        // The second part of ADR, the suite, is put after the street, which is the third.
        QCOMPARE(c.text(card::Indirizzo), u"2875 Laurier, Suite D2-630"_s);
        QCOMPARE(c.text(card::Citta), u"G1V 2M2 Quebec (QC)"_s);
        // The tel: prefix goes and ext=102 is kept as an Italian "int. 102".
        QCOMPARE(c.text(card::Telefono), u"+1-418-656-9254 int. 102"_s);
        // This number is marked both work and cell; cell decides, or it would compete for the
        // telephone field.
        QCOMPARE(c.text(card::Cellulare), u"+1-418-262-6501"_s);
        // Only the end is compared, as other lines may come before the note. The blank after the
        // last word in the card is gone from the result.
        QVERIFY2(c.text(card::Note)
                     .endsWith(u"Note: «Più città, più caffè» "_s + u"ancora "_s.repeated(7)
                               + u"ancora"_s),
                 qPrintable(c.text(card::Note)));
        // The first card takes 17 lines: 13 up to the categories, three for the note, whose 96
        // octets are cut every 40, and the END. Folded lines are counted as they stand in the
        // file.
        QCOMPARE(cards[1].line, 18);
    }

    void duplicateKeys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("name in the other order, case and accents")
            << u"Niccolò D'Angelo"_s << u"DANGELO NICCOLO"_s << true;
        QTest::newRow("firm's dots") << u"Rossi S.r.l."_s << u"rossi srl"_s << true;
        // Keys must be equal, not merely alike: one letter makes another person.
        QTest::newRow("other name") << u"Rossi Mario"_s << u"Rossi Maria"_s << false;
    }
    void duplicateKeys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(cardsin::nameKey(a.toUtf8()) == cardsin::nameKey(b.toUtf8()), same);
        // +39 and 0039 fall away with the slash, dot and blanks, so differently written numbers
        // meet in 051123456. A number as short as 112 gives an empty key.
        QCOMPARE(cardsin::phoneKey("+39 051/123.456"), QByteArray("051123456"));
        QCOMPARE(cardsin::phoneKey("0039 051 123456"), QByteArray("051123456"));
        QCOMPARE(cardsin::phoneKey("112"), QByteArray());
        QCOMPARE(cardsin::emailKey(" Info@Rossi.IT "), QByteArray("info@rossi.it"));
    }

    // Against the archive's cards and the file's earlier ones; choices per row.
    void importAddsFillsAndSkipsAsChosen()
    {
        // Three cards stand in the archive and six drafts come in. Of these two are added, two
        // fill a card and two are skipped, which leaves five cards.
        Archive ar;
        ar.addCard(u"Rossi Mario"_s, u"051 111111"_s);
        ar.addCard(u"Bianchi Ada"_s, {}, u"ada@bianchi.it"_s);
        ar.addCard(u"Verdi Gino"_s);
        cardsin::CardImport import(ar.a.database());
        // The name differs from Bianchi's on purpose of the match: only the e-mail, equal but for
        // its capitals, can lead to her card.
        cardsin::CardDraft fill = draft(u"Bianca Ada"_s, u"333 222222"_s, u"ADA@bianchi.it"_s);
        fill.values[card::Citta] = u"Modena"_s;
        fill.values[card::Zona] = u"Emilia"_s;
        const QList<cardsin::CardDraft> drafts = {
            draft(u"mario rossi"_s),                    // name: skipped
            draft(u"Neri Luca"_s, u"+39 051 111111"_s), // phone of Rossi: added anyway
            fill,                                       // e-mail of Bianchi: fills her card
            draft(u"Gialli Pia"_s),                     // new
            draft(u"GIALLI PIA"_s, u"0521 333"_s),      // the file's earlier card: fills it
            draft(u"Verdi Gino"_s),                     // has nothing Verdi lacks: skipped
        };
        cardsin::ImportPlan plan = import.plan(drafts);
        QCOMPARE(plan.cards.size(), 6);
        // Duplicates have their own numbering: 0, 1 and 2 belong to the first three drafts, 3 and
        // 4 to the last two, because the fourth draft matches nothing.
        QCOMPARE(plan.duplicates.size(), 5);
        QCOMPARE(plan.duplicates[0].why, u"stesso nome"_s);
        // The reason quotes the number as the file writes it, not the shortened key used for
        // comparing.
        QCOMPARE(plan.duplicates[1].why, u"stesso numero di telefono (+39 051 111111)"_s);
        QCOMPARE(import.existingText(plan.duplicates[2].existingRow, card::Cognome_Nome),
                 u"Bianchi Ada"_s);
        // A match within the file is given as an index into the plan's cards, here the first
        // Gialli Pia, since she has no row in the archive yet.
        QCOMPARE(plan.duplicates[3].earlierCard, 3);
        QCOMPARE(plan.newCategoryValues[int(archive::Category::Zona)], QStringList{u"Emilia"_s});
        // The general choice comes first, because it sets the whole list and would undo the two
        // single choices made after it.
        plan.chooseForAll(cardsin::DuplicateChoice::Fill);
        plan.duplicates[0].choice = cardsin::DuplicateChoice::Skip;
        plan.duplicates[1].choice = cardsin::DuplicateChoice::Add;
        // The day is passed in and ends up in the created and modified stamps, so the values below
        // do not depend on when the test runs.
        const cardsin::ImportOutcome o = import.write(plan, QDate(2026, 12, 19));
        QCOMPARE(o.added, 2);
        // Bianchi's card and the new Gialli card. Verdi was also set to Fill but has nothing to
        // gain, and is counted as skipped.
        QCOMPARE(o.filled, 2);
        QCOMPARE(o.skipped, 2);
        QCOMPARE(o.categoriesAdded, 1);
        QCOMPARE(ar.count(), 5);
        // Filling touches empty fields only: phone and town come in, while her name and the e-mail
        // in small letters stay as they were.
        QCOMPARE(ar.folder.scalar(u"SELECT Telefono || '|' || Citta || '|' || Email || '|' || "
                                  u"Scheda_modificata FROM Anagrafica WHERE Cognome_Nome = "
                                  u"'Bianchi Ada'"_s),
                 u"333 222222|Modena|ada@bianchi.it|2026-12-19 00:00:00"_s);
        // The two rows for Gialli Pia end as one card, created from the first and given its phone
        // by the second.
        QCOMPARE(ar.folder.scalar(u"SELECT Telefono || '|' || Scheda_creata FROM Anagrafica "
                                  u"WHERE Cognome_Nome = 'Gialli Pia'"_s),
                 u"0521 333|2026-12-19 00:00:00"_s);
        // A new category value is stored with a place in the order as well.
        QCOMPARE(ar.folder.scalar(u"SELECT Ordine FROM Zona WHERE Zona = 'Emilia'"_s), u"10"_s);
        QVERIFY(o.skippedWhy.join(u'\n').contains(
            u"non ha campi vuoti che questa riga possa completare"_s));
    }

    // A stop, a failure in the middle: the archive as it was, categories included.
    void stopOrFailureLeavesTheArchiveAsItWas()
    {
        // The same 300 cards are written twice, each time into a fresh archive: first stopped
        // through the progress callback, then broken by a card that cannot be saved.
        for (const bool stop : {true, false}) {
            Archive ar;
            ar.addCard(u"Rossi Mario"_s);
            cardsin::CardImport import(ar.a.database());
            QList<cardsin::CardDraft> drafts;
            for (int i = 0; i < 300; ++i) {
                cardsin::CardDraft d = draft(u"Cliente %1"_s.arg(i));
                d.values[card::Tipologia] = u"Nuova"_s;
                drafts << d;
            }
            // Card 200 is spoilt only after planning, so 200 good cards come before it and there
            // is work to take back.
            cardsin::ImportPlan plan = import.plan(drafts);
            // Past the checks of the file: the engine refuses it at its save.
            if (!stop)
                plan.cards[200].values[card::Contatto] = QString(30, u'x');
            bool stopped = false, failed = false;
            try {
                import.write(plan, QDate(2026, 12, 19), [&](int done, int) {
                    // Returning false asks for the stop. The comparison is >= so that it holds
                    // also when progress is told in steps, and 128 is well short of the 300 cards.
                    // In the failing run it lets everything through.
                    return !(stop && done >= 128);
            });
        }
        catch (const cardsin::CardImport::Stopped &)
        {
            stopped = true;
        }
        catch (const core::Error &)
        {
            failed = true;
        }
        // The two endings have separate flags, so a stop reported as an error, or an error as a
        // stop, fails here.
        QCOMPARE(stopped, stop);
        QCOMPARE(failed, !stop);
        // The one card left is Rossi Mario, who was there before the import.
        QCOMPARE(ar.count(), 1);
        // The category Nuova was new to this archive, so it must vanish together with the cards
        // that brought it.
        QCOMPARE(ar.count(u"Tipologia"_s), 0);
    }
}

    // The cards go only into the encrypted archive: no file of the folder holds them clear.
    void aProtectedArchiveStaysProtected()
{
    const QString password = u"Segreta 9"_s;
    Archive ar(password);
    // The clear CSV lies in a temporary folder of its own, outside the archive's folder searched
    // below. Its two long words are unlikely to turn up in a file by chance.
    Source s("Cognome e nome;Note\nSegretissimoRossi;NotaRiservatissima\n");
    const cardsin::CardFile f = cardsin::CardFile::open(s.path);
    {
        // The block ends the import object before the database is disconnected.
        cardsin::CardImport import(ar.a.database());
        const cardsin::ImportOutcome o =
            import.write(import.plan(f.drafts(f.proposedTargets())), QDate(2026, 12, 19));
        QCOMPARE(o.added, 1);
    }
    ar.a.database().disconnectArchive();
    // Proves that the card was really stored; without it, finding no clear text would mean
    // nothing.
    QCOMPARE(ar.count(u"Anagrafica"_s, password), 1);
    // Hidden files and subfolders are included, so a journal or a temporary copy left behind is
    // searched too.
    QDirIterator it(ar.folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains("Segretissimo") && !bytes.contains("Riservatissima"),
                 qPrintable(file.fileName()));
        ++files;
    }
    // Guards the loop above, which would pass without checking anything if the folder were empty.
    QVERIFY(files >= 1);
}

// A calendar of many cards, made and written piece by piece: the file holds the calendar's
// text; an unchanged text writes nothing, also at a new start; a change past the first piece
// is a change of the user's, and the file stays when the archive becomes protected.
void largeCalendarIsWrittenAsItsTextOnlyWhenChanged()
{
    TestFolder folder(1500);
    archive::Archive a;
    a.database().setDatabase(folder.archive());
    a.database().connectArchive();
    a.openTables();
    const QString name = cardsin::AppointmentsFileName.toString();
    const QString path = folder.file(name);
    const QByteArray text = cardsin::calendarText(cardsin::appointmentsOf(a.cards()));
    // Guards the test itself: the calendar must exceed 262,144 bytes, so that the change made near
    // its end lies far from the beginning.
    QVERIFY2(text.size() > 4 * 65536, QByteArray::number(text.size()).constData());
    // Listed before the calendar is first written and completed with its name, so a temporary file
    // left over would show as an extra entry.
    QStringList expected = QDir(QFileInfo(path).path()).entryList(QDir::Files) << name;
    expected.sort();
    {
        cardsin::AppointmentsFile file(a.cards(), path);
        // refresh() tells whether it wrote: true for the first file, false when the text is the
        // same.
        QVERIFY(file.refresh());
        QCOMPARE(folder.read(name), text);
        QVERIFY(!file.refresh());
    }
    // Nothing is left beside it by the writes that kept nothing.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), expected);
    const QDateTime written = QFileInfo(path).lastModified();
    {
        // A new object on the same path stands for a new start of the program: it must learn from
        // the file itself that nothing has changed.
        cardsin::AppointmentsFile again(a.cards(), path);
        QVERIFY(!again.refresh());
        QCOMPARE(QFileInfo(path).lastModified(), written);
        // The user's change near the end: this file is no longer the one written here.
        QByteArray changed = text;
        // The replacement has the same 14 characters, so the file keeps its size and only a
        // comparison of the content up to the end can notice the change.
        changed.replace(changed.lastIndexOf("Appuntamento: "), 14, "Visita:       ");
        folder.write(name, changed);
        // A false answer stands for a protected archive. The file would then be removed, but it no
        // longer matches what was written here and has to stay.
        again.allowed = [] { return false; };
        QVERIFY(!again.refresh());
        QCOMPARE(folder.read(name), changed);
    }
    // Written as this program wrote it, it goes once the archive is protected.
    cardsin::writeCalendar(path, text);
    // This object has written nothing yet, so it can recognise the file as the program's own only
    // by its content.
    cardsin::AppointmentsFile atStart(a.cards(), path);
    atStart.allowed = [] { return false; };
    QVERIFY(!atStart.refresh());
    QVERIFY(!QFile::exists(path));
}

// Kept piece by piece, the file is always the calendar of the cards as they are: the same
// bytes as the whole calendar made afresh, after each kind of change, and after two saves in
// a row the later one. Gone while a write is under way, it leaves a whole calendar behind.
void calendarKeepsTheBytesOfTheCardsAsTheyAre()
{
    Archive ar;
    for (const QString &n : {u"Rossi Mario"_s, u"Bianchi Ada"_s, u"Verdi Gino"_s, u"Neri Lia"_s})
        ar.addCard(n, u"051 1"_s);
    db::Table &t = ar.a.cards();
    const QString name = cardsin::AppointmentsFileName.toString();
    // Held by pointer so that it can be destroyed at a chosen moment, while a write may be going
    // on.
    auto file = std::make_unique<cardsin::AppointmentsFile>(t, ar.folder.file(name));
    // Made afresh from the table at each call, so it follows the cards through the steps.
    const auto expected = [&] { return cardsin::calendarText(cardsin::appointmentsOf(t)); };
    // Rows are those of the view, whose order need not be the order in which the cards were added.
    // An invalid date is stored as null, which clears the appointment.
    const auto save = [&](int viewRow, QDate date, const QString &note) {
        t.moveTo(viewRow);
        t.edit();
        t.setValue(card::Prossimo_appuntamento,
                   date.isValid() ? QVariant(QDateTime(date, QTime(0, 0))) : QVariant());
        t.setValue(card::Note_Prossimo, note);
        t.post();
    };
    // The steps build on one another, so their order matters; the text is shown when a step fails.
    const struct
    {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"read again, no appointment", [&] { t.refresh(); }},
        {"appointments, odd dates",
         [&] {
             // Semicolon, comma and backslash have a meaning in iCalendar text and must be
             // escaped. Here \\n is a backslash and a letter, not a line break.
             save(0, QDate(2027, 3, 4), u"Campioni; listino, \\nuovo"_s);
             save(1, QDate(1900, 1, 1), {});
             save(2, QDate(2028, 2, 29), u"riga\r\naltra"_s);
             // An all-day event ends on the following day, which here falls in the next year.
             save(3, QDate(2099, 12, 31), {});
         }},
        {"one card saved twice quickly",
         [&] {
             // No events are processed between the two saves, so the first may never reach the
             // file; what counts is that the second does.
             save(1, QDate(2027, 6, 1), u"prima"_s);
             save(1, QDate(2027, 6, 2), u"seconda"_s);
         }},
        {"a save while the last write may be under way",
         [&] {
             save(0, QDate(2027, 7, 1), {});
             // Gives the write for the first save a chance to begin, so that the second can arrive
             // in the middle of it.
             QCoreApplication::processEvents();
             save(0, QDate(2027, 7, 2), u"dopo"_s);
         }},
        {"appointment cleared", [&] { save(3, {}, {}); }},
        {"card deleted",
         [&] {
             t.moveTo(2);
             t.remove();
         }},
        {"new card",
         [&] {
             t.append();
             t.setValue(card::Cognome_Nome, u"Gialli Ugo"_s);
             t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 1, 9), QTime(0, 0)));
             t.post();
         }},
        {"read again", [&] { t.refresh(); }},
    };
    for (const auto &step : steps) {
        step.change();
        // Waiting runs the event loop in which the writing takes place. The file is read only when
        // idle, and after each step, so a fault is tied to the change that caused it.
        QTRY_VERIFY2(file->idle(), step.what);
        QVERIFY2(ar.folder.read(name) == expected(), step.what);
    }
    // The card saved twice still exists at the end, so its later note must be there and the
    // earlier one gone.
    QVERIFY(ar.folder.read(name).contains("seconda"));
    QVERIFY(!ar.folder.read(name).contains("prima"));

    const QByteArray before = ar.folder.read(name);
    save(0, QDate(2027, 8, 1), u"all'uscita"_s);
    QCoreApplication::processEvents();
    file.reset();
    // Destroying the object may come before or after the new text is in place. Both whole
    // calendars are accepted, but not a mixture or a part of one.
    const QByteArray left = ar.folder.read(name);
    QVERIFY(left == before || left == expected());
}

// The calendar follows the saved cards, keeps a card's UID, and reads in icalendar.
void calendarFollowsTheCardsAndReadsBack()
{
    Archive ar;
    ar.addCard(u"Rossi Mario"_s, u"051 111111"_s);
    // Comma and semicolon in the name must come back unchanged from the calendar reader below.
    ar.addCard(u"Bianchi, Ada; & C."_s);
    const QString path = ar.folder.file(cardsin::AppointmentsFileName.toString());
    cardsin::AppointmentsFile file(ar.a.cards(), path);
    bool allowed = true;
    // The flag is captured by reference, so the test can switch protection on and off later
    // without setting the function again.
    file.allowed = [&] { return allowed; };
    db::Table &t = ar.a.cards();
    // Read again: the file is written, with no event yet.
    t.refresh();
    QTRY_VERIFY(QFile::exists(path));
    const QByteArray none = ar.folder.read(cardsin::AppointmentsFileName.toString());
    QVERIFY(!none.contains("BEGIN:VEVENT"));
    t.first();
    t.edit();
    t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 3, 4), QTime(0, 0)));
    t.setValue(card::Note_Prossimo, u"Portare i campioni,\nanche quelli nuovi"_s);
    // Gives a write a chance to happen; without it the comparison would pass even if typing did
    // start one.
    QCoreApplication::processEvents();
    // Typing alone writes nothing.
    QCOMPARE(ar.folder.read(cardsin::AppointmentsFileName.toString()), none);
    t.post();
    // The write comes after post() has returned, so the test waits until the content differs.
    QTRY_VERIFY(ar.folder.read(cardsin::AppointmentsFileName.toString()) != none);
    const QByteArray first = ar.folder.read(cardsin::AppointmentsFileName.toString());
    t.edit();
    t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 3, 5), QTime(0, 0)));
    t.post();
    QTRY_VERIFY(ar.folder.read(cardsin::AppointmentsFileName.toString()) != first);
    t.next();
    t.edit();
    t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 1, 2), QTime(0, 0)));
    t.post();
    // Another program is about to read the file, so the writing has to be finished first.
    QTRY_VERIFY(file.idle());

    QProcess p;
    p.start(python(), {QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/cardsin/readics.py"), path});
    QVERIFY(p.waitForFinished(60000));
    // The script's error output becomes the failure message.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QJsonObject calendar = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(calendar[u"name"].toString(), u"Appuntamenti Quirella"_s);
    const QJsonArray events = calendar[u"events"].toArray();
    QCOMPARE(events.size(), 2);
    // The table's first card is Bianchi's: its date moved, its UID stayed.
    QJsonObject bianchi = events[0].toObject(), rossi = events[1].toObject();
    // The order of the events is not part of the test, so the two are told apart by their summary.
    if (rossi[u"summary"].toString().contains(u"Bianchi"))
        std::swap(bianchi, rossi);
    QCOMPARE(bianchi[u"summary"].toString(), u"Appuntamento: Bianchi, Ada; & C."_s);
    QCOMPARE(bianchi[u"start"].toString(), u"2027-03-05"_s);
    // The end of an all-day event is the first day after it, so one day on the 5th ends on the
    // 6th.
    QCOMPARE(bianchi[u"end"].toString(), u"2027-03-06"_s);
    QVERIFY(bianchi[u"allday"].toBool());
    QCOMPARE(bianchi[u"description"].toString(), u"Portare i campioni,\nanche quelli nuovi"_s);
    QCOMPARE(rossi[u"summary"].toString(), u"Appuntamento: Rossi Mario"_s);
    QCOMPARE(rossi[u"start"].toString(), u"2027-01-02"_s);
    QCOMPARE(rossi[u"description"].toString(), u"Telefono: 051 111111"_s);
    // The first file held only this card's event, with the date of the 4th. Finding the same UID
    // there shows that a calendar program can move the event instead of adding a second one.
    QVERIFY(first.contains("UID:" + bianchi[u"uid"].toString().toUtf8()));

    // Protected now: nothing is written, and the file written before goes; one the user
    // changed stays.
    const QString name = cardsin::AppointmentsFileName.toString();
    QByteArray changed = ar.folder.read(name);
    changed.replace("Appuntamento: ", "Visita: ");
    ar.folder.write(name, changed);
    allowed = false;
    t.edit();
    t.setValue(card::Prossimo_appuntamento, QVariant());
    t.post();
    // A file that must stay the same offers no change to wait for, so the test waits for idle
    // before looking.
    QTRY_VERIFY(file.idle());
    QCOMPARE(ar.folder.read(name), changed);
    allowed = true;
    // Once allowed again, the program writes its own text over the user's, which also makes the
    // file its own for the last check.
    QVERIFY(file.refresh());
    QVERIFY(!ar.folder.read(name).contains("Visita"));
    allowed = false;
    t.edit();
    t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 5, 6), QTime(0, 0)));
    t.post();
    // This time the file is as the program wrote it, so the save of a card in a protected archive
    // removes it.
    QTRY_VERIFY(!QFile::exists(path));
}
}
;

// No widget is used, so a core application without a display is enough; the calendar tests still
// need its event loop.
QTEST_GUILESS_MAIN(TestCardsIn)
#include "tst_cardsin.moc"
