/*
 * Builds contact cards as field-to-value maps in which each value is computed from the card's
 * index, so the same index and date give the same card on each run. card() draws names, streets
 * and notes from short fixed lists through one mixing formula and derives numbers, dates and flags
 * from remainders of the index. cards() calls it for a run of indexes starting at 0, and
 * cardFields() lists the same keys in a fixed column order. No state changes between calls and no
 * clock is read.
 */
#pragma once

// Made-up cards with the fields and realistic lengths of the card table, for the report tests,
// the sample layouts' previews and the benchmark.

#include "platform/report/datasource.h"

#include <QDateTime>

namespace reportsamples {

// Built on the first call and handed out by reference from then on. The 22 names are the keys that
// card() fills, so a field added or renamed here has to change there too; QVariantMap sorts its
// keys, which is why the column order has to come from this list.
inline const QStringList &cardFields()
{
    static const QStringList fields = {QStringLiteral("ID_Anagrafica"),
                                       QStringLiteral("Cognome_Nome"),
                                       QStringLiteral("Indirizzo"),
                                       QStringLiteral("Citta"),
                                       QStringLiteral("Telefono"),
                                       QStringLiteral("Fax"),
                                       QStringLiteral("Cellulare"),
                                       QStringLiteral("Email"),
                                       QStringLiteral("Tipologia"),
                                       QStringLiteral("Gruppo"),
                                       QStringLiteral("Zona"),
                                       QStringLiteral("Contatto"),
                                       QStringLiteral("Note"),
                                       QStringLiteral("Primo_contatto"),
                                       QStringLiteral("Esito_primo"),
                                       QStringLiteral("Prossimo_appuntamento"),
                                       QStringLiteral("Note_Prossimo"),
                                       QStringLiteral("Acquisti_fatti"),
                                       QStringLiteral("Possibilita_future"),
                                       QStringLiteral("Scheda_creata"),
                                       QStringLiteral("Scheda_modificata"),
                                       QStringLiteral("Stampa")};
    return fields;
}

// Card i of a fixed pseudo-random set; every fifth card has Stampa false.
inline QVariantMap card(int i, QDate today = QDate(2025, 3, 3))
{
    static const char *surnames[] = {"Rossi", "Bianchi",  "Colombo", "Ferrari",  "Esposito",
                                     "Ricci", "Marino",   "Greco",   "Bruno",    "Gallo",
                                     "Conti", "De Luca",  "Mancini", "Costa",    "Giordano",
                                     "Rizzo", "Lombardi", "Moretti", "Barbieri", "Fontana"};
    static const char *names[] = {"Mario",    "Giulia",    "Luca",       "Francesca",
                                  "Giuseppe", "Chiara",    "Alessandro", "Sara",
                                  "Andrea",   "Elena",     "Matteo",     "Federica",
                                  "Lorenzo",  "Valentina", "Davide",     "Martina"};
    static const char *streets[] = {"Via Garibaldi",           "Corso Vittorio Emanuele II",
                                    "Piazza della Repubblica", "Via dei Mille",
                                    "Viale Giuseppe Mazzini",  "Via Roma",
                                    "Largo Augusto",           "Via San Francesco d'Assisi"};
    static const char *towns[] = {
        "Brescia", "Bergamo", "Forlì",  "Reggio nell'Emilia", "Sant'Agata Bolognese",
        "Cantù",   "Milano",  "Verona", "San Donà di Piave",  "Lecco"};
    // The empty last entry gives some cards no zone, so grouping and empty-value handling have
    // something to work on; the empty string in notes does the same for a long text.
    static const char *zones[] = {"Nord", "Centro", "Sud", ""};
    static const char *kinds[] = {"Telefono", "Visita", "Email", "Fiera"};
    static const char *notes[] = {
        "Preferisce essere contattato nel pomeriggio.",
        "Interessato al nuovo catalogo; chiedere conferma dell'ordine di primavera e "
        "verificare le condizioni di pagamento concordate con l'amministrazione.",
        "",
        "Cliente storico. Richiede sempre la consegna al piano e la fattura elettronica.",
    };
    // The list is taken by reference to keep its array type, which std::size needs. i must not be
    // negative, because % keeps the sign and would index before the array.
    auto pick = [i](auto &list, int salt) {
        const int n = int(std::size(list));
        // The factor 7 shares no divisor with the list lengths used here (20, 16, 8, 10 and 4), so
        // n cards in a row visit n different entries, and i / n shifts the next round by one. Card
        // 0 gets surname 0, Rossi; card 20 gets (140 + 0 + 1) % 20 = 1, Bianchi, where 140 % 20
        // alone would repeat Rossi. The salt keeps the lists out of step with each other.
        return QString::fromUtf8(list[(i * 7 + salt * 13 + i / n) % n]);
    };
    const QString name = pick(surnames, 0) + QLatin1Char(' ') + pick(names, 1);
    QVariantMap c;
    c[QStringLiteral("ID_Anagrafica")] = i + 1;
    c[QStringLiteral("Cognome_Nome")] = name;
    c[QStringLiteral("Indirizzo")] = pick(streets, 2) + QStringLiteral(", %1").arg(1 + i % 120);
    c[QStringLiteral("Citta")] = pick(towns, 3);
    // The remainder is taken before the sum, so phone numbers stay between 2200000 and 2299998,
    // below the fax numbers that start at 2300000. Card 3000 gives 111000 % 99999 = 11001, hence
    // 030 2211001.
    c[QStringLiteral("Telefono")] = QStringLiteral("030 %1").arg(2200000 + i * 37 % 99999);
    c[QStringLiteral("Fax")] = i % 3 ? QString() : QStringLiteral("030 %1").arg(2300000 + i);
    c[QStringLiteral("Cellulare")] =
        i % 2 ? QStringLiteral("347 %1").arg(1000000 + i * 91) : QString();
    c[QStringLiteral("Email")] =
        name.toLower().replace(QLatin1Char(' '), QLatin1Char('.')) + QStringLiteral("@esempio.it");
    c[QStringLiteral("Tipologia")] = i % 4 ? QStringLiteral("Privato") : QStringLiteral("Azienda");
    c[QStringLiteral("Gruppo")] = i % 2 ? QStringLiteral("Clienti") : QStringLiteral("Potenziali");
    c[QStringLiteral("Zona")] = pick(zones, 4);
    c[QStringLiteral("Contatto")] = pick(kinds, 5);
    c[QStringLiteral("Note")] = pick(notes, 6);
    c[QStringLiteral("Primo_contatto")] = QDateTime(today.addDays(-30 - i % 400), QTime(0, 0));
    c[QStringLiteral("Esito_primo")] = i % 2 ? QStringLiteral("Positivo, richiesto preventivo.")
                                             : QStringLiteral("Da ricontattare.");
    // Cards 5, 11, 17 and so on have a null value here, the case of a card without an appointment;
    // the others fall from 0 to 44 days after today.
    c[QStringLiteral("Prossimo_appuntamento")] =
        i % 6 == 5 ? QVariant() : QVariant(QDateTime(today.addDays(i % 45), QTime(0, 0)));
    c[QStringLiteral("Note_Prossimo")] =
        i % 3 == 0 ? QStringLiteral("Portare i campioni della nuova collezione e il listino "
                                    "aggiornato; confermare l'orario il giorno prima.")
                   : QStringLiteral("Telefonare prima.");
    c[QStringLiteral("Acquisti_fatti")] =
        i % 2 ? QStringLiteral("Ordine n. %1 del 2024").arg(100 + i) : QString();
    c[QStringLiteral("Possibilita_future")] = QStringLiteral("Rinnovo del contratto annuale.");
    // From 400 to 101 days before today, so a card's creation comes before its last change, which
    // is at most 29 days back.
    c[QStringLiteral("Scheda_creata")] = QDateTime(today.addDays(-400 + i % 300), QTime(0, 0));
    c[QStringLiteral("Scheda_modificata")] = QDateTime(today.addDays(-(i % 30)), QTime(0, 0));
    c[QStringLiteral("Stampa")] = i % 5 != 4;
    return c;
}

// Uses card()'s default date. A shorter set is the beginning of a longer one, and n = 0 gives an
// empty list.
inline QVector<QVariantMap> cards(int n)
{
    QVector<QVariantMap> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i)
        rows.append(card(i));
    return rows;
}

} // namespace reportsamples
