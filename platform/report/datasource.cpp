/*
 * Keeps rows in memory behind a cursor and finds sources by name. next() stops one past the last
 * row, where eof() is true and value() gives a null QVariant. find(), names() and sources() walk
 * one list in the order of add().
 */
#include "platform/report/datasource.h"

namespace report {

MemoryDataSource::MemoryDataSource(QString name, QStringList fields, QVector<QVariantMap> rows)
    : m_name(std::move(name)), m_fields(std::move(fields)), m_rows(std::move(rows))
{}

void MemoryDataSource::setRows(QVector<QVariantMap> rows)
{
    // The bookmark goes back to the start too, since a saved position belongs to the old rows.
    m_rows = std::move(rows);
    m_pos = m_bookmark = 0;
}

void MemoryDataSource::next()
{
    if (m_pos < m_rows.size())
        ++m_pos;
}

QVariant MemoryDataSource::value(const QString &field) const
{
    if (m_pos < 0 || m_pos >= m_rows.size())
        return {};
    return m_rows.at(m_pos).value(field);
}

void DataSourceRegistry::add(const QString &window, DataSource *source)
{
    if (source)
        m_entries.push_back({window, source});
}

void DataSourceRegistry::remove(DataSource *source)
{
    std::erase_if(m_entries, [source](const Entry &e) { return e.source == source; });
}

DataSource *DataSourceRegistry::find(const QString &name) const
{
    // "Main.Clienti" splits into window "Main" and component "Clienti"; a second dot gives null.
    // Without a dot the window is not compared, so the first source added under that name wins.
    const qsizetype dot = name.indexOf(u'.');
    const QStringView window = dot < 0 ? QStringView() : QStringView(name).left(dot);
    const QStringView component = dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
    if (component.isEmpty() || component.contains(u'.'))
        return nullptr;
    for (const Entry &e : m_entries) {
        if (dot >= 0 && window.compare(e.window, Qt::CaseInsensitive) != 0)
            continue;
        if (component.compare(e.source->name(), Qt::CaseInsensitive) == 0)
            return e.source;
    }
    return nullptr;
}

QStringList DataSourceRegistry::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << (e.window.isEmpty() ? e.source->name() : e.window + u'.' + e.source->name());
    return out;
}

std::vector<DataSource *> DataSourceRegistry::sources() const
{
    std::vector<DataSource *> out;
    for (const Entry &e : m_entries)
        out.push_back(e.source);
    return out;
}

} // namespace report
