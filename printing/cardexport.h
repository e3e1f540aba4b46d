#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>

class QIODevice;

namespace report {
class DataSource;
}

namespace printing {

enum class ExportFormat { Csv, VCard, Ods };

// One card's stored fields in field order, typed as the card table's data source gives them:
// dates as QDateTime, the number as qint64, texts as QString, an empty field null.
using CardValues = std::array<QVariant, 21>;

// The spreadsheet form: UTF-8 with a byte-order mark, ';' between fields, CR LF between
// records, every text in double quotes with its quotes doubled (line breaks inside notes stay
// inside the quotes), dates as the program shows them and not quoted, so that a spreadsheet
// told to take quoted fields as text (phone numbers keep their leading zero) still reads them
// as dates.
QByteArray csvHeader();
QByteArray csvRecord(const CardValues &card);
// A text a spreadsheet would take as a formula gets a leading apostrophe. A phone number
// ("+39 0521 123456", "-") is left alone: it cannot compute anything.
QString neutralizeFormula(const QString &text);

// One vCard 4.0 for a card: FN and N from the name (N as the family name: the field holds
// surname and name in one), ADR, TEL (voice, fax, cell), EMAIL, NOTE, CATEGORIES, lines folded
// at 75 octets. A company, by one of its categories (a word such as "Azienda", "Aziende",
// "Ditta", "Società", "Impresa", "Ente"), is KIND:org with its name as ORG and an empty N; a
// person never gets an ORG.
bool isCompany(const CardValues &card);
QByteArray vcardRecord(const CardValues &card);

// "csv", "vcard" or "ods", from a file name's suffix; csv when it says nothing.
ExportFormat formatForFile(const QString &path);

struct ExportOutcome
{
    int cards = 0;
    bool stopped = false;
};

// Writes the cards of source from its first record on, in its order; with onlySelected only
// those whose "Stampa" is true. progress (may be empty) is called now and then with the records
// read so far and the total; returning false stops the export. The source's position is put
// back afterwards. Throws core::Error when out cannot be written.
// Why a file could not be written, for the user: a full disk is said as such (the toolkit's own
// text for it may be "Unknown error").
QString writeFailureText(const QIODevice &out, const QString &path);

ExportOutcome exportCards(report::DataSource &source, QIODevice &out, ExportFormat format,
                          bool onlySelected,
                          const std::function<bool(int done, int total)> &progress = {});

// A content line of a vCard or an iCalendar file, folded at 75 octets without cutting a UTF-8
// sequence, ended by CR LF.
void appendFolded(QByteArray &out, const QString &line);

} // namespace printing
