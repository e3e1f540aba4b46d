/*
 * Reads a card file into memory once and turns it into drafts by one of two routes. A vCard file
 * stays as bytes for parseVCards(), while any other is decoded and parsed as CSV. Records are
 * parsed anew at each call, so they follow a change of encoding or settings.
 */
#include "cardsin/cardfile.h"

#include "cardsin/vcardreader.h"

namespace cardsin {

CardFile CardFile::open(const QString &path)
{
    CardFile f;
    f.m_path = path;
    f.m_bytes = readSource(path);
    f.m_detected = detectEncoding(f.m_bytes);
    f.m_vcard = looksLikeVCard(f.m_bytes);
    if (f.m_vcard)
        return f;
    // Comes before detectCsv(), which works on the decoded text.
    f.setEncoding(f.m_detected.encoding);
    f.m_settings = detectCsv(f.m_text);
    return f;
}

void CardFile::setEncoding(Encoding encoding)
{
    // Decoded first: if this throws, the old text and encoding still belong together.
    m_text = decodeSource(m_bytes, encoding);
    m_encoding = encoding;
}

QList<CsvRecord> CardFile::records(int max) const
{
    return parseCsv(m_text, m_settings, max);
}

QStringList CardFile::header() const
{
    if (m_vcard || !m_settings.header)
        return {};
    const QList<CsvRecord> first = records(1);
    return first.isEmpty() ? QStringList() : first.front().cells;
}

QList<Target> CardFile::proposedTargets() const
{
    // With a header this leaves 20 records of data as the sample.
    QList<CsvRecord> sample = records(21);
    if (m_settings.header && !sample.isEmpty())
        sample.removeFirst();
    return proposeTargets(header(), sample);
}

QList<CardDraft> CardFile::drafts(const QList<Target> &targets) const
{
    if (m_vcard)
        return parseVCards(m_bytes);
    QList<CsvRecord> all = records();
    QList<CardDraft> out;
    out.reserve(all.size());
    for (qsizetype i = m_settings.header ? 1 : 0; i < all.size(); ++i)
        out << draftFromRecord(all[i], targets);
    return out;
}

} // namespace cardsin
