// One document for a whole selection, built in a real LibreOffice (headless, own profile).

#include "platform/office/document.h"
#include "platform/office/office.h"
#include "word/mailmerge.h"
#include "word/placeholders.h"
#include "word/worddocumentrunner.h"

#include <QFile>
#include <QSignalSpy>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QString kFixtures = QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/word/fixtures/");

// All 21 fields are present, in table order, and empty except for the three arguments. Order
// matters: Citta comes after Cognome_Nome, so a Citta placeholder inside a name is still replaced.
word::CardTexts card(const QString &name, const QString &town, const QString &note = {})
{
    word::CardTexts c;
    const QStringList fields = {u"ID_Anagrafica"_s,
                                u"Cognome_Nome"_s,
                                u"Indirizzo"_s,
                                u"Citta"_s,
                                u"Telefono"_s,
                                u"Fax"_s,
                                u"Cellulare"_s,
                                u"Email"_s,
                                u"Tipologia"_s,
                                u"Gruppo"_s,
                                u"Zona"_s,
                                u"Contatto"_s,
                                u"Note"_s,
                                u"Primo_contatto"_s,
                                u"Esito_primo"_s,
                                u"Prossimo_appuntamento"_s,
                                u"Note_Prossimo"_s,
                                u"Acquisti_fatti"_s,
                                u"Possibilita_future"_s,
                                u"Scheda_creata"_s,
                                u"Scheda_modificata"_s};
    for (const QString &f : fields)
        c.append({f, QString()});
    // Positions in the list above, counted from 0: 1 is Cognome_Nome, 3 is Citta and 12 is Note.
    // They shift if a field is inserted before them.
    c[1].second = name;
    c[3].second = town;
    c[12].second = note;
    return c;
}

// Pages of a document once laid out by a second office of its own.
int pdfPages(const QString &path)
{
    // The profile lies in this temporary folder because an soffice started on a profile already in
    // use hands its work to the running instance instead of doing it itself.
    QTemporaryDir dir;
    QProcess convert;
    convert.start(
        u"/usr/lib/libreoffice/program/soffice"_s,
        {u"-env:UserInstallation="_s + QUrl::fromLocalFile(dir.filePath(u"p"_s)).toString(),
         u"--headless"_s, u"--convert-to"_s, u"pdf"_s, u"--outdir"_s, dir.path(), path});
    if (!convert.waitForFinished(120000))
        return -1;
    QProcess info;
    // The converter names its output after the input, so lettere.doc gives lettere.pdf. If no PDF
    // was made, pdfinfo prints no page count and the result is -1.
    info.start(u"pdfinfo"_s, {dir.filePath(QFileInfo(path).completeBaseName() + u".pdf"_s)});
    info.waitForFinished(30000);
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(u"Pages:\\s+(\\d+)"_s).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

// Two tests build documents directly in the shared m_office. The two runner tests start offices of
// their own, each with its own profile folder under m_dir.
class TestMailMerge : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, whose folder holds its profile, so it is also destroyed before that
    // folder is removed.
    std::unique_ptr<office::Office> m_office;

private slots:
    void initTestCase()
    {
        office::Settings s;
        s.headless = true;
        s.profileDir = m_dir.filePath(u"profilo"_s);
        m_office = std::make_unique<office::Office>(s);
    }
    void cleanupTestCase() { m_office.reset(); }

    void oneLetterPerCardInTheGivenOrder()
    {
        // Bianchi's name contains the placeholder of a later field, Verdi's that of its own field
        // in lower case. The first must be replaced, the second must stay and must not send the
        // replacement round in circles.
        const std::vector<word::CardTexts> cards = {
            card(u"Rossi Mario"_s, u"Udine"_s, u"riga uno\r\nriga due"_s),
            card(u"Bianchi Anna [Anagrafica.Citta]"_s, u"Parma"_s),
            card(u"Verdi Luca [anagrafica.cognome_nome]"_s, u"Città di Castello"_s),
        };
        std::vector<std::pair<int, int>> steps;
        // The callback receives the letters done and the total, and returning true lets the work
        // go on; stoppingClosesTheHalfBuiltDocument covers the other answer.
        std::unique_ptr<office::Document> doc = word::buildMergedDocument(
            *m_office, kFixtures + u"prova.docx"_s, cards, [&](int done, int total) {
                steps.emplace_back(done, total);
                return true;
            });
        QVERIFY(doc);
        const QString text = doc->text();
        // Each card's name once, in order, each letter with its own town.
        const int a = int(text.indexOf(u"Rossi Mario"_s));
        const int b = int(text.indexOf(u"Bianchi Anna Parma"_s));
        // A value holding its own placeholder is not replaced again (nor forever).
        const int c = int(text.indexOf(u"Verdi Luca [anagrafica.cognome_nome] abita"_s));
        QVERIFY2(a >= 0 && b > a && c > b, qPrintable(text));
        // The only placeholders left: the template's unknown field in each letter, and Verdi's
        // own value wherever his name stands; the later placeholder Bianchi's name brought in
        // was replaced in its turn.
        QCOMPARE(text.count(u"[Anagrafica.Sconosciuto]"_s), 3);
        // Verdi's name stands three times in his letter. With one unknown field in each of the
        // three letters that makes the six below, counted without regard to case because his
        // placeholder is in lower case.
        QCOMPARE(text.count(u"Verdi Luca [anagrafica.cognome_nome]"_s), 3);
        QCOMPARE(text.count(u"[Anagrafica."_s, Qt::CaseInsensitive), 6);
        // U+FDD0 is a Unicode noncharacter that ordinary text does not contain, so none may remain
        // in the finished letters.
        QVERIFY(!text.contains(QChar(0xFDD0)));
        QCOMPARE(steps.back(), std::make_pair(3, 3));

        // Each letter on a page of its own: the document as the user would print it.
        const QString doc97 = m_dir.filePath(u"lettere.doc"_s);
        // Saved and closed here first, because a second office then opens the file to lay it out.
        doc->saveAs(doc97);
        doc->close();
        QCOMPARE(pdfPages(doc97), 3);
    }

    // A merge from a good template succeeds without a warning; one from a missing template returns
    // false with exactly one. Neither may emit documentSaved or create the file at
    // lastDocumentPath().
    void theRunnerShowsItAndItsCloseLeavesTheLastDocumentAlone()
    {
        office::Settings s;
        s.headless = true;
        s.profileDir = m_dir.filePath(u"profilo2"_s);
        QStringList warnings;
        core::LogSink log;
        word::WordDocumentRunner runner(
            s, [&](const QString &t) { warnings << t; }, log);
        runner.setDocumentsFolder(m_dir.filePath(u"documenti"_s));
        QSignalSpy saved(&runner, &word::WordDocumentRunner::documentSaved);
        QVERIFY(runner.produceMerged(kFixtures + u"prova.docx"_s,
                                     {card(u"Rossi"_s, u"Udine"_s), card(u"Neri"_s, u"Pavia"_s)}));
        QVERIFY(warnings.isEmpty());
        QVERIFY(!runner.produceMerged(kFixtures + u"manca.docx"_s, {card(u"Rossi"_s, u"Udine"_s)}));
        QCOMPARE(warnings, QStringList{word::cannotReachWordText()});
        // Runs the event loop for a moment, so that a signal arriving late would still be counted.
        QTest::qWait(200);
        QCOMPARE(saved.count(), 0);
        QVERIFY(!QFile::exists(runner.lastDocumentPath()));
    }

    // The letters and a document for one card open at once: closing the one card's document
    // leaves the letters open, and closing the last of them ends the office started for them.
    void theOfficeEndsOnlyWithTheLastDocumentOfEitherKind()
    {
        office::Settings s;
        s.headless = true;
        s.profileDir = m_dir.filePath(u"profilo3"_s);
        QStringList warnings;
        core::LogSink log;
        word::WordDocumentRunner runner(
            s, [&](const QString &t) { warnings << t; }, log);
        runner.setDocumentsFolder(m_dir.filePath(u"documenti3"_s));
        QSignalSpy saved(&runner, &word::WordDocumentRunner::documentSaved);
        runner.produce(kFixtures + u"prova.docx"_s, card(u"Rossi"_s, u"Udine"_s));
        // The runner lends these pointers. The test does not use them after closing the documents,
        // but asks the runner again or only compares addresses.
        office::Document *single = runner.currentDocument();
        QVERIFY(single);
        QVERIFY(runner.produceMerged(kFixtures + u"prova.docx"_s,
                                     {card(u"Rossi"_s, u"Udine"_s), card(u"Neri"_s, u"Pavia"_s)}));
        office::Document *letters = runner.lettersDocument();
        QVERIFY(letters && letters != single);

        single->closeAsUser();
        // The close is handled through the event loop. The signal shows that it is finished, so
        // the checks on the letters after it mean something.
        QVERIFY(saved.wait(10000));
        QVERIFY(!letters->isClosed());
        QVERIFY(runner.office().isConnected());
        QCOMPARE(runner.lettersDocument(), letters);

        letters->closeAsUser();
        // The office goes away some time after the close, so its state is polled for up to ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!runner.office().isConnected(), 10000);
        QVERIFY(!runner.lettersDocument());
        QVERIFY(warnings.isEmpty());
    }

    // The callback returns false as soon as two letters are reported done, well short of the five.
    // The caller then gets a null pointer rather than a document with some of the letters.
    void stoppingClosesTheHalfBuiltDocument()
    {
        const std::vector<word::CardTexts> cards(5, card(u"Rossi"_s, u"Udine"_s));
        std::unique_ptr<office::Document> doc = word::buildMergedDocument(
            *m_office, kFixtures + u"prova.docx"_s, cards, [](int done, int) { return done < 2; });
        QVERIFY(!doc);
    }
};

QTEST_MAIN(TestMailMerge)
#include "tst_mailmerge.moc"
