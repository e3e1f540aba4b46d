#include "platform/ui/errorreport.h"

#include "platform/core/error.h"
#include "platform/ui/messagebox.h"

#include <QDebug>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace ui {

namespace {

const QString Blanks = u"   "_s;

// Texts from outside our code get the form of every other message.
QString asMessage(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return Blanks + trimmed + Blanks;
}

} // namespace

ErrorReport::ErrorReport(MessageBox *box, QObject *parent) : QObject(parent), m_box(box) {}

ErrorReport::~ErrorReport() = default;

QString ErrorReport::textOf(std::exception_ptr failure)
{
    static const QString unknown = u"   Si è verificato un errore imprevisto.   "_s;
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const core::Abort &) {
        return {};
    } catch (const core::Error &e) {
        // Our own texts are written to be shown as they stand.
        return e.text().trimmed().isEmpty() ? unknown : e.text();
    } catch (const std::exception &e) {
        const QString text = asMessage(QString::fromUtf8(e.what()));
        return text.isEmpty() ? unknown : text;
    } catch (...) {
        return unknown;
    }
}

void ErrorReport::report(std::exception_ptr failure) noexcept
{
    try {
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
        qWarning("The error report itself failed");
    }
}

void ErrorReport::clear()
{
    m_lastText.clear();
    m_count = 0;
}

} // namespace ui
