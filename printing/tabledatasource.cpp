/*
 * Lets a report walk a table with a position of its own, reading rows by index while the table's
 * cursor stays put. Only first() and restoreBookmark() move the cursor, so a build needs
 * saveBookmark() before first() and restoreBookmark() at its end. ArchiveDataSources makes one
 * source for each archive table it offers and keeps them registered for as long as it lives.
 */
#include "printing/tabledatasource.h"

#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/table.h"

using namespace Qt::StringLiterals;

namespace printing {

TableDataSource::TableDataSource(db::Table &table, QString name)
    : m_table(table), m_name(name.isEmpty() ? table.objectName() : std::move(name))
{
    if (m_name.isEmpty())
        m_name = table.tableName();
    const db::FieldDefs &fields = table.fields();
    // Names are mapped to indexes once, and value() looks them up case-sensitively.
    for (int i = 0; i < fields.size(); ++i)
        m_fields.insert(fields[i].name, i);
}

QStringList TableDataSource::fieldNames() const
{
    QStringList out;
    for (const db::FieldDef &f : m_table.fields())
        out << f.name;
    return out;
}

void TableDataSource::first()
{
    if (!m_table.isOpen())
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   La tabella %1 non è aperta.   "_s.arg(m_name));
    // If this throws, the source keeps its old position.
    m_table.first();
    m_pos = 0;
}

void TableDataSource::next()
{
    // With 3 cards the position runs 0, 1, 2, 3 and then stays at 3, where eof() is true.
    if (!eof())
        ++m_pos;
}

void TableDataSource::seek(int index)
{
    // A negative index becomes 0; one past the end is kept and simply makes eof() true.
    m_pos = std::max(0, index);
}

bool TableDataSource::eof() const
{
    return !m_table.isOpen() || m_pos >= m_table.recordCount();
}

QVariant TableDataSource::value(const QString &field) const
{
    if (eof())
        return {};
    const auto it = m_fields.constFind(field);
    // An unknown field gives the same null value as an empty one.
    if (it == m_fields.constEnd())
        return {};
    return m_table.valueAt(m_pos, it.value());
}

QString TableDataSource::text(int field) const
{
    if (eof())
        return {};
    return m_table.textAt(m_pos, field);
}

int TableDataSource::recordCount() const
{
    return m_table.isOpen() ? m_table.recordCount() : 0;
}

void TableDataSource::saveBookmark()
{
    // -1 means there is nothing to go back to, and restoreBookmark() then leaves the table alone.
    m_savedRecNo = m_table.isOpen() ? m_table.recNo() : -1;
    m_savedRowid = -1;
    // A pending insert has no row id yet; its position is all there is to go back to.
    if (m_savedRecNo >= 0 && !m_table.isPendingInsert(m_savedRecNo))
        m_savedRowid = m_table.rowAt(m_savedRecNo).rowid;
}

void TableDataSource::restoreBookmark()
{
    if (!m_table.isOpen() || m_savedRecNo < 0 || m_table.isEmpty())
        return;
    // Still on it (a report's page laid out again moves only the source): nothing to search.
    const int now = m_table.recNo();
    // The position alone is not enough: after a new sort or filter another card may stand there,
    // so the row id must match too.
    if (now >= 0 && now == m_savedRecNo && !m_table.isPendingInsert(now)
        && m_table.rowAt(now).rowid == m_savedRowid)
        return;
    int target = -1;
    if (m_savedRowid >= 0) {
        const int n = m_table.recordCount();
        for (int i = 0; i < n; ++i) {
            if (m_table.rowAt(i).rowid == m_savedRowid) {
                target = i;
                break;
            }
        }
    }
    // Position 7 in a view that now has 5 cards becomes 4, the last one. The view is not empty
    // here, so the result is never negative.
    if (target < 0)
        target = std::min(m_savedRecNo, m_table.recordCount() - 1);
    m_table.moveTo(target);
}

ArchiveDataSources::ArchiveDataSources(archive::Archive &archive,
                                       report::DataSourceRegistry &registry, const QString &window)
    : m_registry(registry)
{
    // The cards must go in first, because cards() returns the front element.
    m_sources.push_back(std::make_unique<TableDataSource>(archive.cards()));
    for (archive::Category c : {archive::Category::Tipologia, archive::Category::Gruppo,
                                archive::Category::Zona, archive::Category::Quirella})
        m_sources.push_back(std::make_unique<TableDataSource>(archive.category(c)));
    for (const auto &s : m_sources)
        m_registry.add(window, s.get());
}

ArchiveDataSources::~ArchiveDataSources()
{
    // The registry was given raw pointers, so they are taken out before the sources are destroyed
    // with the vector.
    for (const auto &s : m_sources)
        m_registry.remove(s.get());
}

} // namespace printing
