#pragma once

#include "platform/core/error.h"
#include "platform/core/errorsink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

namespace ui {

class MessageBox;

// The application's general error report, the sink every window reports to: shows a failure
// that no handler caught as a warning with the error's own text, and nothing for the silent
// abort (core::Abort). Slots run their bodies through core::guard(report, ...).
class ErrorReport final : public QObject, public core::ErrorSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorReport)

public:
    // The box must outlive the report, or be gone before the report is used again.
    explicit ErrorReport(MessageBox *box, QObject *parent = nullptr);
    ~ErrorReport() override;

    // The text shown for a failure; empty for the silent abort and for no failure at all.
    static QString textOf(std::exception_ptr failure)
    {
        return core::failureText(std::move(failure));
    }

    // Never throws: it is the last stop of every failure.
    void report(std::exception_ptr failure) noexcept override;

    // Asked first about each failure of the core's own kind; true when it has dealt with it
    // (asked the user what to do), and the report shows nothing more.
    std::function<bool(const core::Error &)> handleFirst;

    // Quiet: record what would be shown without showing it. For tests.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool isQuiet() const { return m_quiet; }
    // The last text reported (shown or recorded) and how many there were; aborts not counted.
    QString lastText() const { return m_lastText; }
    int count() const { return m_count; }
    void clear();

signals:
    // After each failure that has a text, whether shown or quiet.
    void reported(const QString &text);

private:
    QPointer<MessageBox> m_box;
    bool m_quiet = false;
    bool m_showing = false;
    QString m_lastText;
    int m_count = 0;
};

} // namespace ui
