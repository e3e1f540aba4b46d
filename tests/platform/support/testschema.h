#pragma once

#include "platform/db/database.h"
#include "platform/db/field.h"
#include "tests/platform/support/workfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The platform's tests run on a schema of their own: a card table with a field of every kind
// the library knows (counter, short and long text, date, the calculated flag) and four small
// category tables, stored the way the program's archive is stored, with sample data from a
// fixed seed.
namespace db {
class Table;
}

namespace testschema {

// Positions of the card table's fields in the view: the 21 stored fields in stored order,
// then the calculated flag.
namespace card {
enum Field : int {
    ID_Anagrafica,
    Cognome_Nome,
    Indirizzo,
    Citta,
    Telefono,
    Fax,
    Cellulare,
    Email,
    Tipologia,
    Gruppo,
    Zona,
    Contatto,
    Note,
    Primo_contatto,
    Esito_primo,
    Prossimo_appuntamento,
    Note_Prossimo,
    Acquisti_fatti,
    Possibilita_future,
    Scheda_creata,
    Scheda_modificata,
    Stampa,
    FieldCount
};
} // namespace card

enum class Category { Tipologia, Gruppo, Zona, Quirella };

// Category field positions in the view: the order first, then the value (stored the other
// way round).
namespace categoryField {
enum Field : int { Ordine, Valore };
}

db::FieldDefs cardFields();
db::FieldDefs categoryFields(Category category);
QStringList createStatements();

// The database and its five tables, owned as Qt children.
class Archive final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Archive)

public:
    explicit Archive(QObject *parent = nullptr);

    db::Database &database() { return *m_database; }
    db::Table &cards() { return *m_cards; }
    db::Table &category(Category c) { return *m_categories[int(c)]; }
    db::Table &tipologia() { return category(Category::Tipologia); }
    db::Table &gruppo() { return category(Category::Gruppo); }
    db::Table &zona() { return category(Category::Zona); }
    db::Table &quirella() { return category(Category::Quirella); }

    // Opens Tipologia, Zona, Quirella, Gruppo, Anagrafica in this order.
    void openTables();
    void closeTables();

private:
    db::Database *m_database;
    db::Table *m_cards;
    db::Table *m_categories[4];
};

// Fills an empty archive of this schema with `cards` sample cards and the category lists.
void fillSample(const QString &path, const QString &password, int cards);

// A working folder with a fresh archive of this schema in it.
class TestFolder : public WorkFolder
{
public:
    // cards < 0: no archive at all.
    explicit TestFolder(int cards = 20, const QString &password = {});
};

} // namespace testschema
