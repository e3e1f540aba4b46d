#pragma once

#include "cardsin/columnmatch.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace db {
class Table;
}

namespace cardsin {

// The keys by which a new card is taken for one already there: the name whatever the order of
// its words, case and accents; a phone number's digits (without the international prefix of
// Italy); the e-mail address in lower case.
QByteArray nameKey(QByteArrayView utf8);
QByteArray phoneKey(QByteArrayView utf8);
QByteArray emailKey(QByteArrayView utf8);

// The cards already there, looked up by name, phone (Telefono, Cellulare and Fax alike) and
// e-mail. An entry is a number of the caller's: a row index of the card table, or any other
// number the caller adds (the cards of the file met so far).
class DuplicateIndex
{
public:
    // Every row read by the table, deleted ones left out; the number is the row's index.
    void addTable(const db::Table &cards);
    void add(const CardDraft &draft, int number);

    struct Match
    {
        int number = -1;
        // "stesso nome", "stesso telefono 051 1234567", "stessa email ..."
        QString why;
        bool found() const { return number != -1; }
    };
    // The first match, by name, then phone, then e-mail.
    Match find(const CardDraft &draft) const;

private:
    void addKeys(QByteArrayView name, QByteArrayView phones[3], QByteArrayView email, int number);
    // By a 64-bit hash of the key, not the key itself: a probe then never leaves the table for
    // the key's bytes. Two keys that share a hash would only show a card as a possible
    // duplicate, which the user decides on.
    QHash<size_t, int> m_names, m_phones, m_emails;
};

} // namespace cardsin
