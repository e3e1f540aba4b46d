// The print run over a real archive with the real report engine: the selection dialog and the
// modal preview are answered by a script that acts on each modal window as it opens.

#include "archive/archive.h"
#include "cards/cardsearch.h"
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/db/table.h"
#include "platform/report/designer/designer.h"
#include "platform/report/previewwindow.h"
#include "platform/report/report.h"
#include "printing/frm_stampa.h"
#include "printing/printrun.h"
#include "printing/tabledatasource.h"
#include "tests/support/testarchive.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGraphicsRectItem>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

// Records what the report reports, in place of the application's error report.
struct RecordingSink final : core::ErrorSink
{
    // A failure whose text comes back empty is left out, so the size of texts counts just the
    // failures that have something to tell.
    void report(std::exception_ptr failure) noexcept override
    {
        if (const QString text = core::failureText(failure); !text.isEmpty())
            texts << text;
    }
    QStringList texts;
};

// Acts on the modal windows that open while a handler runs: step i gets the i-th one. A window
// left open by its step, or one with no step, is closed so that the test cannot hang.
class ModalScript final : public QObject
{
public:
    using Step = std::function<void(QWidget *)>;

    // Has to be built before the handler is called: the handler blocks in the modal window's own
    // event loop, and the timer started here is what still runs inside that loop.
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
        m_timer.start();
    }
    // Counts windows without a step too, so a test that expects no preview can compare it with 1.
    int seen() const { return m_seen; }

private:
    void poll()
    {
        // Forgets a window once it is hidden, so the same dialog object shown a second time counts
        // as a new window.
        if (m_current && !m_current->isVisible())
            m_current = nullptr;
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == m_current)
            return;
        // Set before the step runs: if the step lets events through, poll() is entered again and
        // must not treat the same window as a further one.
        m_current = w;
        ++m_seen;
        // The count is one ahead of the index: the first window raises it to 1 and gets
        // m_steps[0]. With two steps, a third window gets none and is just closed.
        if (size_t(m_seen) <= m_steps.size())
            m_steps[size_t(m_seen) - 1](w);
        // The preview steps leave their window open and rely on this close to let the run go on.
        if (w->isVisible())
            w->close();
    }

    std::vector<Step> m_steps;
    QTimer m_timer;
    // Turns null when the window is deleted, so a later window that happens to get the same
    // address is not taken for the old one.
    QPointer<QWidget> m_current;
    int m_seen = 0;
};

// Runs the pdftotext tool, where "-" sends the text to standard output. If the tool cannot be
// started or takes longer than 30 seconds the result is empty, and the checks that look for
// printed text then fail.
QString pdfText(const QString &pdf)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s});
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns the keys in the order they are printed, repeats included: "#12# #7#" gives 12 and 7.
// Comparing the list with the table's therefore checks order and selection at once.
QList<qint64> idsIn(const QString &text)
{
    QList<qint64> out;
    static const QRegularExpression id(u"#(\\d+)#"_s);
    for (auto it = id.globalMatch(text); it.hasNext();)
        out << it.next().captured(1).toLongLong();
    return out;
}

// Prints nothing but the key of each card, between marks that idsIn() can find. The band's
// condition is the print flag, so the printed keys show what the flag let through.
const QByteArray kIdsLayout =
    "<quirella-report version=\"1\">"
    "<band type=\"MasterData\" height=\"6\" dataSource=\"frm_main.Anagrafica\""
    " condition=\"[Anagrafica.Stampa]\">"
    "<text x=\"0\" y=\"0\" w=\"60\" h=\"5\" size=\"9\">#[Anagrafica.ID_Anagrafica]#</text>"
    "</band></quirella-report>";

} // namespace

// Each test builds its own Window with a fresh archive, writes the layouts it needs, sets up a
// ModalScript and then calls the button's handler. The handler returns when the windows are
// closed; what holds only during the run, such as the sort, is recorded by the preview step.
class TestPrintRun : public QObject
{
    Q_OBJECT

    // What the main window holds: the archive, the print flag, the registry with the five
    // tables, frReport1, the dialog and the run.
    struct Window
    {
        // First among the members so that it is destroyed last, after the archive and the dialog
        // that use its files.
        TestFolder folder;
        archive::Archive a;
        printing::PrintFlagRule flag;
        cards::CardSearch search;
        report::DataSourceRegistry registry;
        std::unique_ptr<printing::ArchiveDataSources> sources;
        // Has to precede frReport1, whose initialiser takes it by reference.
        RecordingSink failures; // what the report and its windows fail with
        report::Report frReport1{&registry, failures};
        Tfrm_stampa frm_stampa{a};
        QStringList warnings;
        QStringList reportMessages;
        int stored = 0;
        // Last, because it works on the table, the report and the dialog above, and so goes before
        // them.
        std::unique_ptr<printing::PrintRun> run;

        // The hook and the filter are in place before first(), so the first view of the cards
        // already has its flags and obeys the search.
        explicit Window(int cards = 40) : folder(cards)
        {
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
            db::Table &t = a.cards();
            // Uses the real clock, so which cards count as upcoming depends on when the test runs;
            // the tests work out their expected cards from the table instead of fixing them.
            t.calcFields = [this](db::Record &r) {
                r.setCalculated(card::Stampa, flag(r, [] { return QDateTime::currentDateTime(); }));
            };
            t.filterRecord = [this](const db::Record &r) { return search.accept(r); };
            t.setFiltered(true);
            t.first();
            sources = std::make_unique<printing::ArchiveDataSources>(a, registry);
            frReport1.setMessageHandler([this](const QString &text) { reportMessages << text; });
            frm_stampa.setWorkFolder(folder.path());
            // The folder must exist before a layout is added, as QFile::copy() does not create
            // directories.
            QDir(folder.path()).mkdir(u"stampe"_s);
            run = std::make_unique<printing::PrintRun>(
                t, frReport1, frm_stampa,
                [this](const printing::PrintSelection &s) {
                    // Counts the confirmations, so a test can tell a cancelled dialog (0) from one
                    // that was confirmed but not printed (1).
                    ++stored;
                    flag.setSelection(s);
                    // Follows setSelection(), so that flags computed from here on use the new
                    // choice. With upcoming only they also depend on the clock, hence the volatile
                    // mark on the next line.
                    a.cards().invalidateCalculated();
                    a.cards().setCalculatedVolatile(s.upcomingOnly);
                },
                [this](const QString &text) { warnings << text; });
        }
        db::Table &cards() { return a.cards(); }
        // Relies on the folder's path ending with a separator, as nothing is put between the two
        // parts.
        QString layout(const QString &name) const { return folder.path() + u"stampe/"_s + name; }
        void addLayout(const QString &name, const QByteArray &content) const
        {
            folder.write(u"stampe/"_s + name, content);
        }
        void addSample(const QString &name) const
        {
            QFile::copy(QStringLiteral(QUIRELLA_SOURCE_DIR "/data/stampe/") + name, layout(name));
        }
        // The keys in the order the table shows them, so one comparison covers both the sort and
        // the filter.
        QList<qint64> viewIds()
        {
            QList<qint64> out;
            for (int i = 0; i < cards().recordCount(); ++i)
                out << cards().valueAt(i, card::ID_Anagrafica).toLongLong();
            return out;
        }
        qint64 currentId() { return cards().value(card::ID_Anagrafica).toLongLong(); }
    };

    // A dialog step: optional changes, then "Stampa".
    static ModalScript::Step confirm(std::function<void(Tfrm_stampa &)> change = {})
    {
        // Holds its own copy of the change, since the step runs later, from the script's timer,
        // when confirm() has long returned.
        return [change](QWidget *w) {
            auto *d = qobject_cast<Tfrm_stampa *>(w);
            // A failed check here leaves the step, not the test: the script then closes the window
            // and the test goes on, already marked as failed.
            QVERIFY(d);
            if (change)
                change(*d);
            d->BitBtn1()->click();
        };
    }

    // A preview step that keeps the report's text (through a PDF export) and runs a check.
    ModalScript::Step preview(QString *text, std::function<void()> check = {})
    {
        // Writes through the pointer while the handler is running, so the caller's string has to
        // outlive the script. The check runs with the preview still open, before the run puts the
        // table back.
        return [this, text, check](QWidget *w) {
            auto *p = qobject_cast<report::PreviewWindow *>(w);
            QVERIFY(p);
            m_caption = w->windowTitle();
            // The same file is written for each preview, so its text is read at once.
            const QString pdf = m_dir.filePath(u"anteprima.pdf"_s);
            QVERIFY(p->exportTo(pdf));
            *text = pdfText(pdf);
            if (check)
                check();
        };
    }

    QTemporaryDir m_dir;
    QString m_caption;

private slots:
    // Runs before each test and data row, so a caption left by an earlier preview cannot satisfy a
    // later check.
    void init() { m_caption.clear(); }

    void cancelDoesNothing()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        w.cards().moveTo(3);
        const qint64 id = w.currentId();
        ModalScript script({[](QWidget *d) {
            QVERIFY(qobject_cast<Tfrm_stampa *>(d));
            // Changes the dialog before leaving it, to show that a choice made and then abandoned
            // has no effect.
            qobject_cast<Tfrm_stampa *>(d)->rb_prox()->click();
            QTest::keyClick(d, Qt::Key_Escape);
        }});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(script.seen(), 1);
        QCOMPARE(w.stored, 0);
        QVERIFY(w.warnings.isEmpty());
        // The document stays empty: the layout is in the folder, but a cancelled run does not load
        // it.
        QVERIFY(w.frReport1.document().isEmpty());
        QCOMPARE(w.currentId(), id);
    }

    void missingLayoutIsWarnedAboutAndChangesNothingElse_data()
    {
        QTest::addColumn<bool>("upcoming");
        QTest::newRow("all cards") << false;
        QTest::newRow("upcoming only") << true;
    }

    void missingLayoutIsWarnedAboutAndChangesNothingElse()
    {
        QFETCH(bool, upcoming);
        Window w;
        // The folder is not empty, but a text file is no layout, so the dialog has nothing to
        // select.
        w.addLayout(u"note.txt"_s, "x");
        w.cards().setSortedBy({u"[Citta] DESC"_s});
        w.cards().applySort();
        w.cards().moveTo(4);
        const QList<qint64> order = w.viewIds();
        ModalScript script({confirm([upcoming](Tfrm_stampa &d) {
            if (upcoming)
                d.rb_prox()->click();
        })});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(script.seen(), 1); // no preview
        QCOMPARE(w.warnings, QStringList{u"   Manca la selezione del tracciato di stampa!   "_s});
        QCOMPARE(w.stored, 1); // "Stampa" was pressed: the selection is confirmed
        QCOMPARE(w.flag.selection().upcomingOnly, upcoming);
        // Holds for the upcoming row too: the appointment sort is not left behind when the run
        // stops at the warning.
        QCOMPARE(w.cards().sortedBy(), QStringList{u"[Citta] DESC"_s});
        QCOMPARE(w.viewIds(), order);
        QCOMPARE(w.cards().recNo(), 4);
    }

    void upcomingOnlyRunsInAppointmentOrderAndRestoresTheSortAfter_data()
    {
        QTest::addColumn<QStringList>("sort");
        QTest::newRow("clicked column") << QStringList{u"[Citta] DESC"_s, u"[Cognome_Nome]"_s};
        // No sort at all is put back too: the cards return to the order they were read in.
        QTest::newRow("no sort") << QStringList();
    }

    void upcomingOnlyRunsInAppointmentOrderAndRestoresTheSortAfter()
    {
        QFETCH(QStringList, sort);
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        w.cards().setSortedBy(sort);
        // Reads the cards again under the given sort, which for the empty one gives the order they
        // are stored in, the order expected back after the run.
        w.cards().refresh();
        const QList<qint64> before = w.viewIds();
        // A card other than the first, so that ending on record 0 is seen to be the run's doing.
        w.cards().moveTo(9);

        QString text;
        QStringList sortDuring;
        QList<QDateTime> appointments;
        QList<qint64> upcomingIds;
        ModalScript script(
            {confirm([](Tfrm_stampa &d) { d.rb_prox()->click(); }), preview(&text, [&] {
                 db::Table &t = w.cards();
                 sortDuring = t.sortedBy();
                 for (int i = 0; i < t.recordCount(); ++i) {
                     appointments << t.valueAt(i, card::Prossimo_appuntamento).toDateTime();
                     // Collected in the table's own order while the preview is open; the printed
                     // keys have to match this list one for one.
                     if (t.valueAt(i, card::Stampa).toBool())
                         upcomingIds << t.valueAt(i, card::ID_Anagrafica).toLongLong();
                 }
             })});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(script.seen(), 2);
        QCOMPARE(m_caption, u"Prossimi appuntamenti"_s);
        QVERIFY(w.reportMessages.isEmpty());
        QVERIFY(w.failures.texts.isEmpty());

        QCOMPARE(sortDuring, QStringList{u"Prossimo_appuntamento"_s});
        QDateTime last;
        for (const QDateTime &a : std::as_const(appointments)) {
            // Cards without an appointment are skipped, so the check does not depend on which end
            // the sort puts them.
            if (!a.isValid())
                continue;
            QVERIFY(!last.isValid() || last <= a);
            last = a;
        }
        // The report read the cards in appointment order, only those still ahead.
        QVERIFY(!upcomingIds.isEmpty());
        // At least one card must be left out, or the comparison below would also hold for a report
        // that ignores the flag.
        QVERIFY(upcomingIds.size() < w.cards().recordCount());
        QCOMPARE(idsIn(text), upcomingIds);

        QCOMPARE(w.cards().sortedBy(), sort);
        QCOMPARE(w.viewIds(), before);
        QCOMPARE(w.cards().recNo(), 0);
    }

    void sortIsRestoredWhenTheRunFails_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<bool>("removedBeforeConfirm");
        // The layout itself can be read, but it names a field the cards lack, so the failure comes
        // while the report is being built.
        QTest::newRow("bad expression in the build")
            << QByteArray("<quirella-report version=\"1\"><band type=\"MasterData\""
                          " dataSource=\"frm_main.Anagrafica\">"
                          "<text>[Anagrafica.Inesistente]</text></band></quirella-report>")
            << false;
        QTest::newRow("layout removed after the list was read") << kIdsLayout << true;
    }

    void sortIsRestoredWhenTheRunFails()
    {
        QFETCH(QByteArray, layout);
        QFETCH(bool, removedBeforeConfirm);
        Window w;
        w.addLayout(u"guasto.frf"_s, layout);
        w.cards().setSortedBy({u"[Telefono] DESC"_s});
        w.cards().applySort();
        const QList<qint64> before = w.viewIds();
        // The step runs with the dialog open, when the list of layouts has been read; removing the
        // file now makes the run fail at loading it.
        ModalScript script({confirm([&](Tfrm_stampa &d) {
            d.rb_prox()->click();
            if (removedBeforeConfirm)
                QFile::remove(w.layout(u"guasto.frf"_s));
        })});
        bool thrown = false;
        try {
            w.run->LMDButtonPanel2Buttons2Click();
        } catch (const core::Error &e) {
            thrown = true;
            QCOMPARE(e.code(), core::ErrorCode::NotFound);
        }
        QCOMPARE(script.seen(), 1); // no preview
        // The two failures take different ways out: a missing file is thrown to the caller with
        // nothing recorded, a bad expression is recorded once and the handler returns normally.
        // Both must leave the sort as it was.
        QCOMPARE(thrown, removedBeforeConfirm);
        QCOMPARE(w.failures.texts.size(), removedBeforeConfirm ? 0 : 1);
        QVERIFY(w.reportMessages.isEmpty());
        QCOMPARE(w.cards().sortedBy(), QStringList{u"[Telefono] DESC"_s});
        QCOMPARE(w.viewIds(), before);
    }

    // The zone list sorts the cards by its own keys for the run: each zone once, with its count;
    // the list's order and card come back afterwards. With upcoming-only the appointment
    // order follows the layout's keys.
    void layoutSortGroupsTheCardsForTheRun_data()
    {
        QTest::addColumn<bool>("upcoming");
        QTest::newRow("all cards") << false;
        QTest::newRow("upcoming only") << true;
    }

    void layoutSortGroupsTheCardsForTheRun()
    {
        QFETCH(bool, upcoming);
        Window w(120);
        w.addSample(u"elenco_per_zona.frf"_s);
        w.cards().setSortedBy({u"[Cognome_Nome] DESC"_s});
        w.cards().applySort();
        w.cards().moveTo(5);
        const QList<qint64> before = w.viewIds();
        QString text;
        QStringList sortDuring;
        QMap<QString, int> zoneCounts;
        int printed = 0;
        ModalScript script({confirm([&](Tfrm_stampa &d) {
                                if (upcoming)
                                    d.rb_prox()->click();
                            }),
                            preview(&text, [&] {
                                db::Table &t = w.cards();
                                sortDuring = t.sortedBy();
                                for (int i = 0; i < t.recordCount(); ++i) {
                                    // Counts just the flagged cards, as the band does, so the
                                    // totals worked out here can be compared with the printed
                                    // ones.
                                    if (!t.valueAt(i, card::Stampa).toBool())
                                        continue;
                                    ++printed;
                                    QString zone = t.valueAt(i, card::Zona).toString();
                                    // Cards without a zone form a group of their own, under the
                                    // name the layout prints for it.
                                    ++zoneCounts[zone.isEmpty() ? u"(nessuna)"_s : zone];
                                }
                            })});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(script.seen(), 2);
        QVERIFY2(w.reportMessages.isEmpty(), qPrintable(w.reportMessages.join(u'\n')));
        QVERIFY2(w.failures.texts.isEmpty(), qPrintable(w.failures.texts.join(u'\n')));
        // The layout's keys come first, so each zone stays together; with upcoming only, the
        // appointment orders just the cards that tie on zone and name.
        QStringList expected{u"[Zona] ASC"_s, u"[Cognome_Nome] ASC"_s};
        if (upcoming)
            expected << u"Prossimo_appuntamento"_s;
        QCOMPARE(sortDuring, expected);
        // With one or two zones the grouping would hardly be tested.
        QVERIFY(zoneCounts.size() >= 3);
        for (auto it = zoneCounts.cbegin(); it != zoneCounts.cend(); ++it) {
            // A heading found twice would mean that a zone was split. The line break at the end
            // keeps a zone from also matching a longer name that begins with it.
            QCOMPARE(text.count(u"Zona: "_s + it.key() + u'\n'), 1);
            QVERIFY2(text.contains(u"Clienti nella zona %1: %2"_s.arg(it.key()).arg(it.value())),
                     qPrintable(it.key()));
        }
        QVERIFY(text.contains(u"Clienti in elenco: %1"_s.arg(printed)));
        QCOMPARE(w.cards().sortedBy(), QStringList{u"[Cognome_Nome] DESC"_s});
        QCOMPARE(w.viewIds(), before);
        QCOMPARE(w.cards().recNo(), 0); // read again in the restored order, as after upcoming-only
    }

    void layoutSortOnAFieldTheCardsLackFails()
    {
        Window w;
        // The layout is well formed and gets as far as the sort, which names a field that is not
        // in the card table.
        w.addLayout(u"strano.frf"_s,
                    "<quirella-report version=\"2\"><band type=\"MasterData\" height=\"6\""
                    " dataSource=\"frm_main.Anagrafica\" sort=\"Regione\"/></quirella-report>");
        w.cards().setSortedBy({u"[Citta] DESC"_s});
        w.cards().applySort();
        const QList<qint64> before = w.viewIds();
        ModalScript script({confirm()});
        try {
            w.run->LMDButtonPanel2Buttons2Click();
            QFAIL("a sort on a field the cards lack must fail");
        } catch (const core::Error &e) {
            // The message has to name the field, so the user can find it in the layout.
            QVERIFY2(e.text().contains(u"«Regione»"_s), qPrintable(e.text()));
        }
        QCOMPARE(script.seen(), 1);
        QCOMPARE(w.cards().sortedBy(), QStringList{u"[Citta] DESC"_s});
        QCOMPARE(w.viewIds(), before);
    }

    void allCardsRunKeepsTheSortAndPutsTheTableBackOnItsCard()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        w.cards().moveTo(17);
        const qint64 id = w.currentId();
        const QList<qint64> order = w.viewIds();
        const QStringList sort = w.cards().sortedBy();
        QString text;
        QStringList sortDuring;
        ModalScript script({confirm(), preview(&text, [&] { sortDuring = w.cards().sortedBy(); })});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(script.seen(), 2);
        QCOMPARE(sortDuring, sort);
        QCOMPARE(idsIn(text), order); // all on "Tutti": every card
        QCOMPARE(w.cards().sortedBy(), sort);
        // The report goes through the whole table, yet it ends on the record it started from; runs
        // that change the sort end on record 0 instead.
        QCOMPARE(w.cards().recNo(), 17);
        QCOMPARE(w.currentId(), id);
    }

    void theSearchLimitsTheReport()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        const int all = w.cards().recordCount();
        w.search.setText(u"Bergamo"_s);
        // The view is read after this move, so that it reflects the new search.
        w.cards().first();
        const QList<qint64> found = w.viewIds();
        QVERIFY(!found.isEmpty());
        // Between none and all: otherwise a report that ignores the search could print the same
        // cards.
        QVERIFY(found.size() < all);
        QString text;
        ModalScript script({confirm(), preview(&text)});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(idsIn(text), found);
    }

    void theConfirmedSelectionReachesTheReportThroughStampa()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        // Worked out from the zone field before the run, independently of the flag, so the
        // comparison covers the whole way from the dialog through the flag to the paper.
        QList<qint64> veneto;
        for (int i = 0; i < w.cards().recordCount(); ++i)
            if (w.cards().textAt(i, card::Zona) == u"Veneto"_s)
                veneto << w.cards().valueAt(i, card::ID_Anagrafica).toLongLong();
        QVERIFY(!veneto.isEmpty());
        QString text;
        ModalScript script(
            {confirm([](Tfrm_stampa &d) { d.sel_zona()->setCurrentText(u"Veneto"_s); }),
             preview(&text)});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(w.flag.selection().zona, u"Veneto"_s);
        QCOMPARE(idsIn(text), veneto);
    }

    void aCardBeingEditedIsSavedByTheRun()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        w.cards().moveTo(2);
        const qint64 id = w.currentId();
        w.cards().edit();
        // Left unposted on purpose: the run itself has to save the change.
        w.cards().setValue(card::Note, u"Modificata prima della stampa"_s);
        QString text;
        ModalScript script({confirm(), preview(&text)});
        w.run->LMDButtonPanel2Buttons2Click();
        QCOMPARE(w.cards().state(), db::TableState::Browse);
        // Asks the database directly, since the table would show the new text even if it had not
        // been written.
        QCOMPARE(w.folder.scalar(u"SELECT Note FROM Anagrafica WHERE ID_Anagrafica = %1"_s.arg(id)),
                 u"Modificata prima della stampa"_s);
        QCOMPARE(w.currentId(), id);
    }

    void designerBeforeAnyRunShowsOneBlankPageAndAfterARunTheLayoutRun()
    {
        Window w;
        w.addLayout(u"ids.frf"_s, kIdsLayout);
        bool blank = false;
        {
            // Lives in a block of its own so that its timer stops before the next script starts;
            // two scripts at once would both act on the same window.
            ModalScript script({[&](QWidget *d) {
                auto *designer = qobject_cast<report::Designer *>(d);
                QVERIFY(designer);
                blank =
                    designer->document().isEmpty() && designer->pageGraphic()
                    && designer->pageGraphic()->rect().height() == 297 * report::Designer::kScale;
                // The hints take their examples from the card table.
                QCOMPARE(designer->findChild<QLineEdit *>(u"propCondition"_s)->placeholderText(),
                         u"per esempio [Anagrafica.Stampa]"_s);
                QCOMPARE(designer->findChild<QLineEdit *>(u"propSort"_s)->placeholderText(),
                         u"per esempio Zona, Cognome_Nome"_s);
            }});
            printing::openDesigner(w.frReport1, w.folder.path());
            QCOMPARE(script.seen(), 1);
        }
        QVERIFY(blank);
        // The designer knows where the layouts are even though no run has set a layout yet.
        QCOMPARE(w.frReport1.layoutFolder(), w.folder.path() + u"stampe/"_s);

        {
            QString text;
            ModalScript script({confirm(), preview(&text)});
            w.run->LMDButtonPanel2Buttons2Click();
        }
        // Stays empty if the window is not a designer, and the comparison below then fails.
        QString file;
        ModalScript script({[&](QWidget *d) {
            if (auto *designer = qobject_cast<report::Designer *>(d))
                file = designer->filePath();
        }});
        printing::openDesigner(w.frReport1, w.folder.path());
        QCOMPARE(file, w.layout(u"ids.frf"_s));
    }

    void sampleLayoutsOverTheSampleArchive()
    {
        Window w;
        w.addSample(u"elenco_clienti.frf"_s);
        w.addSample(u"prossimi_appuntamenti.frf"_s);
        QString text;
        {
            // Leaves the list as the dialog opens it, on the first layout, which is the client
            // list.
            ModalScript script({confirm(), preview(&text)});
            w.run->LMDButtonPanel2Buttons2Click();
        }
        QVERIFY(w.reportMessages.isEmpty());
        QVERIFY(w.failures.texts.isEmpty());
        QVERIFY2(text.contains(u"Elenco clienti"_s), qPrintable(text.left(400)));
        // The first page already states the total, so the page count has to be known before that
        // page is finished.
        QVERIFY(text.contains(u"Pagina 1 di 2"_s));
        QVERIFY(text.contains(u"Pagina 2 di 2"_s));
        QVERIFY(text.contains(u"Clienti in elenco: 40"_s));
        for (int i = 0; i < w.cards().recordCount(); ++i)
            QVERIFY2(text.contains(w.cards().textAt(i, card::Telefono)),
                     qPrintable(w.cards().textAt(i, card::Telefono)));

        // The appointments list: the appointments still ahead, in date order.
        QString upcoming;
        {
            ModalScript script({confirm([](Tfrm_stampa &d) {
                                    // The second entry in the list, the appointments layout.
                                    d.scegli()->setCurrentRow(1);
                                    d.rb_prox()->click();
                                }),
                                preview(&upcoming)});
            w.run->LMDButtonPanel2Buttons2Click();
        }
        QVERIFY(w.reportMessages.isEmpty());
        QVERIFY(w.failures.texts.isEmpty());
        QVERIFY2(upcoming.contains(u"Prossimi appuntamenti"_s), qPrintable(upcoming.left(400)));
        // Ties an appointment to the place where its card appears in the printed text.
        struct Entry
        {
            QDateTime at;
            qsizetype pos;
        };
        QList<Entry> ahead;
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < w.cards().recordCount(); ++i) {
            const QDateTime a = w.cards().valueAt(i, card::Prossimo_appuntamento).toDateTime();
            // The list shows the mobile number, or the phone when there is none.
            QString phone = w.cards().textAt(i, card::Cellulare);
            // The number searched for must be the one the layout prints, as it is what identifies
            // the card in the text.
            if (phone.isEmpty())
                phone = w.cards().textAt(i, card::Telefono);
            const qsizetype pos = upcoming.indexOf(phone);
            // Cards without an appointment or with a past one must be absent; the others must be
            // there and are kept for the order check.
            if (!a.isValid() || a < now) {
                QVERIFY2(pos < 0, qPrintable(phone));
                continue;
            }
            QVERIFY2(pos >= 0, qPrintable(phone));
            ahead << Entry{a, pos};
        }
        // With fewer than two entries the loops below would compare nothing.
        QVERIFY(ahead.size() > 1);
        // Compares each pair: of two appointments at 9:00 and 10:00 the earlier must be printed
        // higher up. Equal times may come in either order.
        for (const Entry &x : std::as_const(ahead))
            for (const Entry &y : std::as_const(ahead))
                if (x.at < y.at)
                    QVERIFY(x.pos < y.pos);
    }
};

// Dialogs and previews are real widgets, so this test needs a full application, unlike the print
// flag's.
QTEST_MAIN(TestPrintRun)
#include "tst_printrun.moc"
