#pragma once

#include <QApplication>
#include <QPointer>

namespace ui {

class ErrorReport;

// The application object. An exception that escapes an event handler is caught here and
// handed to the error report, and the event loop goes on; nothing crosses Qt's dispatch.
// This is the last line only: slots run their bodies through core::guard themselves.
class Application final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    // Registers the platform's pictures; the program sets its own window icon.
    Application(int &argc, char **argv);
    ~Application() override;

    // Not owned. Without a report, escaped failures are only logged.
    void setErrorReport(ErrorReport *report);
    ErrorReport *errorReport() const;

    bool notify(QObject *receiver, QEvent *event) override;

private:
    QPointer<ErrorReport> m_report;
};

} // namespace ui
