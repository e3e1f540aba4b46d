#pragma once

#include "archive/schema.h"
#include "cardsin/columnmatch.h"
#include "cardsin/duplicates.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace db {
class Database;
class Table;
} // namespace db

namespace cardsin {

enum class DuplicateChoice {
    Skip, // the card is not imported
    Add,  // imported as a card of its own
    Fill, // its values go into the empty fields of the card it matched
};

// A card of the file that matches one already there: a card of the archive, or an earlier
// card of the same file.
struct Duplicate
{
    int card = 0;         // index into ImportPlan::cards
    int existingRow = -1; // a row index of the import's card table, or -1
    int earlierCard = -1; // an index into ImportPlan::cards, or -1
    QString why;
    DuplicateChoice choice = DuplicateChoice::Skip;
};

struct Refusal
{
    int line = 0;
    QString reason;
};

// What an import will do, before anything is written. The caller may change the duplicates'
// choices and the category values to add.
struct ImportPlan
{
    QList<CardDraft> cards; // every card that can be imported, in the order of the file
    QList<Duplicate> duplicates;
    QList<Refusal> refused;
    int emptyRows = 0;
    // Values of the cards' category fields that their category table does not hold yet, in
    // the order met; each is added to its table on import unless taken out of here.
    std::array<QStringList, 4> newCategoryValues;
    // Texts that begin like a spreadsheet formula ("=", "@"), kept as plain text.
    int formulaTexts = 0;

    void chooseForAll(DuplicateChoice choice);
};

struct ImportOutcome
{
    int added = 0;
    int filled = 0;
    int skipped = 0; // duplicates skipped, and fills that found nothing to add
    int refused = 0;
    int categoriesAdded = 0;
    QStringList skippedWhy; // "riga 12: ..." for every skipped card
};

// The import's own view of the archive: the card table and the four category tables, read
// when it is made, on the given connection. Whoever shows the tables re-reads them after a
// write. It writes once: after write() it is spent.
class CardImport final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardImport)

public:
    // Reads the tables; throws core::Error when they cannot be read.
    explicit CardImport(db::Database &database, QObject *parent = nullptr);
    ~CardImport() override;

    db::Table &cards() { return *m_cards; }
    const db::Table &cards() const { return *m_cards; }
    // The category table that holds the value (case ignored), the first of the four.
    std::optional<archive::Category> categoryOf(const QString &value) const;
    bool hasCategoryValue(archive::Category category, const QString &value) const;

    // The text of a field of an existing card, by row index (for showing a duplicate).
    QString existingText(int row, int field) const;

    // Sorts the drafts into refused, empty and importable ones, finds the duplicates (choice
    // Skip) and the new category values. categories assigns a vCard's category names to a
    // table (a name missing from it: the table that holds it, if any); a name assigned to
    // nothing is left out, as is one whose field the card already fills.
    ImportPlan plan(const QList<CardDraft> &drafts,
                    const QHash<QString, std::optional<archive::Category>> &categories = {}) const;

    // Writes the plan in one transaction: the new category values, the cards to add (stamped
    // as created and saved on today) and the fills. progress gets the cards done and the total
    // and returns false to stop: then, as on any failure, nothing is written and Stopped or the
    // error is thrown.
    struct Stopped
    {};
    ImportOutcome write(const ImportPlan &plan, QDate today,
                        const std::function<bool(int done, int total)> &progress = {});

private:
    db::Database &m_database;
    db::Table *m_cards;
    std::array<db::Table *, 4> m_categories{};
    // Lower-case values of each category table.
    std::array<QHash<QString, int>, 4> m_categoryValues;
    DuplicateIndex m_index;
    bool m_spent = false;
};

// The card field of a category.
int categoryCardField(archive::Category category);

// The summary of an outcome as a user reads it, one fact per line.
QStringList outcomeLines(const ImportOutcome &outcome);

} // namespace cardsin
