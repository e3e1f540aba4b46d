#pragma once

#include "platform/core/error.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

namespace core {

// The text a failure shows the user: an Error's own as it stands, a foreign exception's
// what() in the form of every other message, a general text for the rest. Empty for the
// silent abort and for no failure at all.
inline QString failureText(std::exception_ptr failure)
{
    static const QString unknown = QStringLiteral("   Si è verificato un errore imprevisto.   ");
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Abort &) {
        return {};
    } catch (const Error &e) {
        return e.text().trimmed().isEmpty() ? unknown : e.text();
    } catch (const std::exception &e) {
        const QString trimmed = QString::fromUtf8(e.what()).trimmed();
        if (trimmed.isEmpty())
            return unknown;
        return QStringLiteral("   ") + trimmed + QStringLiteral("   ");
    } catch (...) {
        return unknown;
    }
}

// Where every failure ends that no handler took: in the program, the application's error
// report (ui::ErrorReport), which shows it or, quiet, records it for tests. The window that
// builds a component hands it the sink it reports to; there is no process-wide one.
class ErrorSink
{
public:
    // Never throws: it is the last stop of every failure.
    virtual void report(std::exception_ptr failure) noexcept = 0;
    // For use inside a catch block.
    void reportCurrent() noexcept { report(std::current_exception()); }

protected:
    ErrorSink() = default;
    ErrorSink(const ErrorSink &) = default;
    ErrorSink &operator=(const ErrorSink &) = default;
    ~ErrorSink() = default; // not owned through this interface
};

// A sink that only logs: for a program or a test with no window to show a failure in.
class LogSink final : public ErrorSink
{
public:
    void report(std::exception_ptr failure) noexcept override
    {
        try {
            const QString text = failureText(std::move(failure));
            if (!text.isEmpty())
                qWarning().noquote() << "Unreported failure:" << text.trimmed();
        } catch (...) {
        }
    }
};

// Runs body and hands whatever it throws to the sink. Returns true when body ran to its end,
// false when it threw (the silent abort included). Every slot that can fail runs its body
// through this, so that no exception crosses Qt's event dispatch.
template<class F> bool guard(ErrorSink &sink, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        sink.reportCurrent();
        return false;
    }
}

// Wraps a slot body for connect(): the arguments of the signal are passed on, failures go
// to the sink. The sink must outlive the connection.
//     connect(button, &QToolButton::clicked, this, core::guarded(*report, [this] { save(); }));
template<class F> auto guarded(ErrorSink &sink, F body)
{
    return [&sink, body = std::move(body)](auto &&...args) mutable {
        guard(sink, [&] {
            if constexpr (std::is_invocable_v<F &, decltype(args)...>)
                body(std::forward<decltype(args)>(args)...);
            else
                body();
        });
    };
}

} // namespace core
