/*
 * Turns a caught exception into at most one warning box. A core::Error is first offered to
 * handleFirst; what remains is reduced to its text, recorded and announced by signal, and then
 * shown unless the report is quiet or busy.
 */
#include "platform/ui/errorreport.h"

#include "platform/ui/messagebox.h"

#include <QDebug>
#include <QScopeGuard>

namespace ui {

ErrorReport::ErrorReport(MessageBox *box, QObject *parent) : QObject(parent), m_box(box) {}

ErrorReport::~ErrorReport() = default;

void ErrorReport::report(std::exception_ptr failure) noexcept
{
    try {
        if (handleFirst && failure && !m_showing) {
            try {
                std::rethrow_exception(failure);
            } catch (const core::Error &e) {
                // Covers the hook as well as the box: a failure arriving while the hook waits for
                // the user skips the hook and opens no box.
                m_showing = true;
                const auto done = qScopeGuard([this] { m_showing = false; });
                if (handleFirst(e)) {
                    m_lastText = e.text();
                    ++m_count;
                    emit reported(e.text());
                    return;
                }
            } catch (...) {
            }
        }
        const QString text = textOf(std::move(failure));
        if (text.isEmpty())
            return;
        m_lastText = text;
        ++m_count;
        emit reported(text);
        if (m_quiet)
            return;
        // A failure raised while the box of an earlier one is open (a paint event that
        // keeps failing, say) would stack boxes without end.
        if (!m_box || m_showing) {
            qWarning().noquote() << "Unreported failure:" << text;
            return;
        }
        m_showing = true;
        const auto done = qScopeGuard([this] { m_showing = false; });
        m_box->showWarning(text);
    } catch (...) {
        // An exception thrown by handleFirst itself ends here, since the inner catch (...) does
        // not cover its sibling handler.
        qWarning("The error report itself failed");
    }
}

void ErrorReport::clear()
{
    m_lastText.clear();
    m_count = 0;
}

} // namespace ui
