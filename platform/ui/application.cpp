/*
 * Prepares resources and accessibility once the QApplication base exists, then wraps event
 * delivery so that an escaped exception is reported and the event returns as not handled.
 */
#include "platform/ui/application.h"

#include "platform/ui/accessible.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/resources.h"

namespace ui {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    initResources();
    installAccessibility();
}

Application::~Application() = default;

void Application::setErrorReport(ErrorReport *report)
{
    m_report = report;
}

ErrorReport *Application::errorReport() const
{
    return m_report;
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The QPointer is null again once the report is destroyed; later failures go to the log.
        if (m_report)
            m_report->reportCurrent();
        else
            core::LogSink().reportCurrent();
    }
    return false;
}

} // namespace ui
