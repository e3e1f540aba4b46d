/*
 * Runs a slow step of the start-up on a worker thread while a local event loop keeps the interface
 * responding, and shows a small progress window if the step takes long. The worker stores its
 * progress in an atomic number and a timer on the calling thread copies it to the bar, so the
 * widgets are touched only on that thread. The window outlives the step and refuses to close until
 * closeUpkeepWindow() is called; meanwhile the caller may start another step on it with setStep().
 */
#include "app/upkeepwindow.h"

#include "app/startuptimes.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace app {

UpkeepWindow::UpkeepWindow(QWidget *owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"frm_manutenzione"_s);
    setWindowTitle(u"Quirella"_s);
    setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    m_label = new QLabel(u"Manutenzione dell'archivio..."_s, this);
    m_label->setObjectName(u"testo"_s);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(u"avanzamento"_s);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    setFixedSize(340, sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void UpkeepWindow::setProgress(double done)
{
    // The bar never goes back, whatever the step's estimate does.
    m_bar->setValue(qMax(m_bar->value(), qBound(0, int(done * 1000), 1000)));
}

void UpkeepWindow::setStep(const QString &text)
{
    // A repeat of the text already shown returns before the bar is reset, so a caller may pass the
    // same step again without losing its progress.
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    m_bar->setValue(0);
}

void UpkeepWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing)
        event->accept();
    else
        event->ignore();
}

QPointer<UpkeepWindow>
runWithUpkeepWindow(const std::function<void(const std::function<void(double)> &)> &step,
                    QWidget *owner)
{
    std::atomic<int> permille{0};
    std::exception_ptr failure;
    // An exception that left the thread's function would end the program, so it is kept in failure
    // and rethrown on the calling thread.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            step([&permille](double done) { permille.store(int(done * 1000)); });
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QPointer<UpkeepWindow> window;
    QEventLoop loop;
    QTimer later;
    later.setSingleShot(true);
    QTimer tick;
    QObject::connect(&later, &QTimer::timeout, &loop, [&] {
        window = new UpkeepWindow(owner);
        window->setProgress(permille.load() / 1000.0);
        window->show();
        startupTimes::mark("progress");
        tick.start(50);
    });
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (window)
            window->setProgress(permille.load() / 1000.0);
    });
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    later.start(500);
    loop.exec();
    // The loop ends on finished, which is emitted while the thread is still winding up; wait()
    // makes sure it is over before failure is read and the QThread is destroyed.
    worker->wait();
    tick.stop();
    if (window)
        window->setProgress(1.0);
    if (failure) {
        // The caller gets no pointer when this function throws, so the window has to be closed
        // here.
        closeUpkeepWindow(window);
        std::rethrow_exception(failure);
    }
    return window;
}

void closeUpkeepWindow(QPointer<UpkeepWindow> &window)
{
    if (!window)
        return;
    window->m_closing = true;
    window->close();
    delete window.data();
    window = nullptr;
}

} // namespace app
