#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <vector>

// What the report engine reads: named record sets that know nothing of the engine. The program
// adapts its tables to DataSource; tests and previews use MemoryDataSource.
namespace report {

class DataSource
{
public:
    virtual ~DataSource() = default;

    // The component's name, e.g. "Anagrafica".
    virtual QString name() const = 0;
    virtual QStringList fieldNames() const = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    // The current record's value of a field named exactly as in fieldNames(); an unknown name
    // gives a null QVariant.
    virtual QVariant value(const QString &field) const = 0;
    // -1 when the source cannot tell without reading.
    virtual int recordCount() const { return -1; }
    // Goes back to the index-th record of the records the last first() read, without reading
    // them again: a report lays a page out again from where it started.
    virtual void seek(int index)
    {
        first();
        for (int i = 0; i < index && !eof(); ++i)
            next();
    }
    // The builder saves the position of every source it reads before a build and restores it
    // afterwards, also when the build fails.
    virtual void saveBookmark() = 0;
    virtual void restoreBookmark() = 0;
};

class MemoryDataSource final : public DataSource
{
public:
    MemoryDataSource(QString name, QStringList fields, QVector<QVariantMap> rows = {});

    void setRows(QVector<QVariantMap> rows);
    void setPosition(int row) { m_pos = row; }
    int position() const { return m_pos; }

    QString name() const override { return m_name; }
    QStringList fieldNames() const override { return m_fields; }
    void first() override { m_pos = 0; }
    void seek(int index) override { m_pos = std::clamp(index, 0, int(m_rows.size())); }
    void next() override;
    bool eof() const override { return m_pos >= m_rows.size(); }
    QVariant value(const QString &field) const override;
    int recordCount() const override { return int(m_rows.size()); }
    void saveBookmark() override { m_bookmark = m_pos; }
    void restoreBookmark() override { m_pos = m_bookmark; }

private:
    QString m_name;
    QStringList m_fields;
    QVector<QVariantMap> m_rows;
    int m_pos = 0;
    int m_bookmark = 0;
};

// The names by which a layout reaches data: "window.component", or "component" alone. Both
// parts are matched without regard to case.
class DataSourceRegistry
{
public:
    // The registry does not own the source; the caller keeps it alive while it is registered.
    void add(const QString &window, DataSource *source);
    void remove(DataSource *source);
    void clear() { m_entries.clear(); }

    DataSource *find(const QString &name) const;
    // Qualified names of every source, "window.component", in the order they were added.
    QStringList names() const;
    std::vector<DataSource *> sources() const;
    bool isEmpty() const { return m_entries.empty(); }

private:
    struct Entry
    {
        QString window;
        DataSource *source;
    };
    std::vector<Entry> m_entries;
};

} // namespace report
