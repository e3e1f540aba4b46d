/*
 * Fills .docx, .odt and .doc templates from a card through a headless word processor, and checks
 * the conversion of field texts and the dialog that picks a template. The tests share one runner,
 * made in initTestCase, whose office also turns the .odt fixture into the .doc template that
 * fillsTemplate needs. Messages for the user collect in m_warnings and failures while closing in
 * m_errors, and both are emptied before each test. closeAsUser() stands for the user closing a
 * window: the runner then saves that document as ultimo.doc, and the result arrives through the
 * event loop.
 */
#include "platform/core/errorsink.h"
#include "platform/office/document.h"
#include "platform/office/error.h"
#include "word/opendialog.h"
#include "word/placeholders.h"
#include "word/worddocumentrunner.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Records the texts of what the runner reports, in place of the application's error report.
struct RecordingSink final : core::ErrorSink
{
    // Keeps a reference, so the list must live longer than the sink.
    explicit RecordingSink(QStringList &texts) : m_texts(texts) {}
    void report(std::exception_ptr failure) noexcept override
    {
        // A failure without a text is left out, so the size of the list is the number of messages,
        // not of failures.
        if (const QString text = core::failureText(failure); !text.isEmpty())
            m_texts << text;
    }

private:
    QStringList &m_texts;
};

const QString kFixtures = QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/word/fixtures/");
// Whatever the template's format, the saved ultimo.doc must begin with these bytes.
const QByteArray kOle2Magic("\xD0\xCF\x11\xE0", 4);

// Empty when the file cannot be opened, so a check for leading bytes then fails instead of passing
// unnoticed.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A card as the card table gives it: the stored fields in field order with their texts.
word::CardTexts card(const QString &name = u"Rossi Mario [Anagrafica.Citta]"_s)
{
    // The values cover the special cases: a placeholder inside the name, "True" with and without a
    // line feed, a CR LF pair and several empty fields. Citta has to stay after Cognome_Nome,
    // since the placeholder in the name is replaced only when Citta's turn comes.
    return {{u"ID_Anagrafica"_s, u"7"_s},
            {u"Cognome_Nome"_s, name},
            {u"Indirizzo"_s, u"Via Roma 1"_s},
            {u"Citta"_s, u"Udine"_s},
            {u"Telefono"_s, u"0432 123456"_s},
            {u"Fax"_s, QString()},
            {u"Cellulare"_s, QString()},
            {u"Email"_s, u"True"_s},
            {u"Tipologia"_s, u"True\n"_s},
            {u"Gruppo"_s, u"A"_s},
            {u"Zona"_s, u"Nord"_s},
            {u"Contatto"_s, u"Telefono"_s},
            {u"Note"_s, u"riga uno\r\nriga due"_s},
            {u"Primo_contatto"_s, u"01/02/2024"_s},
            {u"Esito_primo"_s, QString()},
            {u"Prossimo_appuntamento"_s, u"15/03/2024 10:30"_s},
            {u"Note_Prossimo"_s, QString()},
            {u"Acquisti_fatti"_s, QString()},
            {u"Possibilita_future"_s, QString()},
            {u"Scheda_creata"_s, u"01/02/2024"_s},
            {u"Scheda_modificata"_s, u"02/02/2024"_s}};
}

// prova.* filled with card(): every occurrence, other letter case, an unknown placeholder
// left, an empty field gone, the name's "[Anagrafica.Citta]" replaced at Citta's turn, the
// note's CR LF a paragraph break, "True" as "Vero", "True" + LF as "True".
const QString kFilled = u"Gentile Rossi Mario Udine,\n"
                        "Rossi Mario Udine abita in Via Roma 1, Udine.\n"
                        "Fax:.\n"
                        "Ignoto: [Anagrafica.Sconosciuto].\n"
                        "Note: riga uno\n"
                        "riga due\n"
                        "Email: Vero; tipo: True; scheda 7.\n"
                        "Fine Rossi Mario Udine."_s;

} // namespace

class TestWord : public QObject
{
    Q_OBJECT

private:
    // Stays first among the members so that it is destroyed last: templates, output and the office
    // profiles all lie in it.
    QTemporaryDir m_dir;
    QStringList m_warnings;
    QStringList m_errors; // what the runner's close handler failed with
    // Bound to m_errors, which therefore has to be declared above it.
    RecordingSink m_sink{m_errors};
    // Last of the members, so it is destroyed first; its warning callback writes into m_warnings
    // and it was given m_sink.
    std::unique_ptr<word::WordDocumentRunner> m_runner;

    // Each profile name gives a separate folder, which keeps the runner of noWordProcessor apart
    // from the shared one.
    office::Settings settings(const QString &profile) const
    {
        office::Settings s;
        s.headless = true;
        s.profileDir = m_dir.filePath(profile);
        return s;
    }
    // The callback captures this, so the runner must not outlive the test object.
    std::unique_ptr<word::WordDocumentRunner> makeRunner(office::Settings s)
    {
        auto runner = std::make_unique<word::WordDocumentRunner>(
            std::move(s), [this](const QString &text) { m_warnings << text; }, m_sink);
        runner->setDocumentsFolder(m_dir.filePath(u"Documenti"_s));
        return runner;
    }
    // A fresh copy of a template of tests/fixtures in the test's folder; false when there is
    // none, for the caller's QVERIFY.
    [[nodiscard]] bool copyFixture(const QString &name, QString &to)
    {
        to = m_dir.filePath(name);
        // QFile::copy does not overwrite, and an earlier test may have left a copy behind. That
        // there is often nothing to remove does not matter.
        QFile::remove(to);
        return QFile::copy(kFixtures + name, to);
    }
    // The text of a saved document, through the word processor.
    QString textOf(const QString &path)
    {
        // Uses the shared runner's office. closeSavesUltimoDoc calls this even after that office
        // has ended, so asking for a document must be able to start it again.
        auto doc = m_runner->office().newDocument(path);
        const QString text = doc->text();
        doc->close();
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_runner = makeRunner(settings(u"profilo"_s));
        // The .doc template, made from the .odt one by the word processor itself.
        QString provaOdt;
        QVERIFY(copyFixture(u"prova.odt"_s, provaOdt));
        auto doc = m_runner->office().newDocument(provaOdt);
        // This is the file the "doc" row of fillsTemplate opens; the fixtures folder is not asked
        // for a prova.doc.
        doc->saveAs(m_dir.filePath(u"prova.doc"_s));
        doc->close();
    }
    // QTest calls this before each data row as well as before each test without rows, so the
    // counts below start from zero.
    void init()
    {
        m_warnings.clear();
        m_errors.clear();
    }
    void cleanupTestCase() { m_runner.reset(); }

    // Only a text that is exactly "True" or "False" is translated, and that is decided before line
    // feeds are dropped: "True" plus LF is no match, loses its LF and stays "True". Dropping every
    // LF also turns CR LF into a lone CR, while lone LFs vanish and join their neighbours, as in
    // "unodue".
    void wordFieldText_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("True") << u"True"_s << u"Vero"_s;
        QTest::newRow("False") << u"False"_s << QString();
        QTest::newRow("True then LF") << u"True\n"_s << u"True"_s;
        QTest::newRow("False then LF") << u"False\n"_s << u"False"_s;
        QTest::newRow("other case") << u"true"_s << u"true"_s;
        QTest::newRow("TRUE") << u"TRUE"_s << u"TRUE"_s;
        QTest::newRow("padded") << u" True"_s << u" True"_s;
        QTest::newRow("CR LF pairs") << u"uno\r\ndue\r\ntre"_s << u"uno\rdue\rtre"_s;
        QTest::newRow("lone LFs") << u"\nuno\n\ndue\n"_s << u"unodue"_s;
        QTest::newRow("lone CR") << u"uno\rdue"_s << u"uno\rdue"_s;
        QTest::newRow("empty") << QString() << QString();
        // Characters with a meaning in patterns or replacement strings must come through
        // unchanged.
        QTest::newRow("other characters")
            << u"[Anagrafica.Email] $1 & \\ \t"_s << u"[Anagrafica.Email] $1 & \\ \t"_s;
    }
    void wordFieldText()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(word::WordFieldText(in), out);
    }

    // The list keeps the order given, wraps each name as "[Anagrafica.name]" and passes each text
    // through the same conversion as WordFieldText: "a\r\nb" becomes "a\rb" and "False" becomes
    // empty.
    void placeholderListKeepsFieldOrder()
    {
        const QList<word::Placeholder> list = word::placeholderList(
            {{u"ID_Anagrafica"_s, u"12"_s}, {u"Note"_s, u"a\r\nb"_s}, {u"Email"_s, u"False"_s}});
        const QList<word::Placeholder> expected{{u"[Anagrafica.ID_Anagrafica]"_s, u"12"_s},
                                                {u"[Anagrafica.Note]"_s, u"a\rb"_s},
                                                {u"[Anagrafica.Email]"_s, QString()}};
        QCOMPARE(list, expected);
    }

    void fillsTemplate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("docx") << u"prova.docx"_s;
        QTest::newRow("odt") << u"prova.odt"_s;
        QTest::newRow("doc") << u"prova.doc"_s;
    }
    void fillsTemplate()
    {
        QFETCH(QString, name);
        QString path = m_dir.filePath(name);
        // "prova.docx" does not end in ".doc", so only the row whose template initTestCase made
        // goes without a copy.
        if (!name.endsWith(u".doc"_s))
            QVERIFY(copyFixture(name, path));
        // Read before and again while the filled document is still open: the template's own file
        // must stay the same byte for byte.
        const QByteArray before = readAll(path);
        m_runner->produce(path, card());
        QVERIFY(m_warnings.isEmpty());
        // The busy cursor must have been taken down again by the time produce() returns.
        QVERIFY(!QGuiApplication::overrideCursor());
        office::Document *doc = m_runner->currentDocument();
        QVERIFY(doc);
        QCOMPARE(doc->text(), kFilled);
        QCOMPARE(readAll(path), before);
        // Closed by the test, since unreadableTemplateLeavesTheProgramWorking later expects
        // currentDocument() to be null.
        doc->close();
    }

    void templateWithoutPlaceholders()
    {
        QString modelloDocx;
        QVERIFY(copyFixture(u"senza_segnaposto.docx"_s, modelloDocx));
        m_runner->produce(modelloDocx, card());
        QVERIFY(m_warnings.isEmpty());
        QCOMPARE(m_runner->currentDocument()->text(), u"Nessun segnaposto qui."_s);
        m_runner->currentDocument()->close();
    }

    // Two produced documents open at once: each close saves that one.
    void closeSavesUltimoDoc()
    {
        QSignalSpy saved(m_runner.get(), &word::WordDocumentRunner::documentSaved);
        QString provaOdt;
        QVERIFY(copyFixture(u"prova.odt"_s, provaOdt));
        // currentDocument() follows the latest document, so the pointer to the first is taken
        // before the second is produced.
        m_runner->produce(provaOdt, card(u"Primo"_s));
        office::Document *first = m_runner->currentDocument();
        QString provaDocx;
        QVERIFY(copyFixture(u"prova.docx"_s, provaDocx));
        m_runner->produce(provaDocx, card(u"Secondo"_s));
        office::Document *second = m_runner->currentDocument();
        QVERIFY(first && second && first != second);
        // Both documents are saved under this one name, so the later close replaces the earlier
        // file.
        const QString ultimo = m_dir.filePath(u"Documenti/ultimo.doc"_s);
        QCOMPARE(m_runner->lastDocumentPath(), ultimo);

        first->closeAsUser();
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.takeFirst().at(0).toString(), ultimo);
        QVERIFY(readAll(ultimo).startsWith(kOle2Magic));
        // The text is read now, because closing the second document overwrites the file.
        QVERIFY(textOf(ultimo).startsWith(u"Gentile Primo,\n"_s));
        // Made like any file of the user's, not private like a temporary one.
        QFile plain(m_dir.filePath(u"Documenti/semplice.txt"_s));
        // An ordinary file made in the same folder is the yardstick, so the check holds whatever
        // default permissions the user has. Opening it also shows that the runner created
        // Documenti, since the test does not.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QCOMPARE(QFile::permissions(ultimo), plain.permissions());
        QVERIFY(!second->isClosed());

        QVERIFY(m_runner->office().isConnected());
        second->closeAsUser();
        QVERIFY(saved.wait(10000));
        // The last one closed: the office we started for them has gone.
        QVERIFY(!m_runner->office().isConnected());
        QVERIFY(readAll(ultimo).startsWith(kOle2Magic));
        // The same path now holds the second letter, so each close saved its own document.
        QVERIFY(textOf(ultimo).startsWith(u"Gentile Secondo,\n"_s));
        QVERIFY(m_errors.isEmpty());
        QVERIFY(!m_runner->currentDocument());
    }

    void closeThatCannotSaveIsReported()
    {
        // An ordinary file takes the place of the documents folder, so nothing can be created
        // beneath it and the save on closing has to fail.
        const QString blocked = m_dir.filePath(u"bloccato"_s);
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly)); // a file where the folder should be
        file.close();
        m_runner->setDocumentsFolder(blocked);
        QSignalSpy saved(m_runner.get(), &word::WordDocumentRunner::documentSaved);
        QString provaOdt;
        QVERIFY(copyFixture(u"prova.odt"_s, provaOdt));
        m_runner->produce(provaOdt, card());
        m_runner->currentDocument()->closeAsUser();
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
        // Keeps the event loop running a little longer, so that a second report of the same
        // failure would show in the next line.
        QTest::qWait(100);
        QCOMPARE(m_errors.size(), 1); // once
        QVERIFY(m_errors.constFirst().startsWith(u"   "_s));
        QCOMPARE(saved.count(), 0);
        // The runner is shared, so the tests that follow need the usual folder back.
        m_runner->setDocumentsFolder(m_dir.filePath(u"Documenti"_s));
    }

    void unreadableTemplateLeavesTheProgramWorking()
    {
        const QString broken = m_dir.filePath(u"rotto.doc"_s);
        QFile f(broken);
        // The byte array is given its length, 12, because it contains zero bytes; repeated 40
        // times it makes 480 bytes.
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Binary that no import filter takes (text would open as a plain-text document).
        f.write(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x01\xff", 12).repeated(40));
        // Closed before produce() so that the office finds the whole content on disk.
        f.close();
        m_runner->produce(broken, card());
        QCOMPARE(m_warnings, QStringList{word::cannotReachWordText()});
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!m_runner->currentDocument());

        // The same runner must still fill a good template after the failure. init() does not run
        // in between, so the single warning from above is still in the list and the count must
        // stay at 1.
        QString provaDocx;
        QVERIFY(copyFixture(u"prova.docx"_s, provaDocx));
        m_runner->produce(provaDocx, card());
        QCOMPARE(m_warnings.size(), 1);
        QCOMPARE(m_runner->currentDocument()->text(), kFilled);
        m_runner->currentDocument()->close();
    }

    // An office that is missing or ends at once: one message, soon, under the busy cursor;
    // no second try at showing it.
    void noWordProcessor_data()
    {
        // An empty script means that the path keeps pointing at a program that does not exist.
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("not installed") << QByteArray();
        QTest::newRow("ends at once") << QByteArray("#!/bin/sh\nexit 1\n");
    }
    void noWordProcessor()
    {
        QFETCH(QByteArray, script);
        office::Settings s = settings(u"nessuno"_s);
        s.sofficePath = m_dir.filePath(u"non/installato/soffice"_s);
        // Two minutes against the limit of 60 seconds checked below: the test passes only if the
        // runner notices the missing or ended office itself, rather than waiting for this timeout.
        s.startTimeout = std::chrono::minutes(2);
        if (!script.isEmpty()) {
            s.sofficePath = m_dir.filePath(u"soffice-che-esce"_s);
            QFile f(s.sofficePath);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(script) == script.size());
            // Has to be closed before it is run, because Linux refuses to execute a file that is
            // still open for writing.
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        auto runner = std::make_unique<word::WordDocumentRunner>(
            s,
            [this](const QString &text) {
                // The cursor is looked at while the message is being given, as it is gone once
                // produce() returns. If it is not the wait cursor, a second text is added, and the
                // comparison with a one-entry list fails.
                const QCursor *cursor = QGuiApplication::overrideCursor();
                m_warnings << text;
                if (!cursor || cursor->shape() != Qt::WaitCursor)
                    m_warnings << u"(senza cursore di attesa)"_s;
            },
            m_sink);
        QElapsedTimer clock;
        clock.start();
        QString provaDocx;
        QVERIFY(copyFixture(u"prova.docx"_s, provaDocx));
        runner->produce(provaDocx, card());
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_warnings, QStringList{u"   Impossibile collegarsi a Microsoft Word !   "_s});
        QVERIFY(m_errors.isEmpty());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!runner->currentDocument());
    }

    void openDialog()
    {
        // The templates folder is the word subfolder of the working folder, and the dialog is
        // expected to open there.
        QDir(m_dir.path()).mkpath(u"lavoro/word"_s);
        const QString chosen = m_dir.filePath(u"lavoro/word/lettera.docx"_s);
        QVERIFY(QFile::copy(kFixtures + u"prova.docx"_s, chosen));
        QWidget parent;
        QString directory, filter, preset;
        // Must be called before chooseTemplate, which blocks while the dialog is open: the timer
        // then fires inside the dialog's own event loop. The flag is captured by value because the
        // parameter is gone by that time; the other variables belong to the test function and
        // still exist.
        auto answer = [&](bool accept) {
            QTimer::singleShot(0, &parent, [&, accept] {
                auto *dialog = parent.findChild<QFileDialog *>(u"OpenDialog1"_s);
                QVERIFY(dialog && dialog->isVisible());
                // What the dialog shows is only recorded here and is compared after chooseTemplate
                // has returned.
                directory = dialog->directory().absolutePath();
                filter = dialog->nameFilters().join(u';');
                if (auto *edit = dialog->findChild<QLineEdit *>())
                    preset = edit->text();
                if (accept) {
                    dialog->selectFile(chosen);
                    // accept() is protected in QFileDialog but public in QDialog. Being virtual,
                    // it still runs the file dialog's version.
                    static_cast<QDialog *>(dialog)->accept();
                } else {
                    dialog->reject();
                }
            });
        };
        const QString work = m_dir.filePath(u"lavoro"_s) + u'/';
        answer(true);
        QCOMPARE(word::chooseTemplate(&parent, work), chosen);
        QCOMPARE(directory, m_dir.filePath(u"lavoro/word"_s));
        QCOMPARE(filter, u"Word (*.doc*)"_s);
        // Cancelling gives an empty path. The file name field of this second dialog already holds
        // the name chosen in the first, so the choice is remembered from one call to the next.
        answer(false);
        QCOMPARE(word::chooseTemplate(&parent, work), QString());
        QCOMPARE(preset, u"lettera.docx"_s);
    }
};

QTEST_MAIN(TestWord)
#include "tst_word.moc"
