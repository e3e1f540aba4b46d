#pragma once

#include "archive/schema.h"
#include "cardsin/csvreader.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>

namespace cardsin {

// What a column of the file becomes. Some targets are parts of one card field, joined as the
// card page shows it: the name from a firm's name and a person's surname and name, the address
// from street and house number, the town from postcode, town and province ("80134 Napoli (NA)").
enum class Target {
    None,
    Cliente,
    RagioneSociale,
    Cognome,
    Nome,
    Indirizzo,
    Civico,
    Citta,
    Cap,
    Provincia,
    Telefono,
    Fax,
    Cellulare,
    Email,
    Tipologia,
    Gruppo,
    Zona,
    Contatto,
    Note,
    PrimoContatto,
    EsitoPrimo,
    ProssimoAppuntamento,
    NoteProssimo,
    AcquistiFatti,
    PossibilitaFuture,
};
QList<Target> allTargets();
// "(non importare)" for None.
QString targetLabel(Target target);

// The target a header's words propose ("Ragione sociale", "E-mail", "Cognome e nome", "CAP",
// ...); None when they propose nothing.
Target targetForHeader(const QString &title);
// A header of a column the program fills itself (the card's number, its date stamps).
bool isLeftOutHeader(const QString &title);

// A target for each column: from the header's words when there is a header, else (and for the
// columns whose header says nothing) from what the first records hold: e-mail addresses, phone
// numbers, postcodes, provinces, and the first column of plain text as the name.
QList<Target> proposeTargets(const QStringList &header, const QList<CsvRecord> &sample);

// One card to be, from one record of the file: the stored fields (texts as QString, dates as
// QDateTime, an empty field null), the line it began on, and why it is refused if it is.
struct CardDraft
{
    int line = 0;
    std::array<QVariant, archive::card::StoredFieldCount> values;
    // Categories named by the file without saying which of the four (a vCard's CATEGORIES).
    QStringList categories;
    QString refusal;
    // Texts that begin like a spreadsheet formula, kept as plain text.
    int formulaTexts = 0;

    QString text(int field) const { return values[size_t(field)].toString(); }
    bool isEmpty() const;
};

// The card of a record under the targets. Checks the sizes and the dates: a draft that does not
// fit gets its refusal. Never throws.
CardDraft draftFromRecord(const CsvRecord &record, const QList<Target> &targets);

// The parts joined as the card page shows a town: "80134 Napoli (NA)".
QString joinCitta(const QString &cap, const QString &town, const QString &province);

// A date in the forms an Italian user writes or a spreadsheet saves: 25/12/2026, 25-12-26,
// 25.12.2026, 2026-12-25, "25 dicembre 2026", "25 dic 2026", each with an optional time.
// Invalid when the text is none of them or not a real day.
QDateTime parseItalianDate(const QString &text);

// Finishes a draft whose values were set directly: a single-line field loses its line breaks,
// texts are trimmed, a leading apostrophe a spreadsheet export put before a formula sign goes,
// and the sizes are checked (the refusal set when one does not fit).
void finishDraft(CardDraft &draft);

} // namespace cardsin
