#include "platform/report/report.h"

#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/report/datasource.h"
#include "platform/report/designer/designer.h"
#include "platform/report/previewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace report {

Report::Report(const DataSourceRegistry *registry, core::ErrorSink &errors, QObject *parent)
    : QObject(parent), LayoutReport(registry), m_errors(errors),
      m_window(qobject_cast<QWidget *>(parent))
{
    setObjectName(u"frReport1"_s);
}

Report::~Report()
{
    delete m_designer.data();
}

void Report::warn(const QString &text) const
{
    QMessageBox::warning(m_window, m_title.isEmpty() ? QApplication::applicationName() : m_title,
                         text);
}

bool Report::showReport()
{
    std::unique_ptr<PagedReport> paged;
    // A stop is the user's own (BuildStopped is a silent abort): the sink shows nothing for it.
    const bool laidOut = core::guard(m_errors, [&] {
        try {
            paged = prepare();
            // The first page before the preview opens; a long one can be stopped. The window
            // appears only when it takes a while.
            QProgressDialog progress(u"Preparazione della stampa..."_s, u"Interrompi"_s, 0, 0,
                                     m_window);
            progress.setObjectName(u"buildProgress"_s);
            progress.setWindowTitle(m_title.isEmpty() ? QApplication::applicationName() : m_title);
            progress.setWindowModality(Qt::ApplicationModal);
            progress.setMinimumDuration(m_showProgress ? 0 : 500);
            progress.setAutoReset(false);
            progress.setAutoClose(false);
            progress.setValue(0); // starts the count towards the minimum duration
            QElapsedTimer clock;
            clock.start();
            paged->setPoll([&](int pages) {
                if (clock.elapsed() >= 50) {
                    clock.restart();
                    // The window shows itself after its minimum duration, from its own timer.
                    progress.setLabelText(
                        u"Preparazione della stampa: pagina %1"_s.arg(std::max(pages, 1)));
                    QCoreApplication::processEvents();
                }
                return progress.wasCanceled();
            });
            paged->paginate(1);
            paged->setPoll({});
        } catch (const std::bad_alloc &) {
            throw core::Error(core::ErrorCode::Generic,
                              u"   Memoria insufficiente per preparare la stampa.   "_s);
        }
    });
    if (!laidOut)
        return false;
    for (const QString &warning : paged->warnings())
        report(warning);
    PreviewWindow preview(std::move(paged), m_title, m_errors, m_window);
    preview.setDocumentName(documentName());
    preview.exec();
    return true;
}

void Report::designReport()
{
    if (m_designer && m_designer->document() != m_document)
        delete m_designer.data();
    if (!m_designer) {
        // An empty report is one blank page: the designer shows it as such.
        m_designer = new Designer(m_document, m_registry, m_folder, m_title, m_errors, m_window);
    }
    if (m_designer->filePath() != m_fileName && !m_fileName.isEmpty())
        m_designer->setFilePath(m_fileName);
    m_designer->setNewDataBandCondition(m_newBandCondition);
    m_designer->setHints(m_hints);
    m_designer->exec();
    m_document = m_designer->document();
    if (!m_designer->filePath().isEmpty())
        m_fileName = m_designer->filePath();
}

} // namespace report
