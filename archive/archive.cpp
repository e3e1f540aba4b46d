/*
 * Builds the database component and its table components, each with its default order and title
 * field, and opens or closes the tables as a group. The free functions need no Archive object:
 * they take the path of an archive to create the file or to look after the stored order of its
 * card list.
 */
#include "archive/archive.h"

#include "platform/db/sortindex.h"
#include "platform/db/table.h"

using namespace Qt::StringLiterals;

namespace archive {

Archive::Archive(QObject *parent) : QObject(parent), m_database(new db::Database(this))
{
    m_database->setObjectName(u"Database"_s);
    m_cards = new db::Table(m_database, cardTableName(), cardFields(), this);
    m_cards->setObjectName(cardTableName());
    m_cards->setSortedBy(cardDefaultSort());
    m_cards->setTitleField(card::Cognome_Nome);
    for (Category c : allCategories()) {
        auto *t = new db::Table(m_database, categoryInfo(c).table, categoryFields(c), this);
        t->setObjectName(categoryInfo(c).table);
        t->setSortedBy(categoryDefaultSort());
        t->setTitleField(categoryField::Valore);
        // The enum's value is the index category() reads back, so it must stay within the array's
        // four slots.
        m_categories[int(c)] = t;
    }
}

void Archive::openTables()
{
    tipologia().open();
    zona().open();
    quirella().open();
    gruppo().open();
    cards().open();
}

void Archive::closeTables()
{
    cards().close();
    for (Category c : allCategories())
        category(c).close();
}

void createArchive(const QString &path, const QString &password)
{
    db::Database::create(path, password, createStatements());
}

void keepCardOrder(const QString &path, const QString &password,
                   const std::function<void(double)> &progress)
{
    db::sortIndex::keep(path, password, cardTableName(), cardFields()[card::Cognome_Nome],
                        progress);
}

// Asks about the same table and field that keepCardOrder() writes: if one changes the other must
// follow, or the answer would concern another order.
bool cardOrderKept(const QString &path, const QString &password)
{
    return db::sortIndex::kept(path, password, cardTableName(),
                               cardFields()[card::Cognome_Nome].name);
}

} // namespace archive
