/*
 * Describes the schema of a small card archive, creates it on disk and fills it with repeatable
 * sample data. The field definitions, the SQL and the sample inserts describe the same tables
 * separately, so a change to a column has to be made in each of them. The infos table links a
 * category to its table and value column, and is used by all three. Archive wraps the tables as
 * objects that are opened and closed together, while TestFolder runs the SQL to create a file and
 * then calls fillSample() if cards are wanted.
 */
#include "tests/platform/support/testschema.h"

#include "platform/db/dateformat.h"
#include "platform/db/savepoint.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"

#include <QDate>
#include <QRandomGenerator>

#include <limits>

using namespace Qt::StringLiterals;

namespace testschema {
namespace {

// Ties a category to its table, the column holding its text and that column's length. The column
// usually has the table's name, but in the Quirella table it is Contatto.
struct CategoryInfo
{
    Category category;
    QString table;
    QString valueField;
    int size;
};

// Indexed with int(category), so the rows must stay in the order of the enum values. A row out of
// place would give a category another one's table.
const CategoryInfo infos[] = {
    {Category::Tipologia, u"Tipologia"_s, u"Tipologia"_s, 40},
    {Category::Gruppo, u"Gruppo"_s, u"Gruppo"_s, 40},
    {Category::Zona, u"Zona"_s, u"Zona"_s, 40},
    {Category::Quirella, u"Quirella"_s, u"Contatto"_s, 10},
};

// A fixed seed gives the same sequence of draws on every run. Adding, removing or moving a draw in
// fillSample() changes the values that follow it. Dates still move, as they are counted from the
// current day.
constexpr quint32 Seed = 20261218;

// Some entries hold spaces or apostrophes, which exercises sorting and quoting. Two of them,
// D'Amico and Damico, become identical once the mail address drops the apostrophe.
const QStringList surnames = {
    u"Rossi"_s,      u"Russo"_s,      u"Ferrari"_s,    u"Esposito"_s,  u"Bianchi"_s,
    u"Romano"_s,     u"Colombo"_s,    u"Ricci"_s,      u"Marino"_s,    u"Greco"_s,
    u"Bruno"_s,      u"Gallo"_s,      u"Conti"_s,      u"De Luca"_s,   u"Mancini"_s,
    u"Costa"_s,      u"Giordano"_s,   u"Rizzo"_s,      u"Lombardi"_s,  u"Moretti"_s,
    u"Barbieri"_s,   u"Fontana"_s,    u"Santoro"_s,    u"Mariani"_s,   u"Rinaldi"_s,
    u"Caruso"_s,     u"Ferrara"_s,    u"Galli"_s,      u"Martini"_s,   u"Leone"_s,
    u"Longo"_s,      u"Gentile"_s,    u"Martinelli"_s, u"Vitale"_s,    u"Lombardo"_s,
    u"Serra"_s,      u"Coppola"_s,    u"De Santis"_s,  u"D'Angelo"_s,  u"Marchetti"_s,
    u"Parisi"_s,     u"Villa"_s,      u"Conte"_s,      u"Ferraro"_s,   u"Ferri"_s,
    u"Fabbri"_s,     u"Bianco"_s,     u"Marini"_s,     u"Grasso"_s,    u"Valentini"_s,
    u"Messina"_s,    u"Sala"_s,       u"De Angelis"_s, u"Gatti"_s,     u"Pellegrini"_s,
    u"Palumbo"_s,    u"Sanna"_s,      u"Farina"_s,     u"Rizzi"_s,     u"Monti"_s,
    u"Cattaneo"_s,   u"Morelli"_s,    u"Amato"_s,      u"Silvestri"_s, u"Mazza"_s,
    u"Testa"_s,      u"Grassi"_s,     u"Pellegrino"_s, u"Carbone"_s,   u"Giuliani"_s,
    u"Benedetti"_s,  u"Barone"_s,     u"Rossetti"_s,   u"Caputo"_s,    u"Montanari"_s,
    u"Guerra"_s,     u"Palmieri"_s,   u"Bernardi"_s,   u"Martino"_s,   u"Fiore"_s,
    u"De Rosa"_s,    u"Ferretti"_s,   u"Bellini"_s,    u"Basile"_s,    u"Riva"_s,
    u"Donati"_s,     u"Piras"_s,      u"Vitali"_s,     u"Battaglia"_s, u"Sartori"_s,
    u"Neri"_s,       u"Costantini"_s, u"Milani"_s,     u"Pagano"_s,    u"Ruggiero"_s,
    u"Sorrentino"_s, u"D'Amico"_s,    u"Orlando"_s,    u"Damico"_s,    u"Negri"_s};
const QStringList names = {
    u"Marco"_s,     u"Giulia"_s,  u"Luca"_s,     u"Francesca"_s, u"Alessandro"_s, u"Chiara"_s,
    u"Andrea"_s,    u"Sara"_s,    u"Giuseppe"_s, u"Valentina"_s, u"Matteo"_s,     u"Elena"_s,
    u"Francesco"_s, u"Martina"_s, u"Lorenzo"_s,  u"Federica"_s,  u"Davide"_s,     u"Silvia"_s,
    u"Stefano"_s,   u"Paola"_s,   u"Giovanni"_s, u"Anna"_s,      u"Roberto"_s,    u"Laura"_s,
    u"Paolo"_s,     u"Alessia"_s, u"Antonio"_s,  u"Niccolò"_s,   u"Gianluca"_s,   u"Simona"_s,
    u"Fabrizio"_s,  u"Ilaria"_s,  u"Massimo"_s,  u"Cristina"_s,  u"Pietro"_s,     u"Lucia"_s};
const QStringList firms = {
    u"Ferramenta"_s,   u"Panificio"_s,       u"Autofficina"_s,   u"Studio Tecnico"_s,
    u"Farmacia"_s,     u"Bar Pasticceria"_s, u"Impresa Edile"_s, u"Agenzia Immobiliare"_s,
    u"Ottica"_s,       u"Cartoleria"_s,      u"Macelleria"_s,    u"Tipografia"_s,
    u"Falegnameria"_s, u"Trattoria"_s};
const QStringList streets = {u"Via Roma"_s,
                             u"Via Garibaldi"_s,
                             u"Corso Vittorio Emanuele"_s,
                             u"Via Mazzini"_s,
                             u"Piazza del Duomo"_s,
                             u"Via Cavour"_s,
                             u"Viale della Repubblica"_s,
                             u"Via Dante Alighieri"_s,
                             u"Via XX Settembre"_s,
                             u"Via Nazionale"_s,
                             u"Via dei Mille"_s,
                             u"Corso Italia"_s,
                             u"Via Verdi"_s,
                             u"Via Marconi"_s,
                             u"Via Matteotti"_s,
                             u"Via San Francesco"_s,
                             u"Largo Gramsci"_s,
                             u"Via delle Industrie"_s,
                             u"Via Manzoni"_s,
                             u"Via Leopardi"_s};
// Keeps place data together so that a card's postcode, province, dialling prefix and zone agree
// with its town. The zone must be spelled as in the zone list below, or cards would hold a zone
// that is absent from the Zona table.
struct Town
{
    QString name, province, cap, prefix, zone;
};
const QList<Town> towns = {
    {u"Bergamo"_s, u"BG"_s, u"24121"_s, u"035"_s, u"Lombardia"_s},
    {u"Brescia"_s, u"BS"_s, u"25121"_s, u"030"_s, u"Lombardia"_s},
    {u"Milano"_s, u"MI"_s, u"20121"_s, u"02"_s, u"Lombardia"_s},
    {u"Como"_s, u"CO"_s, u"22100"_s, u"031"_s, u"Lombardia"_s},
    {u"Verona"_s, u"VR"_s, u"37121"_s, u"045"_s, u"Veneto"_s},
    {u"Padova"_s, u"PD"_s, u"35121"_s, u"049"_s, u"Veneto"_s},
    {u"Treviso"_s, u"TV"_s, u"31100"_s, u"0422"_s, u"Veneto"_s},
    {u"Bologna"_s, u"BO"_s, u"40121"_s, u"051"_s, u"Emilia"_s},
    {u"Modena"_s, u"MO"_s, u"41121"_s, u"059"_s, u"Emilia"_s},
    {u"Parma"_s, u"PR"_s, u"43121"_s, u"0521"_s, u"Emilia"_s},
    {u"Firenze"_s, u"FI"_s, u"50122"_s, u"055"_s, u"Toscana"_s},
    {u"Forlì"_s, u"FC"_s, u"47121"_s, u"0543"_s, u"Emilia"_s},
    {u"Torino"_s, u"TO"_s, u"10121"_s, u"011"_s, u"Piemonte"_s},
    {u"Cantù"_s, u"CO"_s, u"22063"_s, u"031"_s, u"Lombardia"_s},
};
const QStringList tipologie = {u"Cliente"_s, u"Potenziale"_s, u"Fornitore"_s, u"Ex cliente"_s,
                               u"Rivenditore"_s};
const QStringList gruppi = {u"Privati"_s, u"Aziende"_s, u"Enti pubblici"_s, u"Artigiani"_s,
                            u"Commercianti"_s};
const QStringList zone = {u"Lombardia"_s, u"Veneto"_s, u"Emilia"_s, u"Toscana"_s, u"Piemonte"_s};
const QStringList contatti = {u"Telefono"_s, u"Visita"_s, u"Fiera"_s, u"Email"_s, u"Referenza"_s};
const QStringList notes = {
    u"Preferisce essere contattato al mattino."_s,
    u"Cliente puntuale nei pagamenti, chiede sempre lo sconto per quantità."_s,
    u"Ha chiesto il catalogo aggiornato e il listino prezzi."_s,
    u"Conosciuto tramite il sig. Bianchi; molto interessato alle novità."_s,
    u"Chiuso il lunedì. Parlare con la titolare."_s,
    u"Richiede fattura elettronica: codice destinatario in archivio."_s,
    u"Ordina di solito a fine mese."_s};
const QStringList outcomes = {u"Incontro cordiale, ha mostrato interesse per la linea nuova."_s,
                              u"Chiede un preventivo dettagliato prima di decidere."_s,
                              u"Non interessato per ora, richiamare fra qualche mese."_s,
                              u"Primo ordine di prova concordato."_s};
const QStringList appointments = {u"Portare i campioni della collezione primavera."_s,
                                  u"Presentare il preventivo e le condizioni di pagamento."_s,
                                  u"Verificare la consegna e raccogliere il nuovo ordine."_s,
                                  u"Telefonare per fissare la dimostrazione."_s};
const QStringList purchases = {u"Due forniture di materiale di consumo nel corso dell'anno."_s,
                               u"Un impianto completo con installazione e assistenza."_s,
                               u"Ordini regolari di piccola entità."_s,
                               u"Ricambi e accessori vari."_s};
const QStringList futures = {u"Possibile ampliamento del negozio il prossimo anno."_s,
                             u"Interessato al contratto di manutenzione annuale."_s,
                             u"Potrebbe presentarci altri commercianti della zona."_s};

} // namespace

// Lists the fields with the names, order and text lengths of the Anagrafica table in
// createStatements(). Stampa is the exception: it is the only field with the last flag set, and it
// has no column in that table.
db::FieldDefs cardFields()
{
    using K = db::FieldKind;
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

// Returns Ordine before the value field, the reverse of the stored column order, so code should
// match these fields to columns by name and not by position.
db::FieldDefs categoryFields(Category category)
{
    const CategoryInfo &info = infos[int(category)];
    db::FieldDef ordine{u"Ordine"_s, db::FieldKind::Integer, 0, false};
    // Limits the order number to -32768..32767, the range of a 16-bit integer. SQLite itself does
    // not enforce this for a SMALLINT column, so the limit has to come from the field definition.
    ordine.minValue = std::numeric_limits<qint16>::min();
    ordine.maxValue = std::numeric_limits<qint16>::max();
    return {ordine, {info.valueField, db::FieldKind::Text, info.size, false}};
}

// Returns one statement for the cards and one for each row of infos. AUTOINCREMENT stops SQLite
// from giving the number of a deleted card to a new one.
QStringList createStatements()
{
    QStringList sql;
    sql << u"CREATE TABLE Anagrafica ("
           u"ID_Anagrafica INTEGER PRIMARY KEY AUTOINCREMENT, "
           u"Cognome_Nome VARCHAR(100), Indirizzo VARCHAR(100), Citta VARCHAR(100), "
           u"Telefono VARCHAR(40), Fax VARCHAR(40), Cellulare VARCHAR(40), Email VARCHAR(40), "
           u"Tipologia VARCHAR(40), Gruppo VARCHAR(40), Zona VARCHAR(40), Contatto VARCHAR(10), "
           u"Note LONGTEXT, Primo_contatto DATETIME, Esito_primo LONGTEXT, "
           u"Prossimo_appuntamento DATETIME, Note_Prossimo LONGTEXT, Acquisti_fatti LONGTEXT, "
           u"Possibilita_future LONGTEXT, Scheda_creata DATETIME, Scheda_modificata DATETIME)"_s;
    // Stored field order of a category table: the value first, then the order.
    for (const CategoryInfo &info : infos) {
        // The first arg() call fills %1 and %2 together and the second fills %3. For the last row
        // this gives CREATE TABLE Quirella (Contatto VARCHAR(10), Ordine SMALLINT).
        sql << u"CREATE TABLE %1 (%2 VARCHAR(%3), Ordine SMALLINT)"_s
                   .arg(info.table, info.valueField)
                   .arg(info.size);
    }
    return sql;
}

// Creates the database object and its tables but sets no path and opens nothing; the database must
// be connected before openTables() is of use. All objects get this one as parent, so Qt deletes
// them with it. Cards are sorted by name, categories by their order number.
Archive::Archive(QObject *parent) : QObject(parent), m_database(new db::Database(this))
{
    m_database->setObjectName(u"Database"_s);
    m_cards = new db::Table(m_database, u"Anagrafica"_s, cardFields(), this);
    m_cards->setObjectName(u"Anagrafica"_s);
    m_cards->setSortedBy({u"[Cognome_Nome] ASC"_s});
    for (const CategoryInfo &info : infos) {
        auto *t = new db::Table(m_database, info.table, categoryFields(info.category), this);
        t->setObjectName(info.table);
        t->setSortedBy({u"[Ordine] ASC"_s});
        m_categories[int(info.category)] = t;
    }
}

// Opens the category tables first and the cards last, so the lists are already open when the cards
// are. closeTables() goes the other way round, starting with the cards.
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
    for (db::Table *t : m_categories)
        t->close();
}

// Adds the category lists and then the given number of cards to an archive whose tables already
// exist. It uses a connection of its own, made with the same password the file was created with.
// Calling it twice would add the lists a second time, since nothing clears the tables and the
// category tables have no unique key.
void fillSample(const QString &path, const QString &password, int cards)
{
    db::Database database;
    database.setDatabase(path);
    database.setDatabasePassword(password);
    database.connectArchive();
    sqlite3 *h = database.handle();
    QRandomGenerator rng(Seed);
    auto pick = [&rng](const QStringList &list) { return list[int(rng.bounded(list.size()))]; };
    // The draw lies in 0..99, so chance(30) is true for 0..29, about 30 cards in a hundred.
    auto chance = [&rng](int percent) { return int(rng.bounded(100)) < percent; };
    // The upper bound is exclusive, so the number has seven digits from 1000000 to 9999998,
    // written after the prefix and a space.
    auto phone = [&rng](const QString &prefix) {
        return prefix + u' ' + QString::number(rng.bounded(1000000, 9999999));
    };

    const QDate today = QDate::currentDate();
    // Covers all the inserts below, lists and cards alike, until commit() at the end. SQLite
    // therefore does not have to complete a separate transaction for every row.
    db::Savepoint transaction(database);
    {
        const QList<QPair<Category, QStringList>> lists = {{Category::Tipologia, tipologie},
                                                           {Category::Gruppo, gruppi},
                                                           {Category::Zona, zone},
                                                           {Category::Quirella, contatti}};
        for (const auto &[category, values] : lists) {
            const CategoryInfo &info = infos[int(category)];
            db::Statement st(
                h, u"INSERT INTO %1 (%2, Ordine) VALUES (?, ?)"_s.arg(
                       db::quoteIdentifier(info.table), db::quoteIdentifier(info.valueField)));
            for (int i = 0; i < values.size(); ++i) {
                st.bindText(1, values[i].toUtf8());
                // Numbers the values 10, 20, 30 and so on, which keeps the order of the lists
                // above instead of the alphabetical one and leaves gaps for values in between.
                st.bindInt(2, (i + 1) * 10);
                st.step();
                // The statement must be reset before its parameters can be bound again for the
                // next row.
                st.reset();
            }
        }
    }
    // The twenty placeholders follow the column list, and the bind numbers in the loop count from
    // 1 in the same order. ID_Anagrafica is left out so that SQLite assigns it.
    db::Statement st(
        h, u"INSERT INTO Anagrafica (Cognome_Nome, Indirizzo, Citta, Telefono, Fax, Cellulare, "
           u"Email, Tipologia, Gruppo, Zona, Contatto, Note, Primo_contatto, Esito_primo, "
           u"Prossimo_appuntamento, Note_Prossimo, Acquisti_fatti, Possibilita_future, "
           u"Scheda_creata, Scheda_modificata) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"_s);
    // Stores an empty string as NULL, so the optional fields below can pass QString() to mean no
    // value. Every parameter is bound on each pass, so nothing is carried over from the previous
    // card.
    auto bind = [&st](int i, const QString &v) {
        if (v.isEmpty())
            st.bindNull(i);
        else
            st.bindText(i, v.toUtf8());
    };
    auto date = [](const QDate &d) { return db::toStorage(QDateTime(d, QTime(0, 0))); };
    for (int n = 0; n < cards; ++n) {
        const Town &town = towns[int(rng.bounded(towns.size()))];
        const bool firm = chance(30);
        const QString surname = pick(surnames);
        // A firm puts its trade before the surname, as in "Ferramenta Rossi"; a person has the
        // surname first, so sorting by this field sorts people by surname.
        const QString name = firm ? pick(firms) + u' ' + surname : surname + u' ' + pick(names);
        // Reduces the name to plain letters for a mail address; ò is the only accented letter in
        // the lists it is built from. The cut at 18 characters keeps the address within the 40 of
        // the Email field. "Agenzia Immobiliare Rossi" becomes "agenziaimmobiliare", losing the
        // surname, so addresses can repeat.
        const QString mailName =
            QString(name).toLower().remove(u' ').remove(u'\'').replace(u'ò', u'o').left(18);
        const QDate created = today.addDays(-int(rng.bounded(5 * 365)));
        // Picks a day from the creation date up to today. For a card created 10 days ago the bound
        // is 11, giving 0 to 10 days later; for one created today it is 1, giving the same day.
        const QDate modified =
            created.addDays(int(rng.bounded(qMax<qint64>(1, created.daysTo(today) + 1))));
        // Decided once per card, so the four category fields are either all filled or all NULL;
        // about 8 cards in a hundred have none.
        const bool hasCategories = !chance(8);
        bind(1, name);
        bind(2, pick(streets) + u", "_s + QString::number(rng.bounded(1, 180)));
        bind(3, town.cap + u' ' + town.name + u" ("_s + town.province + u')');
        bind(4, phone(town.prefix));
        // Only firms can have a fax. For a person the && stops before chance() draws a number, so
        // the count of draws differs from card to card.
        bind(5, firm && chance(50) ? phone(town.prefix) : QString());
        bind(6, chance(80) ? u"3"_s + QString::number(rng.bounded(20, 99)) + u' '
                                 + QString::number(rng.bounded(1000000, 9999999))
                           : QString());
        bind(7, chance(70) ? mailName + (firm ? u"@pec.it"_s : u"@email.it"_s) : QString());
        bind(8, hasCategories ? pick(tipologie) : QString());
        bind(9, hasCategories ? pick(gruppi) : QString());
        // Taken from the town and not picked at random, so the zone matches the address.
        bind(10, hasCategories ? town.zone : QString());
        bind(11, hasCategories ? pick(contatti) : QString());
        bind(12, chance(85) ? pick(notes) + u' ' + pick(notes) : QString());
        bind(13, date(created));
        bind(14, pick(outcomes) + u' ' + pick(outcomes));
        const bool hasAppointment = chance(60);
        // Ranges from 40 days ago to 79 days ahead, giving both past and coming appointments. The
        // date is drawn even when the card has none; the appointment and its note are then both
        // NULL.
        const QDate appointment = today.addDays(int(rng.bounded(120)) - 40);
        bind(15, hasAppointment ? date(appointment) : QString());
        bind(16, hasAppointment ? pick(appointments) + u' ' + pick(appointments) : QString());
        bind(17, chance(70) ? pick(purchases) + u' ' + pick(purchases) : QString());
        bind(18, chance(60) ? pick(futures) + u' ' + pick(futures) : QString());
        bind(19, date(created));
        bind(20, date(modified));
        st.step();
        st.reset();
    }
    transaction.commit();
}

// The number of cards selects what is made: a negative one creates no archive, zero creates one
// whose tables are all empty, category lists included, and a positive one also fills in the lists
// and that many cards.
TestFolder::TestFolder(int cards, const QString &password)
{
    if (cards < 0)
        return;
    db::Database::create(archive(), password, createStatements());
    if (cards > 0)
        fillSample(archive(), password, cards);
}

} // namespace testschema
