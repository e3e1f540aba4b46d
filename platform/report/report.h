#pragma once

#include "platform/core/errorsink.h"
#include "platform/report/designer/designerhints.h"
#include "platform/report/layoutreport.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace report {

class DataSourceRegistry;
class Designer;

// The report component a window holds: the layout report with its settings, and the windows
// the program opens on it (the preview and the designer). Warnings without a handler go to a
// box over the window.
class Report final : public QObject, public LayoutReport
{
    Q_OBJECT
    Q_PROPERTY(QString Title READ title WRITE setTitle)
    Q_PROPERTY(bool ShowProgress READ showProgress WRITE setShowProgress)

public:
    // The registry and the sink are not owned and must outlive the report; the failures of the
    // report and of its windows go to the sink. Its windows open over the parent when that is a
    // widget, or over setWindow()'s.
    Report(const DataSourceRegistry *registry, core::ErrorSink &errors, QObject *parent = nullptr);
    ~Report() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    bool showProgress() const { return m_showProgress; }
    void setShowProgress(bool on) { m_showProgress = on; }
    // Where the designer's open and save dialogs start.
    QString layoutFolder() const { return m_folder; }
    void setLayoutFolder(const QString &folder) { m_folder = folder; }
    void setWindow(QWidget *window) { m_window = window; }

    // Lays out the first page and shows the modal, maximised preview, which lays out the rest
    // behind. A window with a stop button appears when the first page takes long. A build
    // failure goes to the sink, no preview is shown and false comes back; so does a stop,
    // which reports nothing.
    bool showReport();
    // Opens the designer modally on the current layout, which keeps the designer's changes.
    // Until the layout is replaced, the next opening goes on where this one stopped: with
    // its unsaved state, its undo history and its selection.
    void designReport();
    // The print condition a new master data band gets in the designer.
    void setNewDataBandCondition(const QString &condition) { m_newBandCondition = condition; }
    // The fields the designer's hints take as examples.
    void setDesignerHints(const DesignerHints &hints) { m_hints = hints; }

private:
    void warn(const QString &text) const override;

    core::ErrorSink &m_errors;
    QString m_title;
    QString m_folder;
    bool m_showProgress = false;
    QWidget *m_window = nullptr;
    QString m_newBandCondition;
    DesignerHints m_hints;
    // Hidden between openings; a child of the window when there is one, deleted here
    // otherwise and whenever the layout it edits was replaced.
    QPointer<Designer> m_designer;
};

} // namespace report
