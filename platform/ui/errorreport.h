#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

namespace ui {

class MessageBox;

// The application's general error report: shows a failure that no handler caught as a
// warning with the error's own text, and nothing for the silent abort (core::Abort).
class ErrorReport final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorReport)

public:
    // The box must outlive the report, or be gone before the report is used again.
    explicit ErrorReport(MessageBox *box, QObject *parent = nullptr);
    ~ErrorReport() override;

    // The text shown for a failure; empty for the silent abort and for no failure at all.
    static QString textOf(std::exception_ptr failure);

    // Never throws: it is the last stop of every failure.
    void report(std::exception_ptr failure) noexcept;
    // For use inside a catch block.
    void reportCurrent() noexcept { report(std::current_exception()); }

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

// Runs body and hands whatever it throws to the report. Returns true when body ran to its
// end, false when it threw (the silent abort included). Every slot that can fail runs its
// body through this, so no exception crosses Qt's event dispatch.
template<class F>
bool guard(ErrorReport &report, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        report.reportCurrent();
        return false;
    }
}

// Wraps a slot body for connect(): the arguments of the signal are passed on, failures go
// to the report. The report must outlive the connection (the main window owns both).
//     connect(button, &QToolButton::clicked, this, ui::guarded(*report, [this] { save(); }));
template<class F>
auto guarded(ErrorReport &report, F body)
{
    return [&report, body = std::move(body)](auto &&...args) mutable {
        guard(report, [&] {
            if constexpr (std::is_invocable_v<F &, decltype(args)...>)
                body(std::forward<decltype(args)>(args)...);
            else
                body();
        });
    };
}

} // namespace ui
