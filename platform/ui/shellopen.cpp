/*
 * Starts xdg-open as a child process and turns the way it ends into a failure callback. The
 * process object belongs to the context, so its handlers go when the context does; otherwise they
 * schedule its deletion themselves. A start that fails and a process that ends are reported
 * through separate signals.
 */
#include "platform/ui/shellopen.h"

#include <QElapsedTimer>
#include <QProcess>

#include <memory>

using namespace Qt::StringLiterals;

namespace ui {

namespace {

constexpr qint64 WatchMs = 15000;

} // namespace

void openExternally(const QString &target, QObject *context,
                    std::function<void(OpenFailure)> onFailure)
{
    auto *process = new QProcess(context);
    process->setProgram(u"xdg-open"_s);
    process->setArguments({target});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Shared because the handler below outlives this function and keeps its own copy of the
    // pointer.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, onFailure](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished(), which does
                         // the cleanup; a failed start is not, so it is handled here.
                         if (error != QProcess::FailedToStart)
                             return;
                         onFailure(OpenFailure::NoOpener);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, onFailure, clock](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         // A crash, or an exit after 15 seconds, is not reported.
                         if (status != QProcess::NormalExit || clock->elapsed() > WatchMs)
                             return;
                         // xdg-open's documented exit codes.
                         switch (code) {
                         case 0:
                             return;
                         case 2:
                             onFailure(OpenFailure::NotFound);
                             return;
                         case 3:
                             onFailure(OpenFailure::NoProgram);
                             return;
                         default:
                             onFailure(OpenFailure::Failed);
                             return;
                         }
                     });
    process->start();
}

} // namespace ui
