#include "app/copycheck.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace app {

CopyCheck::CopyCheck(PendingCheck pending, QObject *parent)
    : QObject(parent), m_pending(std::move(pending))
{}

CopyCheck::~CopyCheck()
{
    // A copy that was made is checked before the program ends, or removed by a stop.
    start();
    m_thread->wait();
}

void CopyCheck::start()
{
    if (m_window) {
        m_window = nullptr;
        QCoreApplication::instance()->removeEventFilter(this);
    }
    if (m_thread)
        return;
    m_thread.reset(QThread::create([this] { m_outcome.store(checkPendingCopy(m_pending)); }));
    // Heard on this object's thread, after the worker's last step.
    connect(m_thread.get(), &QThread::finished, this, [this] {
        m_running = false;
        emit finished(m_outcome.load());
    });
    m_running = true;
    m_thread->start(QThread::LowPriority);
}

void CopyCheck::startAfterFirstPaint(QWidget *window)
{
    m_window = window;
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(3000, this, &CopyCheck::start);
}

bool CopyCheck::eventFilter(QObject *watched, QEvent *event)
{
    if (m_window && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == m_window) {
        m_window = nullptr;
        QCoreApplication::instance()->removeEventFilter(this);
        // After the whole frame has been painted.
        QTimer::singleShot(0, this, &CopyCheck::start);
    }
    return false;
}

void CopyCheck::wait()
{
    if (!m_thread)
        start();
    if (!m_running)
        return;
    QEventLoop loop;
    connect(this, &CopyCheck::finished, &loop, &QEventLoop::quit);
    // The end may already be queued: the loop then hears it at its first turn.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace app
