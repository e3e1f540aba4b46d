#include "platform/report/report.h"

#include "platform/db/errors.h"
#include "platform/report/datasource.h"
#include "platform/report/designer.h"
#include "platform/report/frfformat.h"
#include "platform/report/previewwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace report {

namespace {

const DataSourceRegistry &emptyRegistry()
{
    static const DataSourceRegistry empty;
    return empty;
}

} // namespace

Report::Report(const DataSourceRegistry *registry, QObject *parent)
    : QObject(parent), m_registry(registry), m_window(qobject_cast<QWidget *>(parent))
{
    setObjectName(u"frReport1"_s);
}

Report::~Report()
{
    delete m_designer.data();
}

void Report::setDocument(ReportDocument document)
{
    m_document = std::move(document);
}

void Report::report(const QString &text) const
{
    if (m_messages) {
        m_messages(text);
        return;
    }
    QMessageBox::warning(m_window, m_title.isEmpty() ? QApplication::applicationName() : m_title,
                         text);
}

QStringList Report::missingSources() const
{
    const DataSourceRegistry &registry = m_registry ? *m_registry : emptyRegistry();
    QStringList out;
    for (const Band &b : m_document.bands)
        if (b.type == BandType::MasterData && !b.dataSource.trimmed().isEmpty()
            && !registry.find(b.dataSource) && !out.contains(b.dataSource, Qt::CaseInsensitive))
            out << b.dataSource;
    return out;
}

void Report::loadFromFile(const QString &path)
{
    ReportDocument doc;
    try {
        doc = loadReportFile(path);
    } catch (const db::Error &e) {
        if (e.code() != db::ErrorCode::Damaged)
            throw;
        m_document = ReportDocument();
        m_fileName = path;
        report(e.text());
        return;
    }
    m_document = std::move(doc);
    m_fileName = path;
    for (const QString &name : missingSources())
        report(u"   La sorgente dati «%1» del tracciato non esiste e viene tralasciata.   "_s.arg(
            name.left(80)));
}

BuiltReport Report::build() const
{
    BuildOptions options;
    options.missingSources = missingSources();
    std::unique_ptr<QProgressDialog> progress;
    if (m_showProgress) {
        progress = std::make_unique<QProgressDialog>(u"Preparazione della stampa..."_s, QString(),
                                                     0, 0, m_window);
        progress->setWindowTitle(m_title);
        progress->setMinimumDuration(500);
        options.progress = [p = progress.get()](int pages) {
            p->setLabelText(u"Preparazione della stampa: pagina %1"_s.arg(pages));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
    }
    return buildReport(m_document, m_registry ? *m_registry : emptyRegistry(), options);
}

bool Report::showReport()
{
    BuiltReport built;
    try {
        built = build();
    } catch (const db::Error &e) {
        report(e.text());
        return false;
    } catch (const std::bad_alloc &) {
        report(u"   Memoria insufficiente per preparare la stampa.   "_s);
        return false;
    }
    PreviewWindow preview(std::move(built), m_title, m_window);
    preview.exec();
    return true;
}

void Report::designReport()
{
    if (m_designer && m_designer->document() != m_document)
        delete m_designer.data();
    if (!m_designer) {
        // An empty report is one blank page: the designer shows it as such.
        m_designer = new Designer(m_document, m_registry, m_folder, m_title, m_window);
    }
    if (m_designer->filePath() != m_fileName && !m_fileName.isEmpty())
        m_designer->setFilePath(m_fileName);
    m_designer->setNewDataBandCondition(m_newBandCondition);
    m_designer->exec();
    m_document = m_designer->document();
    if (!m_designer->filePath().isEmpty())
        m_fileName = m_designer->filePath();
}

} // namespace report
