#pragma once

#include "platform/report/pagebuilder.h"
#include "platform/report/reportmodel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace report {

class DataSourceRegistry;
class Designer;

// The report component a window holds: the current layout, its settings, and the three
// operations the program uses (load a layout, show the report, open the designer).
class Report final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Title READ title WRITE setTitle)
    Q_PROPERTY(bool ShowProgress READ showProgress WRITE setShowProgress)

public:
    // The registry is not owned and must outlive the report. Its windows open over the parent
    // when that is a widget, or over setWindow()'s.
    explicit Report(const DataSourceRegistry *registry, QObject *parent = nullptr);
    ~Report() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    bool showProgress() const { return m_showProgress; }
    void setShowProgress(bool on) { m_showProgress = on; }
    // Where the designer's open and save dialogs start.
    QString layoutFolder() const { return m_folder; }
    void setLayoutFolder(const QString &folder) { m_folder = folder; }
    void setWindow(QWidget *window) { m_window = window; }

    const ReportDocument &document() const { return m_document; }
    void setDocument(ReportDocument document);
    QString fileName() const { return m_fileName; }

    // Warnings go here (a layout that cannot be read, a data source or a picture left out);
    // by default a warning box over the window. Failures go to core::errorSink().
    using MessageHandler = std::function<void(const QString &text)>;
    void setMessageHandler(MessageHandler handler) { m_messages = std::move(handler); }

    // Replaces the layout with the file's. A missing or unreadable file throws core::Error and
    // loads nothing; a file that is not a readable layout is reported and leaves an empty
    // report. Data sources that name nothing in the registry are reported and left out.
    void loadFromFile(const QString &path);
    // Master data sources of the current layout that the registry does not know.
    QStringList missingSources() const;

    // Builds the current layout; throws core::Error.
    BuiltReport build() const;
    // The current layout ready to be laid out page by page; throws core::Error.
    std::unique_ptr<PagedReport> prepare() const;
    // Lays out the first page and shows the modal, maximised preview, which lays out the rest
    // behind. A window with a stop button appears when the first page takes long. A build
    // failure goes to core::errorSink(), no preview is shown and false comes back; so does a
    // stop, which reports nothing.
    bool showReport();
    // The layout file's name without its folder and extension; "stampa" when there is none.
    QString documentName() const;
    // Opens the designer modally on the current layout, which keeps the designer's changes.
    // Until the layout is replaced, the next opening goes on where this one stopped: with
    // its unsaved state, its undo history and its selection.
    void designReport();
    // The print condition a new master data band gets in the designer.
    void setNewDataBandCondition(const QString &condition) { m_newBandCondition = condition; }

private:
    void report(const QString &text) const;

    const DataSourceRegistry *m_registry;
    ReportDocument m_document;
    QString m_fileName;
    QString m_title;
    QString m_folder;
    bool m_showProgress = false;
    QWidget *m_window = nullptr;
    MessageHandler m_messages;
    QString m_newBandCondition;
    // Hidden between openings; a child of the window when there is one, deleted here
    // otherwise and whenever the layout it edits was replaced.
    QPointer<Designer> m_designer;
};

} // namespace report
