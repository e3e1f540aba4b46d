/*
 * Describes the archive's tables as data: field definitions, category tables, list titles, default
 * sorts and the statements that create an empty archive. The parts are tied together by position
 * and spelling: cardFields() and the titles follow the order of card::Field, and the CREATE TABLE
 * text repeats the same names and sizes. categoryInfo() is where categoryFields() and
 * createStatements() both get a category's table, value field and size. A card field that is
 * added, moved or renamed has to change in all of these places together.
 */
#include "archive/schema.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace archive {

const QString &cardTableName()
{
    static const QString name = u"Anagrafica"_s;
    return name;
}

db::FieldDefs cardFields()
{
    using K = db::FieldKind;
    // The number is the text length and matches the VARCHAR size in createStatements(). Stampa
    // alone is calculated, so it has no column there.
    return {
        {u"ID_Anagrafica"_s, K::AutoNumber, 0, false},
        {u"Cognome_Nome"_s, K::Text, 100, false},
        {u"Indirizzo"_s, K::Text, 100, false},
        {u"Citta"_s, K::Text, 100, false},
        {u"Telefono"_s, K::Text, 40, false},
        {u"Fax"_s, K::Text, 40, false},
        {u"Cellulare"_s, K::Text, 40, false},
        {u"Email"_s, K::Text, 40, false},
        {u"Tipologia"_s, K::Text, 40, false},
        {u"Gruppo"_s, K::Text, 40, false},
        {u"Zona"_s, K::Text, 40, false},
        {u"Contatto"_s, K::Text, 10, false},
        {u"Note"_s, K::LongText, 0, false},
        {u"Primo_contatto"_s, K::DateTime, 0, false},
        {u"Esito_primo"_s, K::LongText, 0, false},
        {u"Prossimo_appuntamento"_s, K::DateTime, 0, false},
        {u"Note_Prossimo"_s, K::LongText, 0, false},
        {u"Acquisti_fatti"_s, K::LongText, 0, false},
        {u"Possibilita_future"_s, K::LongText, 0, false},
        {u"Scheda_creata"_s, K::DateTime, 0, false},
        {u"Scheda_modificata"_s, K::DateTime, 0, false},
        {u"Stampa"_s, K::Boolean, 0, true},
    };
}

const CategoryInfo &categoryInfo(Category category)
{
    static const CategoryInfo infos[] = {
        {Category::Tipologia, u"Tipologia"_s, u"Tipologia"_s, 40},
        {Category::Gruppo, u"Gruppo"_s, u"Gruppo"_s, 40},
        {Category::Zona, u"Zona"_s, u"Zona"_s, 40},
        {Category::Quirella, u"Quirella"_s, u"Contatto"_s, 10},
    };
    // The enum value is the index, so the rows above must stay in the order of Category.
    return infos[int(category)];
}

QList<Category> allCategories()
{
    return {Category::Tipologia, Category::Gruppo, Category::Zona, Category::Quirella};
}

db::FieldDefs categoryFields(Category category)
{
    const CategoryInfo &info = categoryInfo(category);
    db::FieldDef ordine{u"Ordine"_s, db::FieldKind::Integer, 0, false};
    // The range of the SMALLINT column, -32768 to 32767; the server transfer refuses values
    // outside the same range.
    ordine.minValue = std::numeric_limits<qint16>::min();
    ordine.maxValue = std::numeric_limits<qint16>::max();
    return {ordine, {info.valueField, db::FieldKind::Text, info.size, false}};
}

QString cardListTitle(int field)
{
    static const QStringList titles = {
        u"Numero"_s,        u"Cognome Nome"_s,  u"Indirizzo"_s, u"Città"_s,          u"Telefono"_s,
        u"Fax"_s,           u"Cellulare"_s,     u"Email"_s,     u"Tipologia"_s,      u"Gruppo"_s,
        u"Zona"_s,          u"Contatto"_s,      u"Note"_s,      u"Primo Contatto"_s, u"Esito"_s,
        u"Prossimo"_s,      u"Note prossimo"_s, u"Acquisti"_s,  u"Possibilità"_s,    u"Creata il"_s,
        u"Modificata il"_s, u"Stampa"_s,
    };
    // The 22 titles cover positions 0 to 21; -1 or card::FieldCount gives an empty string.
    return field >= 0 && field < titles.size() ? titles[field] : QString();
}

QStringList cardDefaultSort()
{
    return {u"[Cognome_Nome] ASC"_s};
}

QStringList categoryDefaultSort()
{
    return {u"[Ordine] ASC"_s};
}

QStringList createStatements()
{
    QStringList sql;
    // AUTOINCREMENT makes SQLite remember the highest number given in sqlite_sequence, which the
    // server transfer reads and carries over.
    sql << u"CREATE TABLE Anagrafica ("
           u"ID_Anagrafica INTEGER PRIMARY KEY AUTOINCREMENT, "
           u"Cognome_Nome VARCHAR(100), Indirizzo VARCHAR(100), Citta VARCHAR(100), "
           u"Telefono VARCHAR(40), Fax VARCHAR(40), Cellulare VARCHAR(40), Email VARCHAR(40), "
           u"Tipologia VARCHAR(40), Gruppo VARCHAR(40), Zona VARCHAR(40), Contatto VARCHAR(10), "
           u"Note LONGTEXT, Primo_contatto DATETIME, Esito_primo LONGTEXT, "
           u"Prossimo_appuntamento DATETIME, Note_Prossimo LONGTEXT, Acquisti_fatti LONGTEXT, "
           u"Possibilita_future LONGTEXT, Scheda_creata DATETIME, Scheda_modificata DATETIME)"_s;
    // Stored field order of a category table: the value first, then the order.
    for (Category c : allCategories()) {
        const CategoryInfo &info = categoryInfo(c);
        // For Quirella this gives "CREATE TABLE Quirella (Contatto VARCHAR(10), Ordine SMALLINT)".
        // No key is declared, so a row is identified by SQLite's own rowid.
        sql << u"CREATE TABLE %1 (%2 VARCHAR(%3), Ordine SMALLINT)"_s
                   .arg(info.table, info.valueField)
                   .arg(info.size);
    }
    return sql;
}

} // namespace archive
