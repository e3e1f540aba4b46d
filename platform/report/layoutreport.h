#pragma once

#include "platform/report/pagebuilder.h"
#include "platform/report/reportmodel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace report {

class DataSourceRegistry;

// A layout read from its file and made ready to print, with no window: what a program without
// a display (the command-line tool) needs. The report component of a window builds on it.
class LayoutReport
{
public:
    // The registry is not owned and must outlive the report; none means no data sources.
    explicit LayoutReport(const DataSourceRegistry *registry);
    virtual ~LayoutReport() = default;
    LayoutReport(const LayoutReport &) = delete;
    LayoutReport &operator=(const LayoutReport &) = delete;

    const ReportDocument &document() const { return m_document; }
    void setDocument(ReportDocument document) { m_document = std::move(document); }
    QString fileName() const { return m_fileName; }
    // Warnings go here (a layout that cannot be read, a data source or a picture left out);
    // without a handler they go to warn().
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
    // The layout file's name without its folder and extension; "stampa" when there is none.
    QString documentName() const;

protected:
    void report(const QString &text) const;
    // Where a warning goes when no handler is set: nowhere, for a report without a window.
    virtual void warn(const QString &text) const { Q_UNUSED(text); }
    const DataSourceRegistry &registry() const;

    const DataSourceRegistry *m_registry;
    ReportDocument m_document;
    QString m_fileName;

private:
    MessageHandler m_messages;
};

} // namespace report
