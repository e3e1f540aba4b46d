/*
 * Checks how thrown failures become reports: through core::guard and core::guarded with an
 * ErrorReport or a LogSink, and through ui::Application when an event handler lets one escape.
 * fail() throws what a Failure value stands for, and one data table, shared by the report and the
 * log test, says which text must come of it. Where a real box is shown, whenBoxShown is armed
 * first, because the guard returns only once that box is closed.
 */
#include "platform/core/error.h"
#include "platform/ui/application.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/messagebox.h"

#include "boxdriver.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

enum class Failure { None, DbError, Abort, StdError, StdErrorInForm, StdErrorEmpty, Int };

// The texts differ in their padding on purpose. Some already have the three spaces on both sides
// that a message carries, "disco pieno" has none and must gain them, and the empty one must be
// replaced altogether.
void fail(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return;
    case Failure::DbError:
        throw core::Error(core::ErrorCode::Conflict, u"   La scheda è stata modificata.   "_s);
    case Failure::Abort:
        throw core::Abort();
    case Failure::StdError:
        throw std::runtime_error("disco pieno");
    case Failure::StdErrorInForm:
        throw std::runtime_error("   Già nella forma.   ");
    case Failure::StdErrorEmpty:
        throw std::runtime_error("");
    case Failure::Int:
        throw 42;
    }
}

// Expected for a failure that brings no text of its own: an empty what() or a thrown int.
const QString Unknown = u"   Si è verificato un errore imprevisto.   "_s;

// Throws from its event handler, the way a form's handler would without a guard.
class Failing : public QObject
{
public:
    static QEvent::Type type()
    {
        // Static, so the type is registered once. Registering on each call would give a new number
        // each time, and the comparison in customEvent would never match.
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    int handled = 0;

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() != type())
            return;
        // Counted before the throw, so a delivery is on record even though the handler never
        // returns normally.
        ++handled;
        throw core::Error(core::ErrorCode::Io, u"   Impossibile scrivere il file.   "_s);
    }
};

class Silent : public QObject
{
protected:
    void customEvent(QEvent *) override { throw core::Abort(); }
};

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void guardReports_data();
    void guardReports();
    // Runs on the same rows as guardReports, so a new Failure row is tested against both the
    // report and the log.
    void logSinkLogsTheText_data() { guardReports_data(); }
    void logSinkLogsTheText();
    void guardedPassesSignalArguments();
    void reportShowsTheTextInAWarning();
    void failureWhileBoxIsOpenDoesNotStack();
    void escapedEventFailureIsReportedAndLoopGoesOn();
    void escapedAbortShowsNothing();
};

void TestErrorReport::guardReports_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("text"); // empty: nothing reported
    QTest::newRow("no failure") << Failure::None << true << QString();
    QTest::newRow("core::Error shows its text as it stands")
        << Failure::DbError << false << u"   La scheda è stata modificata.   "_s;
    QTest::newRow("silent abort") << Failure::Abort << false << QString();
    QTest::newRow("std exception gets the message form")
        << Failure::StdError << false << u"   disco pieno   "_s;
    QTest::newRow("std exception already in form")
        << Failure::StdErrorInForm << false << u"   Già nella forma.   "_s;
    QTest::newRow("std exception without text") << Failure::StdErrorEmpty << false << Unknown;
    QTest::newRow("not an exception class") << Failure::Int << false << Unknown;
}

void TestErrorReport::guardReports()
{
    QFETCH(Failure, failure);
    QFETCH(bool, completed);
    QFETCH(QString, text);

    ui::MessageBox box;
    ui::ErrorReport report(&box);
    report.setQuiet(true);
    QSignalSpy reported(&report, &ui::ErrorReport::reported);
    // Set only if fail() returns. A throw skips the assignment, so it must agree with what guard
    // returns: both true for None, both false for the other rows.
    bool after = false;

    QCOMPARE(core::guard(report,
                         [&] {
                             fail(failure);
                             after = true;
                         }),
             completed);
    QCOMPARE(after, completed);
    QCOMPARE(report.lastText(), text);
    // An empty text in the row means silence: Abort stops the body (completed is false) yet leaves
    // the count at 0, while DbError makes it 1.
    QCOMPARE(report.count(), text.isEmpty() ? 0 : 1);
    QCOMPARE(reported.size(), text.isEmpty() ? 0 : 1);
    QVERIFY(box.history().isEmpty()); // quiet: recorded, not shown

    // Not quiet, it goes to the box (answered here without showing).
    report.setQuiet(false);
    // The reply stands in for the modal loop, which would otherwise block here. The box still
    // enters the message in its history, and that is what gets checked.
    box.setAutoReply([](const QString &, ui::MessageBox::Kind) { return 0; });
    core::guard(report, [&] { fail(failure); });
    if (text.isEmpty()) {
        QVERIFY(box.history().isEmpty());
    } else {
        QCOMPARE(box.history().size(), 1);
        QCOMPARE(box.history().at(0).kind, ui::MessageBox::Kind::Warning);
        QCOMPARE(box.history().at(0).text, text);
    }
}

// Where there is no window to show it in, a failure is logged with the text a box would show
// (and nothing for the silent abort).
void TestErrorReport::logSinkLogsTheText()
{
    QFETCH(Failure, failure);
    QFETCH(bool, completed);
    QFETCH(QString, text);

    core::LogSink log;
    // For a silent row, a warning with even one character fails the test. For the others the exact
    // line must appear, since QtTest also fails when an announced message never comes. The log
    // line carries the text without its padding.
    if (text.isEmpty())
        QTest::failOnWarning(QRegularExpression(u"."_s));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"Unreported failure: "_s + text.trimmed()));
    QCOMPARE(core::guard(log, [&] { fail(failure); }), completed);
}

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void changed(int row, const QString &name);
};

void TestErrorReport::guardedPassesSignalArguments()
{
    // There is no box to show anything in, so the report is kept quiet and the checks rely on its
    // count and last text.
    ui::ErrorReport report(nullptr);
    report.setQuiet(true);
    Emitter emitter;
    int row = -1;
    QString name;
    int bare = 0;
    // Sender and receiver live in the same thread, so both slots run inside emit and their results
    // can be read on the next line.
    QObject::connect(&emitter, &Emitter::changed, &emitter,
                     core::guarded(report, [&](int r, const QString &n) {
                         row = r;
                         name = n;
                         // Throws after storing the arguments, so only row 3 produces a report.
                         if (r == 3)
                             throw core::Error(core::ErrorCode::InvalidValue, u"   Riga 3.   "_s);
                     }));
    // A body that ignores the signal's arguments.
    QObject::connect(&emitter, &Emitter::changed, &emitter, core::guarded(report, [&] { ++bare; }));

    emit emitter.changed(2, u"Rossi"_s);
    QCOMPARE(row, 2);
    QCOMPARE(name, u"Rossi"_s);
    QCOMPARE(report.count(), 0);

    emit emitter.changed(3, u"Bianchi"_s); // the throw stops at the guard, not here
    QCOMPARE(report.lastText(), u"   Riga 3.   "_s);
    QCOMPARE(bare, 2); // the other slot still ran
}

void TestErrorReport::reportShowsTheTextInAWarning()
{
    ui::MessageBox box;
    ui::ErrorReport report(&box);
    QString shown;
    QStringList buttons;
    // Must be armed before the guard call, which blocks in the box's loop until this callback
    // closes the dialog. The locals captured by reference outlive that call.
    whenBoxShown([&](QDialog *dialog) {
        if (auto *label = dialog->findChild<QLabel *>(u"text"_s))
            shown = label->text();
        for (auto *b : dialog->findChildren<QPushButton *>())
            buttons << b->text();
        dialog->close();
    });
    core::guard(report, [] { fail(Failure::DbError); });
    QCOMPARE(shown, u"   La scheda è stata modificata.   "_s);
    QCOMPARE(buttons, QStringList{u"OK"_s});
}

void TestErrorReport::failureWhileBoxIsOpenDoesNotStack()
{
    ui::MessageBox box;
    ui::ErrorReport report(&box);
    // 0 means the callback never ran, 1 that the first box was still the active modal window after
    // the second failure, 2 that another had taken its place.
    int modalDepthSeen = 0;
    whenBoxShown([&](QDialog *dialog) {
        // A second failure while the first box is up: recorded, no second box.
        QTest::ignoreMessage(QtWarningMsg, "Unreported failure:    disco pieno   ");
        // Runs inside the first box's modal loop. The text goes to the log instead, here with its
        // padding kept, unlike the line a LogSink writes.
        core::guard(report, [] { fail(Failure::StdError); });
        modalDepthSeen = QApplication::activeModalWidget() == dialog ? 1 : 2;
        dialog->close();
    });
    core::guard(report, [] { fail(Failure::DbError); });
    QCOMPARE(modalDepthSeen, 1);
    // Both failures count, but only the first reached the box.
    QCOMPARE(report.count(), 2);
    QCOMPARE(box.history().size(), 1);
}

void TestErrorReport::escapedEventFailureIsReportedAndLoopGoesOn()
{
    // Null if the program ran on a plain QApplication, which has no setErrorReport().
    auto *app = qobject_cast<ui::Application *>(qApp);
    QVERIFY(app);
    ui::MessageBox box;
    ui::ErrorReport report(&box);
    report.setQuiet(true);
    app->setErrorReport(&report);

    Failing failing;
    QEvent event(Failing::type());
    // Delivered synchronously: getting past this line already shows that the exception did not
    // travel out of sendEvent.
    QCoreApplication::sendEvent(&failing, &event);
    QCOMPARE(report.count(), 1);
    QCOMPARE(report.lastText(), u"   Impossibile scrivere il file.   "_s);

    // From the event loop: the posted failure is reported, later events still arrive.
    QCoreApplication::postEvent(&failing, new QEvent(Failing::type()));
    // The timer is started after the event is posted and fires only if the loop survives the
    // throw. The handler has then run twice, once for the sent event and once for the posted one.
    bool timerFired = false;
    QTimer::singleShot(0, &failing, [&] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    QCOMPARE(failing.handled, 2);
    QCOMPARE(report.count(), 2);
    // The application outlives this local report, so the pointer is taken back before the report
    // is destroyed.
    app->setErrorReport(nullptr);
}

void TestErrorReport::escapedAbortShowsNothing()
{
    auto *app = qobject_cast<ui::Application *>(qApp);
    ui::MessageBox box;
    // The report is not quiet here, so an abort wrongly treated as a failure would show up in the
    // history. The reply keeps such a box from blocking the test.
    box.setAutoReply([](const QString &, ui::MessageBox::Kind) { return 0; });
    ui::ErrorReport report(&box);
    app->setErrorReport(&report);
    Silent silent;
    QCoreApplication::postEvent(&silent, new QEvent(QEvent::User));
    // Delivers what is posted for this object at once, without an event loop. QEvent::User lies in
    // the custom range, so it reaches customEvent.
    QCoreApplication::sendPostedEvents(&silent);
    QVERIFY(box.history().isEmpty());
    QCOMPARE(report.count(), 0);
    app->setErrorReport(nullptr);
}

// Written out instead of QTEST_MAIN because the tests of escaped exceptions need ui::Application
// as qApp.
int main(int argc, char **argv)
{
    ui::Application app(argc, argv);
    QApplication::setApplicationDisplayName(u"Quirella"_s);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorreport.moc"
