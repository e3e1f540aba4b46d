#pragma once

#include "app/upkeep.h"

#include <QObject>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

namespace app {

// The check of the start's backup copy on a worker thread, once the window is up
// (checkPendingCopy). Until it is over the archive must not be written: wait() lets the event
// loop turn, without user input, until it is. Going, it waits for the check to end; a stop
// asked before (db::requestUpkeepStop) makes that soon, with the copy removed and the old
// backup kept.
class CopyCheck final : public QObject
{
    Q_OBJECT

public:
    CopyCheck(PendingCheck pending, QObject *parent = nullptr);
    ~CopyCheck() override;

    void start();
    // Starts the check once the window's first frame is painted, at the latest after three
    // seconds (a window that shows minimized paints nothing).
    void startAfterFirstPaint(QWidget *window);
    // Started and not yet heard as over on this thread.
    bool running() const { return m_running; }
    // Started, and heard as over.
    bool over() const { return m_thread && !m_running; }
    // Starts the check if it has not begun, and waits for it with the event loop turning.
    void wait();
    CheckOutcome outcome() const { return m_outcome.load(); }

signals:
    void finished(app::CheckOutcome outcome);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window = nullptr;
    PendingCheck m_pending;
    std::unique_ptr<QThread> m_thread;
    std::atomic<CheckOutcome> m_outcome{CheckOutcome::Failed};
    bool m_running = false;
};

} // namespace app
