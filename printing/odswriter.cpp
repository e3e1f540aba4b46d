/*
 * Writes an OpenDocument spreadsheet as a zip archive of uncompressed entries, row by row, so the
 * sheet is not gathered in memory. The constructor stores the mimetype entry and opens
 * content.xml, addRow() appends to it, and finish() closes it and adds the manifest and the zip
 * directory. While an entry is open, m_crc and m_size follow its data; endEntry() then goes back
 * to fill them into the entry's header, which is why the device must be able to seek. The
 * destructor writes nothing, so the archive is complete only after finish().
 */
#include "printing/odswriter.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"

#include <QDateTime>
#include <QIODevice>

#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace printing {

namespace {

// Built at compile time: each of the 256 byte values is shifted eight times through the reflected
// CRC-32 polynomial, so that crc32() needs one lookup per byte.
constexpr std::array<quint32, 256> crcTable = [] {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// The zip archive's CRC-32, carried on over pieces (start from 0).
quint32 crc32(quint32 crc, const QByteArray &bytes)
{
    // Inverting on entry and on exit cancels out between pieces, so crc32(crc32(0, a), b) equals
    // the checksum of a and b joined.
    crc = ~crc;
    for (const char b : bytes)
        crc = crcTable[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Zip numbers are little-endian whatever the machine: 0x0403 is written as the bytes 03 04.
void put16(QByteArray &out, quint32 v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

// Low half first, so the signature 0x04034b50 comes out as 50 4b 03 04, which begins with "PK".
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// 1 January 2000, midnight: a time stamp of its own would make every export differ.
constexpr quint32 DosTime = 0;
// A DOS date holds the years since 1980 from bit 9 up, the month from bit 5 and the day below: 20,
// 1 and 1 give 0x2821.
constexpr quint32 DosDate = (20 << 9) | (1 << 5) | 1;

// The fixed part is 30 bytes, with the checksum at byte 14 and the two equal sizes after it.
// endEntry() relies on that offset, so a field added or widened before the checksum would break
// it.
QByteArray localHeader(const QByteArray &name, quint32 crc, quint32 size)
{
    QByteArray h;
    put32(h, 0x04034b50);
    put16(h, 10);     // version needed: stored entries
    put16(h, 0x0800); // names in UTF-8
    put16(h, 0);      // stored
    put16(h, DosTime);
    put16(h, DosDate);
    put32(h, crc);
    put32(h, size);
    put32(h, size);
    put16(h, quint32(name.size()));
    put16(h, 0);
    return h + name;
}

// XML text: the markup characters escaped, characters XML cannot hold left out.
QString xmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // The text is taken by UTF-16 units. Both halves of a surrogate pair lie above 0x20 and pass
    // unchanged, so characters outside the basic plane survive even when paragraph() hands them
    // over one half at a time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        case u'"':
            out += u"&quot;"_s;
            break;
        default:
            // Control characters cannot stand in XML 1.0.
            if (c.unicode() >= 0x20 || c == u'\t')
                out += c;
        }
    }
    return out;
}

// One line of a text cell. A paragraph's blanks collapse, and those at its ends go, unless
// written as <text:s/>; a tab is <text:tab/>.
QString paragraph(const QString &line)
{
    QString out = u"<text:p>"_s;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] != u' ') {
            out += line[i] == u'\t' ? u"<text:tab/>"_s : xmlText(QString(line[i]));
            ++i;
            continue;
        }
        // Takes the whole run of blanks at once, since its length and its place in the line decide
        // how it is written.
        qsizetype end = i;
        while (end < line.size() && line[end] == u' ')
            ++end;
        qsizetype run = end - i;
        // Inside the line the first blank may stand as it is.
        if (i > 0 && end < line.size()) {
            // In "a  b" the first blank is written plainly and the second as one text:s element.
            // In "  a" the run touches the start, so both blanks go into one text:s with a count
            // of 2.
            out += u' ';
            --run;
        }
        if (run == 1)
            out += u"<text:s/>"_s;
        else if (run > 1)
            out += u"<text:s text:c=\"%1\"/>"_s.arg(run);
        i = end;
    }
    return out + u"</text:p>"_s;
}

QString textCell(const QString &text)
{
    QString cell = u"<table:table-cell office:value-type=\"string\">"_s;
    QString normalized = text;
    // The pair goes first: replacing a lone carriage return before it would turn "a\r\nb" into
    // three paragraphs instead of two. An empty text still splits into one empty line and gives
    // one empty paragraph.
    normalized.replace(u"\r\n"_s, u"\n"_s);
    normalized.replace(u'\r', u'\n');
    for (const QString &line : normalized.split(u'\n'))
        cell += paragraph(line);
    return cell + u"</table:table-cell>"_s;
}

QString cell(const QVariant &value)
{
    // A null value leaves an empty cell, without even an empty text.
    if (value.isNull())
        return u"<table:table-cell/>"_s;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        // A time of midnight is taken as no time: 5 March 2024 at 0:00 is written as 2024-03-05 in
        // style ce1, at 14:30 as 2024-03-05T14:30:00 in style ce2.
        const bool timed = when.time() != QTime(0, 0);
        return u"<table:table-cell table:style-name=\"%1\" office:value-type=\"date\" "
               u"office:date-value=\"%2\">%3</table:table-cell>"_s.arg(
                   timed ? u"ce2"_s : u"ce1"_s,
                   timed ? when.toString(u"yyyy-MM-ddTHH:mm:ss"_s)
                         : when.date().toString(u"yyyy-MM-dd"_s),
                   paragraph(db::DateFormat::formatDateTime(when)));
    }
    // The number is written twice, as the value a spreadsheet calculates with and as the text the
    // cell shows.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return u"<table:table-cell office:value-type=\"float\" office:value=\"%1\">%2"
               u"</table:table-cell>"_s.arg(value.toLongLong())
                   .arg(paragraph(QString::number(value.toLongLong())));
    // Types without a case above, doubles among them, become text cells.
    default:
        return textCell(value.toString());
    }
}

// Leaves the table element open for the rows of addRow(); ContentEnd closes it. The styles ce1 and
// ce2 are those cell() names for a date and for a date with time, and they point to the formats N1
// and N2.
const char ContentStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " office:version=\"1.2\">"
    "<office:automatic-styles>"
    "<number:date-style style:name=\"N1\"><number:day number:style=\"long\"/>"
    "<number:text>/</number:text><number:month number:style=\"long\"/>"
    "<number:text>/</number:text><number:year number:style=\"long\"/></number:date-style>"
    "<number:date-style style:name=\"N2\"><number:day number:style=\"long\"/>"
    "<number:text>/</number:text><number:month number:style=\"long\"/>"
    "<number:text>/</number:text><number:year number:style=\"long\"/><number:text> </number:text>"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:date-style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
    "</office:automatic-styles>"
    "<office:body><office:spreadsheet><table:table table:name=\"Schede\">";
const char ContentEnd[] = "</table:table></office:spreadsheet></office:body>"
                          "</office:document-content>\n";
// The media type of the root entry has to agree with the text of the mimetype entry the
// constructor writes.
const char Manifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
    " manifest:version=\"1.2\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\""
    " manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>\n";

} // namespace

OdsWriter::OdsWriter(QIODevice &out, const QString &failureText)
    : m_out(out), m_failureText(failureText)
{
    // A pipe or a socket cannot go back to fill in a header, so it is refused before a byte is
    // written.
    if (out.isSequential())
        throw core::Error(core::ErrorCode::Io, m_failureText);
    // OpenDocument wants this entry first and uncompressed, so that the file type can be read near
    // the start of the file.
    storedEntry("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    // This entry stays open until finish(); no other may begin in between, because m_crc and
    // m_size serve one entry at a time.
    beginEntry("content.xml");
    entryData(ContentStart);
}

OdsWriter::~OdsWriter() = default;

// Valid only before finish(), as the row is appended to the content.xml entry still open.
void OdsWriter::addRow(const std::vector<QVariant> &cells)
{
    QString row = u"<table:table-row>"_s;
    for (const QVariant &value : cells)
        row += cell(value);
    row += u"</table:table-row>"_s;
    // Each row is one write to the device, already in the UTF-8 that the XML declaration names.
    entryData(row.toUtf8());
}

void OdsWriter::finish()
{
    if (m_finished)
        return;
    entryData(ContentEnd);
    endEntry();
    storedEntry("META-INF/manifest.xml", Manifest);
    // Taken after the manifest, the last entry, because the closing record must say where the
    // directory begins.
    const quint64 directoryStart = quint64(m_out.pos());
    QByteArray directory;
    // The directory repeats each entry's checksum, sizes and name, and adds the offset of its
    // local header. Readers find the entries through it, so these values have to match those
    // patched by endEntry().
    for (const Entry &e : m_entries) {
        put32(directory, 0x02014b50);
        put16(directory, 0x0314); // made by: Unix, zip 2.0
        put16(directory, 10);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, DosTime);
        put16(directory, DosDate);
        put32(directory, e.crc);
        put32(directory, e.size);
        put32(directory, e.size);
        put16(directory, quint32(e.name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The upper half holds the Unix mode, a regular file with rw-r--r--; it is read that way
        // because the entry says it was made on Unix.
        put32(directory, 0100644u << 16);
        put32(directory, e.offset);
        directory += e.name;
    }
    const auto directorySize = quint32(directory.size());
    // The closing record. The number of entries appears twice, for this disk and in total, and
    // both are the same in an archive of one piece.
    put32(directory, 0x06054b50);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, quint32(m_entries.size()));
    put16(directory, quint32(m_entries.size()));
    put32(directory, directorySize);
    put32(directory, quint32(directoryStart));
    put16(directory, 0);
    write(directory);
    m_finished = true;
}

void OdsWriter::write(const QByteArray &bytes)
{
    // A short write counts as a failure too, since each later offset would be wrong.
    if (m_out.write(bytes) != bytes.size())
        throw core::Error(core::ErrorCode::Io, m_failureText);
}

void OdsWriter::beginEntry(const QByteArray &name)
{
    // The directory keeps offsets in 32 bits, so an entry cannot start beyond 4294967295.
    if (quint64(m_out.pos()) > std::numeric_limits<quint32>::max())
        throw core::Error(core::ErrorCode::Io, m_failureText);
    m_entries.push_back({name, 0, 0, quint32(m_out.pos())});
    // Checksum and sizes are not known yet; the zeros hold their place until endEntry().
    write(localHeader(name, 0, 0));
    m_crc = 0;
    m_size = 0;
}

void OdsWriter::entryData(const QByteArray &bytes)
{
    write(bytes);
    m_crc = crc32(m_crc, bytes);
    // Counted in 64 bits so that passing the 32-bit limit can be seen before endEntry() narrows
    // the size.
    m_size += quint64(bytes.size());
    // Plain zip entries stop at 4 GiB.
    if (m_size > std::numeric_limits<quint32>::max())
        throw core::Error(core::ErrorCode::Io, m_failureText);
}

void OdsWriter::endEntry()
{
    Entry &e = m_entries.back();
    e.crc = m_crc;
    e.size = quint32(m_size);
    // Remembered so that writing can go on behind the data once the header is filled in.
    const qint64 end = m_out.pos();
    // The header written before the data gets its checksum and sizes.
    QByteArray fields;
    put32(fields, e.crc);
    put32(fields, e.size);
    put32(fields, e.size);
    // The 14 bytes skipped are the signature of 4 and five fields of 2. The 12 bytes written next
    // cover exactly the checksum and the two sizes.
    if (!m_out.seek(qint64(e.offset) + 14))
        throw core::Error(core::ErrorCode::Io, m_failureText);
    write(fields);
    // Without the way back, the next entry would overwrite the data of this one.
    if (!m_out.seek(end))
        throw core::Error(core::ErrorCode::Io, m_failureText);
}

void OdsWriter::storedEntry(const QByteArray &name, const QByteArray &bytes)
{
    // For entries whose content is known whole; content.xml takes the same three steps spread over
    // the constructor, addRow() and finish().
    beginEntry(name);
    entryData(bytes);
    endEntry();
}

} // namespace printing
