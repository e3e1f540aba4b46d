#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

namespace app {

// The small window that tells the user the archive is being looked after, with a progress bar.
// It has no close button: the upkeep is safe to interrupt only by ending the program.
class UpkeepWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit UpkeepWindow(QWidget *owner);
    void setProgress(double done);
    // Another step of the start-up: its text, and the bar from the start.
    void setStep(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_label;
    QProgressBar *m_bar;
    bool m_closing = false;
    friend void closeUpkeepWindow(QPointer<UpkeepWindow> &window);
};

// Runs a step that reports its progress from 0 to 1 on a worker thread while the event loop
// turns, and rethrows what it threw. When the step takes longer than half a second an
// UpkeepWindow owned by `owner` shows its progress; it is returned and stays until
// closeUpkeepWindow(), so that it is there until the main window shows.
QPointer<UpkeepWindow>
runWithUpkeepWindow(const std::function<void(const std::function<void(double)> &)> &step,
                    QWidget *owner);
void closeUpkeepWindow(QPointer<UpkeepWindow> &window);

} // namespace app
