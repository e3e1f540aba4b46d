#pragma once

#include "cardsin/columnmatch.h"
#include "cardsin/csvreader.h"
#include "cardsin/sourcetext.h"

#include <QByteArray>
#include <QString>

namespace cardsin {

// A file of cards as read: a vCard file, or a CSV file with the settings it is read with
// (detected when opened, changeable). The file itself is read once and never written.
class CardFile
{
public:
    // Throws core::Error when the file cannot be read or is not text.
    static CardFile open(const QString &path);

    QString path() const { return m_path; }
    bool isVCard() const { return m_vcard; }

    DetectedEncoding detectedEncoding() const { return m_detected; }
    Encoding encoding() const { return m_encoding; }
    // Throws core::Error when the text holds a NUL in this encoding.
    void setEncoding(Encoding encoding);
    const CsvSettings &settings() const { return m_settings; }
    void setSettings(const CsvSettings &settings) { m_settings = settings; }

    // The CSV records, the header's among them when there is one; at most max (-1: all).
    // Throws core::Error for unbalanced quotes and overlong records.
    QList<CsvRecord> records(int max = -1) const;
    // The header's cells, empty without a header.
    QStringList header() const;
    // The targets proposed for the columns.
    QList<Target> proposedTargets() const;

    // Every card of the file: the CSV records after the header under the targets, or the
    // vCards. Throws core::Error like records() and parseVCards().
    QList<CardDraft> drafts(const QList<Target> &targets = {}) const;

private:
    QString m_path;
    QByteArray m_bytes;
    bool m_vcard = false;
    DetectedEncoding m_detected;
    Encoding m_encoding = Encoding::Utf8;
    QString m_text;
    CsvSettings m_settings;
};

} // namespace cardsin
