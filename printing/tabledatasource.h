#pragma once

#include "platform/report/datasource.h"

#include <QHash>

#include <memory>
#include <vector>

namespace archive {
class Archive;
}
namespace db {
class Table;
}

namespace printing {

// A program table as the report engine reads it: in its current sort, through its record
// filter, with its calculated fields. The report walks the table's view without moving the
// table's cursor; only first() touches the table, so that the table reads its cards again and
// computes their print flag for the selection just confirmed.
class TableDataSource final : public report::DataSource
{
public:
    // The table is not owned and must outlive the source. The name defaults to the table's
    // object name ("Anagrafica", "Tipologia", ...).
    explicit TableDataSource(db::Table &table, QString name = {});

    QString name() const override { return m_name; }
    QStringList fieldNames() const override;
    // Moves the table to its first card (a pending edit is saved or cancelled there); throws
    // core::Error when the table is not open or the edit cannot be saved.
    void first() override;
    void next() override;
    // Within the table's view as it stands, without moving the table.
    void seek(int index) override;
    bool eof() const override;
    // Typed values: dates as QDateTime, the print flag as bool, integers as qint64, texts as
    // QString; an empty field gives a null QVariant.
    QVariant value(const QString &field) const override;
    // The text the table shows for a field of the current record, by its index in the table's
    // fields: a date as the table formats it; empty when null or past the end.
    QString text(int field) const;
    int recordCount() const override;
    // Remember the card the table stands on and put the table back on it, found by its row
    // id in the view as it is after the build. A card the build's first() dropped from the
    // view (its print flag changed and the search no longer lets it through) leaves the table
    // on the same position, or the last card.
    void saveBookmark() override;
    void restoreBookmark() override;

    db::Table &table() const { return m_table; }

private:
    db::Table &m_table;
    QString m_name;
    QHash<QString, int> m_fields;
    int m_pos = 0;
    qint64 m_savedRowid = -1;
    int m_savedRecNo = -1;
};

// The five tables of the archive registered in a report registry under one window name
// ("frm_main.Anagrafica", "frm_main.Tipologia", "frm_main.Gruppo", "frm_main.Zona",
// "frm_main.Quirella"). The archive and the registry are not owned: both must outlive this
// object, which takes its sources out of the registry when it goes.
class ArchiveDataSources final
{
    Q_DISABLE_COPY_MOVE(ArchiveDataSources)

public:
    ArchiveDataSources(archive::Archive &archive, report::DataSourceRegistry &registry,
                       const QString &window = QStringLiteral("frm_main"));
    ~ArchiveDataSources();

    TableDataSource &cards() const { return *m_sources.front(); }
    const std::vector<std::unique_ptr<TableDataSource>> &sources() const { return m_sources; }

private:
    report::DataSourceRegistry &m_registry;
    std::vector<std::unique_ptr<TableDataSource>> m_sources;
};

} // namespace printing
