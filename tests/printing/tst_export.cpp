// Cards written out as CSV and vCard from a real archive, read back with real parsers (Python's
// csv module and the vobject library) and, for the CSV, through LibreOffice Calc.

#include "archive/archive.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/report/report.h"
#include "printing/cardexport.h"
#include "printing/exportrun.h"
#include "printing/frm_stampa.h"
#include "printing/printrun.h"
#include "printing/tabledatasource.h"
#include "tests/support/testarchive.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

QString python()
{
    // Debian's own interpreter carries the vobject package the tests install.
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
}

// Runs the Python reader on a file and returns the JSON array it prints. A reader that doesn't
// start, takes over a minute or exits with an error leaves a warning and an empty array, so the
// callers' row counts fail. An empty separator isn't passed on, which leaves the choice to the
// script.
QJsonArray readBack(const QString &kind, const QString &path, const QString &sep = {})
{
    QProcess p;
    QStringList args{QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/printing/readback.py"), kind, path};
    if (!sep.isEmpty())
        args << sep;
    p.start(python(), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

QString soffice()
{
    // The fixed path is returned without looking whether it exists; if it doesn't, the process
    // fails to start and waitForFinished reports it in the test.
    const QString onPath = QStandardPaths::findExecutable(u"soffice"_s);
    return onPath.isEmpty() ? u"/usr/lib/libreoffice/program/soffice"_s : onPath;
}

// Texts a spreadsheet or an address book could take the wrong way.
struct Hostile
{
    const char *name;
    QString text;
};
// Built once and handed out by reference. The position matters: the fixture gives each text a
// letter by its index, so "quotes" is card A and "formula" card F. The last text has 400 + 1 + 90
// = 491 characters, far more than one vCard line holds, so it has to be folded.
const QList<Hostile> &hostileTexts()
{
    static const QList<Hostile> texts = {
        {"quotes", u"Bar \"Da Gino\" e 'figli'"_s},
        {"separators", u"Via Roma; 12, int. 3"_s},
        {"line breaks", u"prima riga\r\n\r\nterza riga"_s},
        {"accents and euro", u"Città più bella, caffè 1,50 €"_s},
        {"emoji", u"Pasticceria 🎂 Dolce Vita"_s},
        {"formula", u"=HYPERLINK(\"http://x\";\"clic\")"_s},
        {"at formula", u"@SUM(A1:A2)"_s},
        {"backslash", u"C:\\cartella\\file"_s},
        {"long", QString(400, u'x') + u"è"_s + QString(90, u'y')},
    };
    return texts;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

    // A folder with one card per hostile text: the text in every text field it fits.
    struct Fixture
    {
        // Declared before the archive, so it is created first and destroyed last: the files stay
        // in place as long as the archive has them open. It starts with no cards, which is why the
        // tests can expect exactly one row for each hostile text.
        TestFolder folder{0};
        archive::Archive archive;
        QList<QString> names;

        Fixture()
        {
            // The order counts: the path first, then the connection, then the tables, and only
            // after that can cards be appended.
            archive.database().setDatabase(folder.archive());
            archive.database().connectArchive();
            archive.openTables();
            db::Table &t = archive.cards();
            int i = 0;
            for (const Hostile &h : hostileTexts()) {
                t.append();
                // The leading letter keeps the names apart and means that no name starts with a
                // formula sign, unlike the address and notes of the same card. The text is cut to
                // 90 characters here, to 100 and 40 below, while the notes take it whole.
                const QString name = u"%1 %2"_s.arg(QChar(u'A' + i++)).arg(h.text.left(90));
                names << name;
                t.setValue(card::Cognome_Nome, name);
                t.setValue(card::Indirizzo, h.text.left(100));
                t.setValue(card::Citta, u"Parma"_s);
                t.setValue(card::Telefono, u"+39 0521 123456"_s);
                t.setValue(card::Cellulare, u"333 1234567"_s);
                t.setValue(card::Email, u"info@esempio.it"_s);
                t.setValue(card::Tipologia, h.text.left(40));
                t.setValue(card::Zona, u"Nord"_s);
                t.setValue(card::Note, h.text);
                // Midnight stands for a date without a time: it is written as 04/03/2027, with no
                // 00:00:00 after it.
                t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2027, 3, 4), QTime(0, 0)));
                t.post();
            }
            t.first();
        }
    };

    // Exports into memory, so a test can look at the raw bytes before any parser does. With
    // onlySelected left false, cards are written whether or not they are marked for printing.
    static QByteArray exportAll(archive::Archive &a, printing::ExportFormat format,
                                bool onlySelected = false)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        printing::TableDataSource source(a.cards());
        printing::exportCards(source, buffer, format, onlySelected);
        return buffer.data();
    }

    // The file is closed, and so flushed, when f goes out of scope; another process can read the
    // returned path at once.
    static QString writeTemp(const QTemporaryDir &dir, const QString &name, const QByteArray &b)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(b);
        return f.fileName();
    }

private slots:
    // The date format is shared by the whole program. The expected texts below, such as 04/03/2027
    // and 17:05:09, hold only once it is set, so this comes before the tests.
    void initTestCase() { db::DateFormat::set(u"dd/MM/yyyy"_s, u"HH:mm:ss"_s); }

    // A leading equals sign, at sign or tab always gets an apostrophe. A leading plus or minus
    // gets one only if what follows isn't a plain phone number: "+39 0521 123456" stays, while
    // "+2+2" has a second sign and counts as a sum.
    void formulasAreNeutralizedButPhoneNumbersAreNot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("equals") << u"=1+1"_s << u"'=1+1"_s;
        QTest::newRow("at") << u"@A1"_s << u"'@A1"_s;
        QTest::newRow("plus formula") << u"+A1*2"_s << u"'+A1*2"_s;
        QTest::newRow("minus formula") << u"-A1"_s << u"'-A1"_s;
        QTest::newRow("tab") << u"\tx"_s << u"'\tx"_s;
        QTest::newRow("plus sum") << u"+2+2"_s << u"'+2+2"_s;
        QTest::newRow("minus sum") << u"-3+3"_s << u"'-3+3"_s;
        QTest::newRow("minus product") << u"-2*3"_s << u"'-2*3"_s;
        // The character after the plus is a digit in Unicode but not one of 0 to 9. A test with
        // QChar::isDigit would take this for a phone number; the apostrophe is expected all the
        // same.
        QTest::newRow("sign and other digits") << u"+٣"_s << u"'+٣"_s;
        QTest::newRow("phone with prefix") << u"+39 0521 123456"_s << u"+39 0521 123456"_s;
        QTest::newRow("phone with signs") << u"+39 (02) 123.456/7"_s << u"+39 (02) 123.456/7"_s;
        QTest::newRow("dash alone") << u"-"_s << u"-"_s;
        QTest::newRow("plain") << u"Rossi"_s << u"Rossi"_s;
        // Only the start of the text decides; an equals sign further on is harmless to a
        // spreadsheet.
        QTest::newRow("equals inside") << u"a=b"_s << u"a=b"_s;
    }
    void formulasAreNeutralizedButPhoneNumbersAreNot()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(printing::neutralizeFormula(text), written);
    }

    // The card table's texts are written without typed values; any other source goes through
    // them. Both give the same bytes: hostile texts, dates with and without a time, empty dates,
    // only the selected cards.
    void csvFromTheTableEqualsCsvFromTypedValues()
    {
        Fixture fx;
        db::Table &t = fx.archive.cards();
        t.first();
        // The fixture's dates are all at midnight. This one has a time, so both ways of writing a
        // date are compared.
        t.setValue(card::Primo_contatto, QDateTime(QDate(2026, 12, 19), QTime(17, 5, 9)));
        t.setValue(card::Esito_primo, u"-"_s);
        t.post();
        // Passes every call on to the table's source. Because its type is another one, the
        // exporter can't recognise the table behind it and has to build each text from value(),
        // the slower way that the direct one must match.
        struct Typed final : report::DataSource
        {
            printing::TableDataSource &s;
            explicit Typed(printing::TableDataSource &source) : s(source) {}
            QString name() const override { return s.name(); }
            QStringList fieldNames() const override { return s.fieldNames(); }
            void first() override { s.first(); }
            void next() override { s.next(); }
            bool eof() const override { return s.eof(); }
            QVariant value(const QString &f) const override { return s.value(f); }
            int recordCount() const override { return s.recordCount(); }
            void saveBookmark() override { s.saveBookmark(); }
            void restoreBookmark() override { s.restoreBookmark(); }
        };
        // Each round exports the same table twice, and both exports start from the source's first
        // card, so the second doesn't depend on where the first one stopped.
        for (const bool onlySelected : {false, true}) {
            const QByteArray fromTable =
                exportAll(fx.archive, printing::ExportFormat::Csv, onlySelected);
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            printing::TableDataSource source(t);
            Typed typed(source);
            printing::exportCards(typed, buffer, printing::ExportFormat::Csv, onlySelected);
            QCOMPARE(fromTable, buffer.data());
        }
        // Two equal exports could still be wrong in the same way, so the date with its time is
        // also checked literally. The semicolons on both sides show that it is written without
        // quotes.
        QVERIFY(
            exportAll(fx.archive, printing::ExportFormat::Csv).contains(";19/12/2026 17:05:09;"));
    }

    void csvReadsBackFieldByField()
    {
        Fixture fx;
        QTemporaryDir dir;
        const QByteArray bytes = exportAll(fx.archive, printing::ExportFormat::Csv);
        // The three bytes are the UTF-8 byte order mark, by which spreadsheets recognise the
        // encoding. The header follows it directly.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF\"Numero\";\"Cognome Nome\""));
        const QJsonArray rows = readBack(u"csv"_s, writeTemp(dir, u"x.csv"_s, bytes));
        // One header and nine cards make ten rows. If the line breaks within a text weren't
        // quoted, the parser would find more.
        QCOMPARE(rows.size(), hostileTexts().size() + 1);
        const QJsonArray header = rows[0].toArray();
        // The columns come in the order of the card's field constants, so a constant serves as the
        // column index here and in the rows below.
        QCOMPARE(header.size(), card::StoredFieldCount);
        QCOMPARE(header[card::Citta].toString(), u"Città"_s);
        QCOMPARE(header[card::Possibilita_future].toString(), u"Possibilità"_s);

        db::Table &t = fx.archive.cards();
        for (int i = 0; i < t.recordCount(); ++i) {
            const QJsonArray row = rows[i + 1].toArray();
            QCOMPARE(row.size(), card::StoredFieldCount);
            for (int f = 0; f < card::StoredFieldCount; ++f) {
                // The typed value is needed only to find out whether the field holds a date, which
                // is formatted with the program's own format. For other fields the table's text is
                // the expected one.
                const QVariant v = t.valueAt(i, f);
                QString expected = v.metaType().id() == QMetaType::QDateTime
                                       ? db::DateFormat::formatDateTime(v.toDateTime())
                                       : t.textAt(i, f);
                // Card F shows the difference: its name "F =HYPERLINK(..." starts with a letter
                // and stays as it is, while its address and notes start with "=" and come back
                // with an apostrophe. Dates start with a digit and aren't changed. The key column
                // is compared without this step.
                if (f != card::ID_Anagrafica)
                    expected = printing::neutralizeFormula(expected);
                QCOMPARE(row[f].toString(), expected);
            }
        }
        // The notes keep their CR LF and empty line; the date is the program's own.
        QVERIFY(bytes.contains("\"prima riga\r\n\r\nterza riga\""));
        QCOMPARE(rows[1].toArray()[card::Prossimo_appuntamento].toString(), u"04/03/2027"_s);
        // Not quoted: a spreadsheet told to take quoted fields as text still sees a date.
        QVERIFY(bytes.contains(";04/03/2027;"));
        QVERIFY(!bytes.contains("\"04/03/2027\""));
    }

    void vcardReadsBackCardByCard()
    {
        Fixture fx;
        QTemporaryDir dir;
        const QByteArray bytes = exportAll(fx.archive, printing::ExportFormat::VCard);
        // QByteArray counts bytes, not characters, so an accented letter counts as two and an
        // emoji as four, just as the vCard limit does.
        for (const QByteArray &line : bytes.split('\n'))
            QVERIFY2(line.size() <= 76, line.constData()); // 75 octets and the CR
        const QJsonArray cards = readBack(u"vcard"_s, writeTemp(dir, u"x.vcf"_s, bytes));
        db::Table &t = fx.archive.cards();
        QCOMPARE(cards.size(), t.recordCount());
        for (int i = 0; i < t.recordCount(); ++i) {
            const QJsonObject c = cards[i].toObject();
            // Takes a property's first entry, which is enough where a card has just one. TEL
            // occurs twice and is read in a loop below.
            const auto one = [&](const char *name) {
                return c[QLatin1String(name)].toArray()[0].toObject();
            };
            QCOMPARE(one("VERSION")[u"value"_s].toString(), u"4.0"_s);
            // vCard knows only LF as a line break.
            const auto lf = [](QString s) { return s.replace(u"\r\n"_s, u"\n"_s); };
            QCOMPARE(one("FN")[u"value"_s].toString(), lf(t.textAt(i, card::Cognome_Nome)));
            // An ADR value is a list of parts in fixed order: post box, extended address, street,
            // city and so on. Street is therefore index 2 and city index 3. An unescaped semicolon
            // in "Via Roma; 12, int. 3" would shift the city.
            const QJsonArray adr = one("ADR")[u"value"_s].toArray();
            QCOMPARE(adr[2].toString(), lf(t.textAt(i, card::Indirizzo)));
            QCOMPARE(adr[3].toString(), u"Parma"_s);
            QCOMPARE(one("NOTE")[u"value"_s].toString(), lf(t.textAt(i, card::Note)));
            QCOMPARE(one("EMAIL")[u"value"_s].toString(), u"info@esempio.it"_s);
            // Keyed by type, so the order of the two TEL entries doesn't matter. The comparison
            // also fails if a number has the wrong type or a third type turns up.
            QMap<QString, QString> phones;
            for (const QJsonValue &tel : c[u"TEL"_s].toArray())
                phones[tel[u"types"_s].toArray()[0].toString()] = tel[u"value"_s].toString();
            QCOMPARE(phones, (QMap<QString, QString>{{u"voice"_s, u"+39 0521 123456"_s},
                                                     {u"cell"_s, u"333 1234567"_s}}));
            // Every card has N, which many phone books need; a person has no ORG.
            QVERIFY(c.contains(u"N"_s));
            QVERIFY(!c.contains(u"ORG"_s));
            const QJsonArray categories = one("CATEGORIES")[u"value"_s].toArray();
            // The count checks the escaping as well: with a bare comma, "Via Roma; 12, int. 3"
            // would fall into two categories and Nord would be the third.
            QCOMPARE(categories.size(), 2);
            QCOMPARE(categories[0].toString(), lf(t.textAt(i, card::Tipologia)));
            QCOMPARE(categories[1].toString(), u"Nord"_s);
        }
    }

    // A company, by its category, is an organisation with its name as ORG; a person's name is
    // the family name of N.
    void vcardTellsACompanyFromAPerson_data()
    {
        // The expected answer is about the category alone. Privati, Clientela and a card without
        // any category all count as persons.
        QTest::addColumn<QString>("gruppo");
        QTest::addColumn<bool>("company");
        QTest::newRow("Aziende") << u"Aziende"_s << true;
        QTest::newRow("Enti pubblici") << u"Enti pubblici"_s << true;
        QTest::newRow("Società di servizi") << u"Società di servizi"_s << true;
        QTest::newRow("Privati") << u"Privati"_s << false;
        QTest::newRow("Clientela") << u"Clientela"_s << false;
        QTest::newRow("none") << QString() << false;
    }
    void vcardTellsACompanyFromAPerson()
    {
        QFETCH(QString, gruppo);
        QFETCH(bool, company);
        printing::CardValues values;
        // The comma is there on purpose: in a vCard it separates values, so it must appear as "\,"
        // in both ORG and N.
        values[card::Cognome_Nome] = u"Bar Da Gino, Parma"_s;
        if (!gruppo.isEmpty())
            values[card::Gruppo] = gruppo;
        const QByteArray card = printing::vcardRecord(values);
        // Comparing with the flag checks both directions: the lines must be present for a company
        // and absent for a person.
        QCOMPARE(card.contains("KIND:org\r\n"), company);
        QCOMPARE(card.contains("ORG:Bar Da Gino\\, Parma\r\n"), company);
        // N has five parts, hence four semicolons. A company leaves them all empty; a person has
        // the whole name in the first, since the card doesn't split it.
        QVERIFY(card.contains(company ? "N:;;;;\r\n" : "N:Bar Da Gino\\, Parma;;;;\r\n"));
    }

    void onlyTheSelectedCardsInTheListsOrder()
    {
        TestFolder folder(60);
        archive::Archive a;
        db::Table &t = a.cards();
        // Marks a card for printing when its zone is Lombardia. Set before the tables are opened,
        // so the records are calculated with it from the start.
        t.calcFields = [](db::Record &r) {
            r.setCalculated(card::Stampa, r.text(card::Zona) == u"Lombardia");
        };
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        // Sorting by city backwards gives an order that the keys alone wouldn't, so an export that
        // ignored the list's order would show up.
        t.setSortedBy({u"[Citta] DESC"_s, u"[Cognome_Nome] ASC"_s});
        t.applySort();
        t.moveTo(7);
        // The row's identity is kept rather than its number, so the last check recognises the card
        // itself.
        const qint64 current = t.rowAt(7).rowid;

        // Worked out from the zone by row number, without using the calculated mark or moving the
        // current card.
        QStringList expected;
        for (int i = 0; i < t.recordCount(); ++i)
            if (t.textAt(i, card::Zona) == u"Lombardia")
                expected << t.textAt(i, card::ID_Anagrafica);
        // At least three cards are needed to make the order visible, and fewer than all of them to
        // show that the others are left out.
        QVERIFY(expected.size() > 2 && expected.size() < t.recordCount());

        QTemporaryDir dir;
        const QJsonArray rows = readBack(
            u"csv"_s, writeTemp(dir, u"x.csv"_s, exportAll(a, printing::ExportFormat::Csv, true)));
        QStringList ids;
        // Starts at 1 to skip the header row.
        for (int i = 1; i < rows.size(); ++i)
            ids << rows[i].toArray()[card::ID_Anagrafica].toString();
        QCOMPARE(ids, expected);
        // The user's card is where it was.
        QCOMPARE(t.rowAt(t.recNo()).rowid, current);
    }

    void lettersTakeTheSelectedCardsTextsInTheListsOrder()
    {
        TestFolder folder(40);
        archive::Archive a;
        db::Table &t = a.cards();
        t.calcFields = [](db::Record &r) {
            r.setCalculated(card::Stampa, r.text(card::Zona) == u"Lombardia");
        };
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        t.setSortedBy({u"[Citta] DESC"_s});
        t.applySort();
        t.moveTo(3);
        const qint64 current = t.rowAt(3).rowid;
        // Each selected card is a list of pairs, field name and text, with the field constants as
        // index. The call goes through the table and must put the current card back, which the
        // last line checks.
        const auto selected = printing::selectedCardTexts(t);
        QStringList expected;
        for (int i = 0; i < t.recordCount(); ++i)
            if (t.textAt(i, card::Zona) == u"Lombardia")
                expected << t.textAt(i, card::Cognome_Nome);
        QCOMPARE(selected.size(), expected.size());
        for (int i = 0; i < selected.size(); ++i) {
            // All stored fields are expected, empty ones included; leaving one out would shift the
            // indexes after it.
            QCOMPARE(selected[i].size(), card::StoredFieldCount);
            QCOMPARE(selected[i][card::Cognome_Nome],
                     std::make_pair(u"Cognome_Nome"_s, expected[i]));
        }
        QCOMPARE(t.rowAt(t.recNo()).rowid, current);
    }

    void calcOpensTheCsvWithItsColumnsAndAccents()
    {
        Fixture fx;
        QTemporaryDir dir;
        const QString csv =
            writeTemp(dir, u"schede.csv"_s, exportAll(fx.archive, printing::ExportFormat::Csv));
        // A profile of its own inside the temporary folder keeps the run apart from the user's
        // settings and from a LibreOffice that is already open. The option takes a URL, not a
        // path.
        const QString profile = QUrl::fromLocalFile(dir.filePath(u"profilo"_s)).toString();
        // As Calc's import proposes for this file: ';' between fields, '"' around texts,
        // UTF-8; then back out as a plain comma-separated UTF-8 file.
        const auto convert = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(soffice(), QStringList{u"-env:UserInstallation="_s + profile, u"--headless"_s,
                                           u"--norestore"_s}
                                   + args);
            // A failed check leaves only this lambda, not the test. The test itself stops at the
            // next check of its own: the .ods must exist, and the rows read back must match in
            // number.
            QVERIFY(p.waitForFinished(180000));
            QCOMPARE(p.exitCode(), 0);
        };
        // 59 is the semicolon, 34 the double quote, 76 UTF-8 and 1 the first line to read. No
        // output folder is given, so schede.ods lands in the working directory.
        convert({u"--infilter=CSV:59,34,76,1"_s, u"--convert-to"_s, u"ods"_s, csv});
        QVERIFY(QFile::exists(dir.filePath(u"schede.ods"_s)));
        // The second conversion also produces a schede.csv. In the same folder it would replace
        // the file the program wrote, and the comparison below would set Calc's output against
        // itself.
        QDir().mkpath(dir.filePath(u"out"_s));
        convert({u"--convert-to"_s, u"csv:Text - txt - csv (StarCalc):44,34,76,1"_s, u"--outdir"_s,
                 dir.filePath(u"out"_s), dir.filePath(u"schede.ods"_s)});
        // Both sides carry the apostrophes the program added, so they are compared with each other
        // and not with the table.
        const QJsonArray original = readBack(u"csv"_s, csv);
        const QJsonArray viaCalc = readBack(u"csv"_s, dir.filePath(u"out/schede.csv"_s), u","_s);
        QCOMPARE(viaCalc.size(), original.size());
        for (int i = 0; i < original.size(); ++i) {
            const QJsonArray a = original[i].toArray();
            const QJsonArray b = viaCalc[i].toArray();
            QCOMPARE(b.size(), card::StoredFieldCount);
            for (int f : {int(card::Cognome_Nome), int(card::Indirizzo), int(card::Note),
                          int(card::Tipologia)}) {
                // Calc keeps a line break as LF.
                QCOMPARE(b[f].toString(), a[f].toString().replace(u"\r\n"_s, u"\n"_s));
            }
        }
    }

    // The OpenDocument spreadsheet, written by the program itself, opened by Calc: every text
    // as it is (phone numbers as texts, keeping their zero and plus), the number a number, the
    // dates dates.
    void calcOpensTheSpreadsheetWithTextsAndDates()
    {
        Fixture fx;
        QTemporaryDir dir;
        const QString ods =
            writeTemp(dir, u"schede.ods"_s, exportAll(fx.archive, printing::ExportFormat::Ods));
        const QString profile = QUrl::fromLocalFile(dir.filePath(u"profilo"_s)).toString();
        QDir().mkpath(dir.filePath(u"out"_s));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Comma-separated UTF-8, every text cell quoted, cells as shown.
        p.start(soffice(), {u"-env:UserInstallation="_s + profile, u"--headless"_s,
                            u"--norestore"_s, u"--convert-to"_s,
                            u"csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true"_s,
                            u"--outdir"_s, dir.filePath(u"out"_s), ods});
        QVERIFY(p.waitForFinished(180000));
        QCOMPARE(p.exitCode(), 0);
        const QString csv = dir.filePath(u"out/schede.csv"_s);
        const QJsonArray rows = readBack(u"csv"_s, csv, u","_s);
        db::Table &t = fx.archive.cards();
        QCOMPARE(rows.size(), t.recordCount() + 1);
        QCOMPARE(rows[0].toArray()[card::Citta].toString(), u"Città"_s);
        for (int i = 0; i < t.recordCount(); ++i) {
            const QJsonArray row = rows[i + 1].toArray();
            QCOMPARE(row.size(), card::StoredFieldCount);
            for (int f = 0; f < card::StoredFieldCount; ++f) {
                const QVariant v = t.valueAt(i, f);
                // Unlike in the CSV, no apostrophe is expected: the spreadsheet states the type of
                // each cell, so "=HYPERLINK(..." is stored as text and shown unchanged.
                QString expected = v.metaType().id() == QMetaType::QDateTime
                                       ? db::DateFormat::formatDateTime(v.toDateTime())
                                       : t.textAt(i, f);
                expected.replace(u"\r\n"_s, u"\n"_s); // Calc keeps a line break as LF
                QCOMPARE(row[f].toString(), expected);
            }
        }
        QFile raw(csv);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // Texts are quoted, the date and the number are not: Calc took them as such.
        QVERIFY(bytes.contains(",\"+39 0521 123456\",,\"333 1234567\","));
        QVERIFY(bytes.contains(",04/03/2027,"));
        // The first card follows the header's line end: its key 1 is bare, so a number, and its
        // name starts with the fixture's letter A.
        QVERIFY(bytes.contains("\n1,\"A "));
    }

    void exportRunAsksBeforeReplacingAndReportsAnEmptySelection()
    {
        TestFolder folder(20);
        archive::Archive a;
        bool selected = false;
        // Reads the variable by reference, so changing it marks all the cards or none of them.
        a.cards().calcFields = [&](db::Record &r) { r.setCalculated(card::Stampa, selected); };
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();

        QStringList warnings;
        QStringList informed;
        QStringList questions;
        bool answer = false;
        int chosen = 0;
        printing::ExportRun run(
            a.cards(), nullptr, [&](const QString &text) { warnings << text; },
            [&](const QString &text) {
                questions << text;
                return answer;
            });
        run.setShowInformation([&](const QString &text) { informed << text; });
        const QString target = folder.file(u"schede.vcf"_s);
        // Takes the place of the save dialog: it always gives the same file and format, and counts
        // how often it is asked.
        run.setChooseFile([&](const QString &) {
            ++chosen;
            return printing::ExportRun::Choice{target, printing::ExportFormat::VCard};
        });

        run.run();
        // An empty selection is found before a file is asked for: there is a warning, the chooser
        // isn't called and nothing is created.
        QCOMPARE(warnings, QStringList{printing::emptySelectionMessage()});
        QCOMPARE(chosen, 0);
        QVERIFY(!QFile::exists(target));

        selected = true;
        // Calculated fields are kept with the records. Without this call the next run could still
        // see the old marks and report an empty selection again.
        a.cards().invalidateCalculated();
        warnings.clear();
        run.run();
        QCOMPARE(chosen, 1);
        // The target doesn't exist yet, so there is nothing to confirm.
        QVERIFY(questions.isEmpty());
        QCOMPARE(folder.read(u"schede.vcf"_s).count("BEGIN:VCARD"), 20);
        // A completed export is news, not a warning.
        QVERIFY(warnings.isEmpty());
        // value(0) gives an empty text if no message came, so the check fails instead of reading
        // past the end.
        QVERIFY(informed.value(0).contains(u"Esportate 20 schede"_s));

        // Content that no export would write: after the answer no it must still be there byte for
        // byte, and after yes it must be gone.
        folder.write(u"schede.vcf"_s, "mio file");
        run.run();
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].startsWith(u"   Il file "_s) && questions[0].endsWith(u"   "_s));
        QCOMPARE(folder.read(u"schede.vcf"_s), QByteArray("mio file"));
        answer = true;
        run.run();
        QCOMPARE(folder.read(u"schede.vcf"_s).count("BEGIN:VCARD"), 20);
    }

    // The save dialog: a name's own suffix says the format, whichever filter is shown; a name
    // without one takes the filter's format and suffix.
    void theSaveDialogTakesTheFormatTheNameSays_data()
    {
        // The columns are the name typed, whether the vCard filter is shown, the file expected on
        // disk and whether its content is a vCard.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("vcardFilter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("vcard");
        QTest::newRow("vcf under the csv filter")
            << u"rubrica.vcf"_s << false << u"rubrica.vcf"_s << true;
        QTest::newRow("csv under the vcard filter")
            << u"foglio.csv"_s << true << u"foglio.csv"_s << false;
        QTest::newRow("no suffix, csv filter") << u"schede"_s << false << u"schede.csv"_s << false;
        QTest::newRow("no suffix, vcard filter") << u"schede"_s << true << u"schede.vcf"_s << true;
    }
    void theSaveDialogTakesTheFormatTheNameSays()
    {
        QFETCH(QString, typed);
        QFETCH(bool, vcardFilter);
        QFETCH(QString, written);
        QFETCH(bool, vcard);
        TestFolder folder(3);
        archive::Archive a;
        a.cards().calcFields = [](db::Record &r) { r.setCalculated(card::Stampa, true); };
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        printing::ExportRun run(
            a.cards(), nullptr, [](const QString &) {}, [](const QString &) { return true; });
        // The dialog opens in the test's own folder, so a bare name such as "schede" ends up where
        // folder.read looks for it.
        run.setStartFolder(folder.file(QString()));
        bool answered = false;
        // run() blocks while the modal dialog is open. The timer is set beforehand and fires in
        // the dialog's event loop, where it can fill in the name and accept.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            const QStringList filters = dialog->nameFilters();
            // The CSV filter comes first and the vCard filter second.
            dialog->selectNameFilter(filters.value(vcardFilter ? 1 : 0));
            dialog->selectFile(typed);
            answered = true;
            // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and being virtual it still runs the file dialog's own version.
            static_cast<QDialog *>(dialog)->accept();
        });
        run.run();
        QVERIFY(answered);
        const QByteArray bytes = folder.read(written);
        QVERIFY2(!bytes.isEmpty(), qPrintable(written));
        // The content decides, not the name: a vCard starts with BEGIN:VCARD, a CSV with the byte
        // order mark, and exactly one of the two must hold.
        QCOMPARE(bytes.startsWith("BEGIN:VCARD"), vcard);
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), !vcard);
    }

    void stoppingLeavesNoFile()
    {
        TestFolder folder(5);
        archive::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        printing::TableDataSource source(a.cards());
        // The last argument is called as the export goes on, and false stops it. Refusing from the
        // first call leaves a count of 0 cards although the folder holds five.
        const printing::ExportOutcome outcome = printing::exportCards(
            source, buffer, printing::ExportFormat::Csv, false, [](int, int) { return false; });
        QVERIFY(outcome.stopped);
        QCOMPARE(outcome.cards, 0);
    }

    void theDialogsExportButtonStoresTheSelectionAndRunsTheExport()
    {
        TestFolder folder(10);
        archive::Archive a;
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        Tfrm_stampa dialog(a);
        dialog.setWorkFolder(folder.path());
        QCOMPARE(dialog.btn_esporta()->text(), u"Esporta..."_s);
        QVERIFY(dialog.rect().contains(dialog.btn_esporta()->geometry()));

        // Declared before the report, which is given its address, so it outlives it.
        report::DataSourceRegistry registry;
        core::LogSink log;
        report::Report report(&registry, log);
        printing::PrintSelection stored;
        int stores = 0;
        int exports = 0;
        QStringList warnings;
        printing::PrintRun run(
            a.cards(), report, dialog,
            [&](const printing::PrintSelection &s) {
                stored = s;
                ++stores;
            },
            [&](const QString &t) { warnings << t; });
        int letters = 0;
        // The handlers only count, so the test sees which button was used without writing a file
        // or a letter.
        run.setExportHandler([&] { ++exports; });
        run.setLettersHandler([&] { ++letters; });
        // Runs once the dialog is open, as the call below returns only when it closes. The zone is
        // changed before the click, so the stored selection proves that the dialog's state at that
        // moment was taken.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.sel_zona()->setCurrentIndex(1);
            dialog.btn_esporta()->click();
        });
        run.LMDButtonPanel2Buttons2Click();
        QCOMPARE(stores, 1);
        QCOMPARE(exports, 1);
        QCOMPARE(stored.zona, dialog.sel_zona()->itemText(1));
        QVERIFY(warnings.isEmpty());

        QVERIFY(dialog.rect().contains(dialog.btn_lettere()->geometry()));
        QVERIFY(!dialog.btn_lettere()->geometry().intersects(dialog.btn_esporta()->geometry()));
        // The same run and dialog are used a second time. The selection is stored again, making
        // two, while exports stays at 1: each button calls only its own handler.
        QTimer::singleShot(0, &dialog, [&] { dialog.btn_lettere()->click(); });
        run.LMDButtonPanel2Buttons2Click();
        QCOMPARE(stores, 2);
        QCOMPARE(letters, 1);
        QCOMPARE(exports, 1);
        QVERIFY(warnings.isEmpty());
    }
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
