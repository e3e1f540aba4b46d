/*
 * Keeps one layout in m_document, filled by loadFromFile() or the setter, and turns it into pages
 * in one go through build() or on demand through prepare(). Both work out the unknown master
 * sources afresh and hand them to the builder, so a change to the layout or the registry since
 * loading is taken into account.
 */
#include "platform/report/layoutreport.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/frfformat.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace report {

LayoutReport::LayoutReport(const DataSourceRegistry *registry) : m_registry(registry) {}

const DataSourceRegistry &LayoutReport::registry() const
{
    static const DataSourceRegistry empty;
    return m_registry ? *m_registry : empty;
}

void LayoutReport::report(const QString &text) const
{
    if (m_messages)
        m_messages(text);
    else
        warn(text);
}

QStringList LayoutReport::missingSources() const
{
    QStringList out;
    for (const Band &b : m_document.bands)
        if (b.type == BandType::MasterData && !b.dataSource.trimmed().isEmpty()
            && !registry().find(b.dataSource) && !out.contains(b.dataSource, Qt::CaseInsensitive))
            out << b.dataSource;
    return out;
}

void LayoutReport::loadFromFile(const QString &path)
{
    // Loaded into a local first: an error rethrown below leaves the current document and file name
    // as they were.
    ReportDocument doc;
    try {
        doc = loadReportFile(path);
    } catch (const core::Error &e) {
        if (e.code() != core::ErrorCode::Damaged)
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

BuiltReport LayoutReport::build() const
{
    BuildOptions options;
    options.missingSources = missingSources();
    return buildReport(m_document, registry(), options);
}

std::unique_ptr<PagedReport> LayoutReport::prepare() const
{
    BuildOptions options;
    options.missingSources = missingSources();
    return std::make_unique<PagedReport>(m_document, registry(), options);
}

QString LayoutReport::documentName() const
{
    // Only the last extension goes: vendite.2.frf gives vendite.2.
    const QString base = QFileInfo(m_fileName).completeBaseName();
    return base.isEmpty() ? u"stampa"_s : base;
}

} // namespace report
