/*
 * Tests a report as the application uses it: loading layouts, showing the preview, opening the
 * designer and reporting what goes wrong. The preview and the designer are modal, so showReport
 * and designReport return only when their window closes; the tests therefore queue timers first,
 * which run inside the modal loop, look at the window and close it. Warnings are collected in
 * m_messages and failures in m_failures, both emptied before each test, while the 30 cards and the
 * registry are shared by all of them. Layouts come from the source tree or are written to a
 * temporary folder.
 */
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/report/designer/designer.h"
#include "platform/report/frfformat.h"
#include "platform/report/previewwindow.h"
#include "platform/report/report.h"
#include "tests/platform/report/samplecards.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// Records what the report and its windows report, in place of the application's error report.
struct RecordingSink final : core::ErrorSink
{
    // A failure whose text is empty is not recorded, so the size of the list counts only the
    // failures that have something to say.
    void report(std::exception_ptr failure) noexcept override
    {
        if (const QString text = core::failureText(failure); !text.isEmpty())
            texts << text;
    }
    QStringList texts;
};

// A source whose first record cannot be read, with an exception not of the report's own.
class BrokenSource final : public DataSource
{
public:
    QString name() const override { return u"Guasto"_s; }
    QStringList fieldNames() const override { return {u"Nome"_s}; }
    // A plain standard exception, to show that errors foreign to the report are caught and passed
    // on as well.
    void first() override { throw std::runtime_error("disco staccato"); }
    void next() override {}
    // Saying that there are records keeps the source from being taken for an empty one and
    // skipped.
    bool eof() const override { return false; }
    QVariant value(const QString &) const override { return {}; }
    void saveBookmark() override {}
    void restoreBookmark() override {}
};

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

    MemoryDataSource m_cards{u"Anagrafica"_s, reportsamples::cardFields()};
    DataSourceRegistry m_registry;
    QTemporaryDir m_dir;
    QStringList m_messages;
    // Reports hold on to this sink by reference, as they do to the registry by address, so a
    // report must not outlive the test object.
    RecordingSink m_failures;

    // The message handler stores the warnings instead of opening a box, which would wait for a
    // click.
    std::unique_ptr<Report> makeReport()
    {
        auto r = std::make_unique<Report>(&m_registry, m_failures);
        r->setTitle(u"Prossimi appuntamenti"_s);
        r->setMessageHandler([this](const QString &text) { m_messages << text; });
        return r;
    }

    // Returns the full path, ready for loadFromFile. The file is closed as the method ends, so its
    // content is on disk by the time the caller loads it.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Presses the button `text` of the next message box, from inside its modal loop; the
    // box's question goes to *question. Gives up when the returned flag is cleared.
    static std::shared_ptr<bool> answerNextBox(const QString &text, QString *question = nullptr)
    {
        // The flag is shared between the caller and the timers, so a timer that fires late can
        // still read it. The question pointer is not protected in this way: clear the flag before
        // the string goes out of scope.
        auto waiting = std::make_shared<bool>(true);
        // 300 further tries, 10 ms apart, give the box about three seconds to appear.
        lookForBox(text, question, waiting, 300);
        return waiting;
    }
    static void lookForBox(const QString &text, QString *question, std::shared_ptr<bool> waiting,
                           int tries)
    {
        // Captured by value, because the call that queued the timer has returned by the time it
        // fires. Each try queues the next one until a box is found, the tries run out or the flag
        // is cleared.
        QTimer::singleShot(10, qApp, [=] {
            if (!*waiting)
                return;
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                if (tries > 0)
                    lookForBox(text, question, waiting, tries - 1);
                return;
            }
            *waiting = false;
            // Read before the click, which ends the box.
            if (question)
                *question = box->text();
            // The label is compared whole, so the caller must pass it exactly as the button shows
            // it.
            for (QAbstractButton *b : box->buttons())
                if (b->text() == text)
                    b->click();
        });
    }

    // Runs `check` on the modal window that the next call opens, then closes it; a question
    // on the way out is answered with `answer`.
    template<typename F> void onModal(F check, bool *seen, const QString &answer = u"Non salvare"_s)
    {
        *seen = false;
        // Queued before the modal call and run by its event loop. If no modal window is up by
        // then, *seen stays false, which the test can check. What the check refers to must live
        // until the modal call returns.
        QTimer::singleShot(0, this, [check, seen, answer] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            *seen = true;
            check(w);
            // Queued before close(), which does not return while a question is open. Clearing the
            // flag afterwards ends the search if no question came.
            auto pending = answerNextBox(answer);
            w->close();
            *pending = false;
        });
    }

    // onModal for the designer: another window fails the test, and is closed all the same.
    template<typename F>
    void onDesigner(F check, bool *seen, const QString &answer = u"Non salvare"_s)
    {
        onModal(
            [check](QWidget *w) {
                auto *d = qobject_cast<Designer *>(w);
                // On failure this returns from the inner function only, so onModal still goes on
                // to close the window and the test does not hang.
                QVERIFY2(d, "the modal window is the designer");
                check(d);
            },
            seen, answer);
    }

private slots:
    void initTestCase()
    {
        m_registry.add(u"frm_main"_s, &m_cards);
        m_cards.setRows(reportsamples::cards(30));
    }

    void init()
    {
        // Qt Test calls init before each test, and again for each data row, so counts of messages
        // start from zero.
        m_messages.clear();
        m_failures.texts.clear();
    }

    void missingFileThrowsAndKeepsTheLayout()
    {
        auto r = makeReport();
        r->loadFromFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
        // A copy to compare with later. It must not be empty, or keeping the layout and losing it
        // would look the same.
        const ReportDocument before = r->document();
        QVERIFY(!before.isEmpty());
        try {
            r->loadFromFile(m_dir.filePath(u"sparito.frf"_s));
            QFAIL("a missing layout must fail");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::NotFound);
        }
        QVERIFY(r->document() == before);
        // The error was thrown to the caller, so it must not be shown as a message too.
        QVERIFY(m_messages.isEmpty());
    }

    // A layout whose first page takes long shows a progress window that answers: its stop
    // button ends the build, no preview opens and the cards stand where they stood.
    void slowFirstPageCanBeStopped()
    {
        ReportDocument doc;
        Band b;
        b.type = BandType::MasterData;
        b.dataSource = u"frm_main.Anagrafica"_s;
        b.height = 5;
        // As many items as a band may hold, each growing with its text and so needing its height
        // worked out, in ten bands over 30 cards: enough work to be caught while still building.
        for (int i = 0; i < limits::kMaxItemsPerBand; ++i) {
            Item t;
            t.geometry = QRectF(0, 0, 190, 5);
            t.grow = true;
            t.text = u"[Anagrafica.Cognome_Nome] [Anagrafica.Citta] [RIGA]"_s;
            b.items.push_back(t);
        }
        for (int i = 0; i < 10; ++i)
            doc.bands.push_back(b);
        auto r = makeReport();
        r->setDocument(doc);
        r->setShowProgress(true); // at once, not after half a second
        // Not the first card, so that going back to it can be told from a plain rewind.
        m_cards.setPosition(4);
        bool stopped = false, previewed = false;
        QElapsedTimer clock;
        clock.start();
        QTimer watcher;
        watcher.setInterval(20);
        // The timer repeats because the moment the progress window appears is not known. A preview
        // that opens by mistake is noted and closed, or the test would wait for ever.
        connect(&watcher, &QTimer::timeout, this, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (qobject_cast<PreviewWindow *>(w)) {
                previewed = true;
                w->close();
            }
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && !stopped) {
                stopped = true;
                // The only push button looked for is the first one in the dialog, its cancel
                // button. The stopped flag makes sure that it is pressed once.
                p->findChild<QPushButton *>()->click();
            }
        });
        watcher.start();
        const QStringList &failures = m_failures.texts;
        QVERIFY(!r->showReport());
        QVERIFY(stopped);
        QVERIFY(!previewed);
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(m_messages.isEmpty()); // the user's own stop needs no message
        QVERIFY(failures.isEmpty());
        QCOMPARE(m_cards.position(), 4);
    }

    // The preview takes the layout's file name for its PDF; its caption stays the report's.
    void previewNamesThePdfAfterTheLayout()
    {
        auto r = makeReport();
        r->loadFromFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
        QCOMPARE(r->documentName(), u"elenco_clienti"_s);
        QString caption, name;
        // Title and name are copied out while the preview is open, since showReport comes back
        // only after it has closed.
        QTimer::singleShot(50, this, [&] {
            auto *p = qobject_cast<PreviewWindow *>(QApplication::activeModalWidget());
            QVERIFY(p);
            caption = p->windowTitle();
            name = p->documentName();
            p->close();
        });
        QVERIFY(r->showReport());
        QCOMPARE(caption, u"Prossimi appuntamenti"_s);
        QCOMPARE(name, u"elenco_clienti"_s);
    }

    void unreadableLayoutIsReportedAndLeavesAnEmptyReport()
    {
        auto r = makeReport();
        r->loadFromFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
        // The XML breaks off inside a tag. Unlike a missing file, which throws and keeps the old
        // layout, an unreadable one gives a message and leaves the report empty.
        r->loadFromFile(write(u"rotto.frf"_s, "<quirella-report version=\"1\"><band"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(u"rotto.frf"_s), qPrintable(m_messages[0]));
        QVERIFY(r->document().isEmpty());
    }

    void unknownSourceIsWarnedAndLeftOut()
    {
        auto r = makeReport();
        // The first band names a source that is not registered. The second names the right one in
        // other letter case and must still be found, which is why just one message is expected.
        r->loadFromFile(write(u"altro.frf"_s,
                              "<quirella-report version=\"1\">"
                              "<band type=\"MasterData\" dataSource=\"frm_altro.Clienti\">"
                              "<text>[Clienti.Nome]</text></band>"
                              "<band type=\"MasterData\" dataSource=\"FRM_MAIN.anagrafica\">"
                              "<text>[Anagrafica.Cognome_Nome]</text></band>"
                              "</quirella-report>"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].contains(u"«frm_altro.Clienti»"_s));
        QVERIFY(m_messages[0].startsWith(u"   "_s));
        const BuiltReport built = r->build();
        // The first text on the page is that of card 0, so the band left out has printed nothing
        // ahead of it.
        QCOMPARE(built.texts(0).first(), reportsamples::card(0)[u"Cognome_Nome"_s].toString());
    }

    void showReportOpensTheModalPreviewAndPutsTheCardBack()
    {
        auto r = makeReport();
        r->loadFromFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
        // The build moves through the cards, so the sixth one is chosen here and must be the
        // current one again after the preview closes.
        m_cards.setPosition(5);
        bool seen = false;
        QString caption;
        bool maximised = false;
        int pages = 0;
        onModal(
            [&](QWidget *w) {
                auto *preview = qobject_cast<PreviewWindow *>(w);
                QVERIFY(preview);
                caption = w->windowTitle();
                maximised = w->windowState() & Qt::WindowMaximized;
                pages = preview->pageCount();
            },
            &seen);
        QVERIFY(r->showReport());
        QVERIFY(seen);
        QCOMPARE(caption, u"Prossimi appuntamenti"_s);
        QVERIFY(maximised);
        QCOMPARE(pages, 1);
        QCOMPARE(m_cards.position(), 5);
    }

    // A layout that does not build, or a source that fails on the first page: the failure
    // reaches the error sink once, not the warnings, and no preview opens.
    void buildFailureGoesToTheErrorSinkWithoutPreview_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QString>("text");
        // The source exists but the field does not. Loading gives no message; the failure comes
        // only when the report is built.
        QTest::newRow("unknown field")
            << QByteArray("<quirella-report version=\"1\">"
                          "<band type=\"MasterData\" dataSource=\"frm_main.Anagrafica\">"
                          "<text>[Anagrafica.Inesistente]</text></band></quirella-report>")
            << u"Inesistente"_s;
        // The exception's own words must arrive with three spaces on either side, the form in
        // which the error text is given.
        QTest::newRow("source fails")
            << QByteArray("<quirella-report version=\"1\">"
                          "<band type=\"MasterData\" dataSource=\"guasti.Guasto\">"
                          "<text>[Guasto.Nome]</text></band></quirella-report>")
            << u"   disco staccato   "_s;
    }
    void buildFailureGoesToTheErrorSinkWithoutPreview()
    {
        QFETCH(QByteArray, layout);
        QFETCH(QString, text);
        BrokenSource broken;
        m_registry.add(u"guasti"_s, &broken);
        // The registry is shared and has been given the address of a local object, so it must be
        // removed even if a check fails. The guard is declared after the source and so runs before
        // the source is destroyed.
        const auto unregister = qScopeGuard([&] { m_registry.remove(&broken); });
        auto r = makeReport();
        r->loadFromFile(write(u"errato.frf"_s, layout));
        QVERIFY(m_messages.isEmpty());
        const QStringList &failures = m_failures.texts;
        bool seen = false;
        // Nothing to check: this only notes and closes a window that should not have opened.
        onModal([](QWidget *) {}, &seen);
        QVERIFY(!r->showReport());
        // Without a modal loop the queued timer has not run yet. It is run here, while the flag it
        // writes to still exists.
        QCoreApplication::processEvents();
        QVERIFY(!seen);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(text), qPrintable(failures[0]));
        QVERIFY(m_messages.isEmpty());
    }

    void designerOnAnEmptyReportShowsOneBlankPageAndKeepsChanges()
    {
        auto r = makeReport();
        QVERIFY(r->document().isEmpty());
        bool seen = false;
        bool blank = false;
        onDesigner(
            [&](Designer *d) {
                // Looked at before the band is added. An empty report must show one sheet 297 mm
                // high, at the designer's scale.
                blank = d->document().isEmpty() && d->pageGraphic()
                        && d->pageGraphic()->rect().height() == 297 * Designer::kScale;
                d->addBand(BandType::MasterData);
            },
            &seen);
        r->designReport();
        QVERIFY(seen);
        QVERIFY(blank);
        // The window was closed with "Non salvare", and the band is still in the report: that
        // answer refuses the file, not the change.
        QCOMPARE(r->document().bands.size(), std::size_t(1));
    }

    // Esc, the close box and "Chiudi" all ask; "Non salvare" keeps the changes in memory with
    // their undo history, "Annulla" goes back, "Salva" writes the file.
    void closingTheDesignerWithChangesAsks()
    {
        auto r = makeReport();
        const QString path = m_dir.filePath(u"modificato.frf"_s);
        // The test saves to the layout, so it works on a copy and leaves the one in the source
        // tree alone.
        QVERIFY(QFile::copy(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"),
                            path));
        r->loadFromFile(path);
        const ReportDocument saved = r->document();

        QString question;
        bool stillOpen = false;
        bool seen = false;
        // Does without onDesigner because the window is closed twice here, with a different answer
        // each time.
        QTimer::singleShot(0, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *d = qobject_cast<Designer *>(modal);
            if (!d && modal)
                modal->close();
            QVERIFY2(d, "the modal window is the designer");
            seen = true;
            // 37.125 is 297 / 8, which a double holds exactly, so the value can be compared for
            // equality later.
            d->setBandHeight(0, 37.125);
            // The answer is queued before the key is pressed, because the key click returns only
            // once the question has been answered.
            auto pending = answerNextBox(u"Annulla"_s, &question);
            QTest::keyClick(d, Qt::Key_Escape);
            *pending = false;
            stillOpen = d->isVisible();
            pending = answerNextBox(u"Non salvare"_s);
            d->findChild<QAction *>(u"actionClose"_s)->trigger();
            *pending = false;
        });
        r->designReport();
        QVERIFY(seen);
        QVERIFY2(question.contains(u"Salvare le modifiche"_s), qPrintable(question));
        QVERIFY(question.startsWith(u"   "_s) && question.endsWith(u"   "_s));
        QVERIFY(stillOpen);
        // The change is in the report's memory, while the file still equals the layout first
        // loaded.
        QCOMPARE(r->document().bands[0].height, 37.125);
        QVERIFY(loadReportFile(path) == saved);

        // Opened again: the same unsaved state, which undo takes back.
        QString title;
        int undoSteps = -1;
        onDesigner(
            [&](Designer *d) {
                title = d->windowTitle();
                // One step on the undo stack is the change of height made in the first session.
                // Undoing it and setting 41.5 gives "Salva" a value that can be told from both
                // earlier ones.
                undoSteps = d->undoStack()->index();
                d->undoStack()->undo();
                d->setBandHeight(0, 41.5);
            },
            &seen, u"Salva"_s);
        r->designReport();
        QVERIFY2(title.endsWith(u" *"_s), qPrintable(title));
        QCOMPARE(undoSteps, 1);
        QCOMPARE(loadReportFile(path).bands[0].height, 41.5);
        QVERIFY(r->document() == loadReportFile(path));

        // Saved: the close box closes without a question.
        question.clear();
        onDesigner([&](Designer *d) { title = d->windowTitle(); }, &seen);
        // Started before designReport so as to catch the text of a box, should one appear. The
        // string must stay empty.
        auto pending = answerNextBox(u"Non salvare"_s, &question);
        r->designReport();
        *pending = false;
        QVERIFY(!title.endsWith(u" *"_s));
        QCOMPARE(question, QString());
    }

    // A layout replaced by a load starts a designer of its own: no undo of the other layout.
    void loadStartsTheDesignerAfresh()
    {
        auto r = makeReport();
        bool seen = false;
        // Leaves one undo step behind, the one that the load below must do away with.
        onDesigner([&](Designer *d) { d->addBand(BandType::PageHeader); }, &seen);
        r->designReport();
        QCOMPARE(r->document().bands.size(), std::size_t(1));
        r->loadFromFile(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/elenco_clienti.frf"));
        int undoSteps = -1;
        // The count covers undone steps as well as done ones, so 0 means that the history is truly
        // empty.
        onDesigner([&](Designer *d) { undoSteps = d->undoStack()->count(); }, &seen);
        r->designReport();
        QVERIFY(seen);
        QCOMPARE(undoSteps, 0);
    }

    void designerAfterALoadShowsThatLayout()
    {
        auto r = makeReport();
        const QString path =
            QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/etichette_indirizzi.frf");
        r->loadFromFile(path);
        bool seen = false;
        QString file;
        std::size_t bands = 0;
        // The designer must hold the path as well as the layout that was loaded; this label layout
        // has a single band.
        onDesigner(
            [&](Designer *d) {
                file = d->filePath();
                bands = d->document().bands.size();
            },
            &seen);
        r->designReport();
        QCOMPARE(file, path);
        QCOMPARE(bands, std::size_t(1));
    }

    void titleIsAProperty()
    {
        auto r = makeReport();
        QCOMPARE(r->property("Title").toString(), u"Prossimi appuntamenti"_s);
        // setProperty returns true only for a property the class declares, so this also proves
        // that ShowProgress can be reached by name.
        QVERIFY(r->setProperty("ShowProgress", false));
        QVERIFY(!r->showProgress());
    }
};

QTEST_MAIN(TestReport)
#include "tst_report.moc"
