#pragma once

#include "platform/db/field.h"

#include <QString>
#include <QStringList>

namespace archive {

// Positions of the card table's fields in the program's view: the 21 stored fields in
// archive order, then the calculated print flag.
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
constexpr int StoredFieldCount = Stampa;
} // namespace card

enum class Category { Tipologia, Gruppo, Zona, Quirella };

struct CategoryInfo
{
    Category category;
    QString table;      // "Quirella" holds the kinds of contact
    QString valueField; // "Contatto" for Quirella
    int size;
};

// Category field positions in the program's view: the order first, then the value.
namespace categoryField {
enum Field : int { Ordine, Valore };
}

const QString &cardTableName();
db::FieldDefs cardFields();
db::FieldDefs categoryFields(Category category);
const CategoryInfo &categoryInfo(Category category);
QList<Category> allCategories();

// The title a card field has in the card list and in exported files ("Cognome Nome",
// "Città", ...); "Numero" for the card's number, which the list does not show.
QString cardListTitle(int field);

// The default sort lists.
QStringList cardDefaultSort();
QStringList categoryDefaultSort();

// The statements that create an empty archive. Only the archive tool runs them: the program
// never creates or alters a table.
QStringList createStatements();

// Fixed names of the files in the working folder.
namespace files {
inline constexpr QStringView Archive = u"schedario.mdb";
inline constexpr QStringView Backup = u"schedario_backup.mdb";
inline constexpr QStringView Lock = u"schedario.ldb";
inline constexpr QStringView Settings = u"quirella.ini";
inline constexpr QStringView Layouts = u"stampe/";
inline constexpr QStringView Templates = u"word/";
inline constexpr QStringView Manual = u"manuale.pdf";
} // namespace files

} // namespace archive
