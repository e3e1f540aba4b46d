#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/pass2.h"
#include "app/programsetup.h"
#include "app/startuptimes.h"
#include "app/upkeep.h"
#include "archive/archive.h"
#include "platform/db/table.h"
#include "platform/db/upkeep.h"
#include "platform/ui/application.h"
#include "platform/ui/errorreport.h"
#include "printing/frm_stampa.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> windowListens{false};

// Once the main window is up the signal closes it. During the start-up upkeep it asks the
// upkeep to stop, so that it removes its copies, and the program ends before its window shows.
// Before and between (the login, a message) it ends the program as it would have.
void onTerminate(int signal)
{
    const int saved = errno;
    if (windowListens.load()) {
        // The check of the backup's copy stops at its next look, also while the program is
        // already ending: its copy is removed and the old backup kept.
        db::requestUpkeepStop();
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    } else if (app::upkeepUnderWay()) {
        db::requestUpkeepStop();
    } else {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    errno = saved;
}

void catchSignals()
{
    // Not inherited by the office process; a full pipe never blocks the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    struct sigaction action
    {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A terminate or hang-up signal closes the main window as the user would, so that the archive
// is closed and its lock file removed.
void closeOnSignals(QWidget *window)
{
    if (signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        window->close();
        QCoreApplication::quit();
    });
    windowListens.store(true);
}

// For the start-up benchmark: the login reads its entries from standard input, and the first
// paint of the main window is marked and ends the program.
app::Tfrm_main::Options timedOptions()
{
    app::Tfrm_main::Options options;
    if (!app::startupTimes::enabled())
        return options;
    options.askPassword = []() -> std::optional<QString> {
        char line[1024];
        if (!std::fgets(line, sizeof line, stdin))
            return std::nullopt;
        return QString::fromUtf8(line).chopped(QByteArrayView(line).endsWith('\n') ? 1 : 0);
    };
    return options;
}

// With QUIRELLA_TEMPI_AVVIO=tabella the program ends once the whole card table is read too
// (marked "ready"), for the benchmark of the peak of memory.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QWidget *window, db::Table &cards) : QObject(window), m_window(window)
    {
        if (std::string_view(std::getenv("QUIRELLA_TEMPI_AVVIO")) == "tabella")
            m_cards = &cards;
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            // After the whole frame has been painted.
            QTimer::singleShot(0, m_window, [window = m_window, cards = m_cards] {
                app::startupTimes::mark("paint");
                const auto end = [window, cards] {
                    if (cards)
                        app::startupTimes::mark("ready");
                    window->close();
                    QCoreApplication::quit();
                };
                // After what the read's end set going on the event loop (the calendar).
                if (cards && cards->isOpen() && !cards->isComplete())
                    QObject::connect(cards, &db::Table::readCompleted, window,
                                     [window, end] { QTimer::singleShot(0, window, end); });
                else
                    end();
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    db::Table *m_cards = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    app::startupTimes::mark("main");
    // Answered before the toolkit starts: no window, no display needed.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("Uso: quirella [--help] [--version]\n"
                        "Apre lo schedario (schedario.mdb) della cartella corrente.\n"
                        "Dal menu del desktop lo avvia quirella-avvio, che sceglie la cartella.\n");
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::printf("quirella %s\n", QUIRELLA_VERSION);
            return 0;
        }
    }
    ui::Application application(argc, argv);
    QTranslator toolkit;
    app::setUpProgram(application, toolkit);

    catchSignals();
    app::Tfrm_main frm_main(timedOptions());
    application.setErrorReport(&frm_main.errorReport());
    // Created after the main window, hidden until used.
    app::Tfrm_pass frm_pass(&frm_main);
    Tfrm_stampa frm_stampa(frm_main.archive(), &frm_main);
    app::Tfrm_pass2 frm_pass2(&frm_main);
    frm_main.setPrintDialog(&frm_stampa);
    frm_main.setPasswordDialog(&frm_pass2);

    if (frm_main.endRequested() || db::upkeepStopRequested()) {
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
    } else {
        closeOnSignals(&frm_main);
        if (app::startupTimes::enabled())
            new FirstPaint(&frm_main, frm_main.archive().cards());
        frm_main.show();
    }
    return application.exec();
}
