/*
 * Writes the cards of a data source as CSV, vCard or a spreadsheet, and builds the pieces of text
 * each format needs. The export walks the source once, filters by the print flag and hands each
 * card to the chosen format. CSV has two routes, a direct one from the card table's texts and one
 * from typed values, and both end in the same record writer, so quoting and formula protection are
 * shared. The source's position is saved at the start and put back on every way out.
 */
#include "printing/cardexport.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/report/datasource.h"
#include "printing/odswriter.h"
#include "printing/tabledatasource.h"

#include <QDateTime>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QStorageInfo>
#include <QStringList>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
namespace card = archive::card;

// CardValues has its size written as a number in the header. The loops here index it by field
// number up to StoredFieldCount, so the two must change together.
static_assert(std::tuple_size_v<printing::CardValues> == archive::card::StoredFieldCount);

namespace printing {

namespace {

QString text(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime)
        return db::DateFormat::formatDateTime(value.toDateTime());
    return value.toString();
}

// Used for the column titles, which get their quotes doubled but no formula check; card texts go
// through appendQuoted().
QString quoted(const QString &field)
{
    QString out = field;
    out.replace(u'"', u"\"\""_s);
    return u'"' + out + u'"';
}

// Characters a vCard value must escape; the semicolon only inside structured values.
QString vcardEscaped(const QString &value, bool structured)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += u"\\\\"_s;
        else if (c == u',')
            out += u"\\,"_s;
        else if (c == u';' && structured)
            out += u"\\;"_s;
        else if (c == u'\r') {
            // A CR LF pair must give one escaped line break, so the LF after a CR is skipped; a
            // lone CR or a lone LF gives one too.
            out += u"\\n"_s;
            if (i + 1 < value.size() && value[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n')
            out += u"\\n"_s;
        else
            out += c;
    }
    return out;
}

} // namespace

void appendFolded(QByteArray &out, const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    qsizetype start = 0;
    // The limit counts UTF-8 bytes, not characters. A line of 200 ASCII characters is cut into 75,
    // 74 and 51 bytes, the last two after a blank.
    qsizetype limit = 75;
    while (utf8.size() - start > limit) {
        qsizetype cut = start + limit;
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
        // character's first byte. A two-byte letter at offsets 74 and 75 goes whole to the next
        // line.
        while (cut > start && (uchar(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        out += utf8.mid(start, cut - start);
        out += "\r\n ";
        start = cut;
        limit = 74; // the leading blank of a continuation counts
    }
    out += utf8.mid(start);
    out += "\r\n";
}

QString neutralizeFormula(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.front();
    if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r')
        return u'\'' + text;
    // A leading sign starts a formula too ("+2+2", "-A1"); only a phone number is left as it
    // is: after the sign, digits, blanks and / . ( ) alone.
    if (first == u'+' || first == u'-') {
        // "+39 0521 123456" passes and stays as it is, "+2+2" fails at the second plus and gets
        // the apostrophe. A sign on its own has nothing after it to check and passes.
        for (QChar c : QStringView(text).mid(1)) {
            if (!((c >= u'0' && c <= u'9') || c == u' ' || c == u'.' || c == u'/' || c == u'('
                  || c == u')'))
                return u'\'' + text;
        }
    }
    return text;
}

QByteArray csvHeader()
{
    QStringList titles;
    for (int field = 0; field < card::StoredFieldCount; ++field)
        titles << quoted(archive::cardListTitle(field));
    // The byte-order mark is added as raw bytes in front of the encoded titles, so that a
    // spreadsheet reads the file as UTF-8.
    return "\xEF\xBB\xBF" + titles.join(u';').toUtf8() + "\r\n";
}

namespace {

// A field's text inside double quotes, its quotes doubled, defused if a spreadsheet would run
// it.
void appendQuoted(QByteArray &out, const QString &field)
{
    out += '"';
    // The apostrophe is added before quoting, so it lands inside the quotes. Looking for the quote
    // byte by byte is correct because UTF-8 never uses an ASCII byte inside a longer character.
    // The text a"b becomes "a""b".
    const QByteArray utf8 = neutralizeFormula(field).toUtf8();
    if (!utf8.contains('"')) {
        out += utf8;
    } else {
        for (const char c : utf8) {
            out += c;
            if (c == '"')
                out += '"';
        }
    }
    out += '"';
}

// One record from the texts of its fields; `plain` says which go without quotes (the number
// and the dates: a date is no text a spreadsheet could run, and quoted it would be read as
// text).
template<typename TextOf, typename PlainOf>
void appendCsvRecord(QByteArray &out, const TextOf &textOf, const PlainOf &plainOf)
{
    // The separator goes before every field but the first, so a record has no trailing semicolon.
    // The text is fetched once and also passed to plainOf, whose answer may depend on it being
    // empty.
    for (int field = 0; field < card::StoredFieldCount; ++field) {
        if (field > 0)
            out += ';';
        const QString text = textOf(field);
        if (plainOf(field, text))
            out += text.toUtf8();
        else
            appendQuoted(out, text);
    }
    out += "\r\n";
}

} // namespace

QByteArray csvRecord(const CardValues &values)
{
    QByteArray out;
    appendCsvRecord(
        out, [&](int field) { return text(values[size_t(field)]); },
        [&](int field, const QString &) {
            // The value's own type decides: an empty QVariant has no date type, so a missing date
            // comes out as a pair of quotes.
            return field == card::ID_Anagrafica
                   || values[size_t(field)].metaType().id() == QMetaType::QDateTime;
        });
    return out;
}

bool isCompany(const CardValues &values)
{
    static const QStringList words = {u"azienda"_s, u"aziende"_s, u"aziendale"_s, u"ditta"_s,
                                      u"ditte"_s,   u"società"_s, u"impresa"_s,   u"imprese"_s,
                                      u"ente"_s,    u"enti"_s};
    // Categories are compared word by word in lower case, split at blanks. "Aziende Parma"
    // matches, while "clienti" does not, although it contains "enti".
    for (int f : {card::Tipologia, card::Gruppo, card::Zona, card::Contatto}) {
        const QString category = text(values[size_t(f)]).toLower();
        for (const QString &word : category.split(u' ', Qt::SkipEmptyParts))
            if (words.contains(word))
                return true;
    }
    return false;
}

QByteArray vcardRecord(const CardValues &values)
{
    const auto field = [&](int f) { return text(values[size_t(f)]); };
    QByteArray out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    const QString name = field(card::Cognome_Nome);
    const bool company = isCompany(values);
    if (company)
        appendFolded(out, u"KIND:org"_s);
    // FN is mandatory in a vCard, so it is written even for an empty name. It is not a structured
    // value, so a semicolon in the name stays unescaped here but is escaped in N and ORG, where it
    // separates components.
    appendFolded(out, u"FN:"_s + vcardEscaped(name, false));
    // Many phone address books need N; a company's name is its ORG.
    appendFolded(out, company ? u"N:;;;;"_s : u"N:%1;;;;"_s.arg(vcardEscaped(name, true)));
    if (company && !name.isEmpty())
        appendFolded(out, u"ORG:"_s + vcardEscaped(name, true));
    // Either part is enough for an address. Both are filled in by one arg() call, so a "%2" typed
    // in the street is not taken for a placeholder.
    const QString street = field(card::Indirizzo);
    const QString town = field(card::Citta);
    if (!street.isEmpty() || !town.isEmpty())
        appendFolded(out,
                     u"ADR:;;%1;%2;;;"_s.arg(vcardEscaped(street, true), vcardEscaped(town, true)));
    const struct
    {
        int field;
        const char16_t *type;
    } phones[] = {{card::Telefono, u"voice"}, {card::Cellulare, u"cell"}, {card::Fax, u"fax"}};
    for (const auto &p : phones) {
        const QString number = field(p.field);
        if (!number.isEmpty())
            appendFolded(out, u"TEL;TYPE=%1:%2"_s.arg(QString::fromUtf16(p.type),
                                                      vcardEscaped(number, false)));
    }
    if (const QString email = field(card::Email); !email.isEmpty())
        appendFolded(out, u"EMAIL:"_s + vcardEscaped(email, false));
    if (const QString note = field(card::Note); !note.isEmpty())
        appendFolded(out, u"NOTE:"_s + vcardEscaped(note, false));
    // Each category is escaped before joining, so a comma inside one is not mistaken for the comma
    // between two.
    QStringList categories;
    for (int f : {card::Tipologia, card::Gruppo, card::Zona, card::Contatto}) {
        if (const QString c = field(f); !c.isEmpty())
            categories << vcardEscaped(c, false);
    }
    if (!categories.isEmpty())
        appendFolded(out, u"CATEGORIES:"_s + categories.join(u','));
    out += "END:VCARD\r\n";
    return out;
}

ExportFormat formatForFile(const QString &path)
{
    // suffix() is what follows the last dot, so "cards.old.VCF" gives "vcf".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"ods")
        return ExportFormat::Ods;
    return suffix == u"vcf" || suffix == u"vcard" ? ExportFormat::VCard : ExportFormat::Csv;
}

QString writeFailureText(const QIODevice &out, const QString &path)
{
    const auto *file = qobject_cast<const QFileDevice *>(&out);
    bool full = file && file->error() == QFileDevice::ResourceError;
    if (!full && !path.isEmpty()) {
        // The folder is asked, since the file itself may not exist. Less than 64 KiB free counts
        // as a full disk even when the device reported some other error.
        const QStorageInfo disk(QFileInfo(path).absolutePath());
        full = disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < 65536;
    }
    const QString name = QDir::toNativeSeparators(path);
    if (full)
        return u"   Impossibile scrivere il file %1: il disco è pieno. Liberate spazio sul disco "
               u"e riprovate.   "_s.arg(name);
    return u"   Impossibile scrivere il file %1: %2   "_s.arg(name, out.errorString());
}

ExportOutcome exportCards(report::DataSource &source, QIODevice &out, ExportFormat format,
                          bool onlySelected, const std::function<bool(int, int)> &progress)
{
    struct Bookmark
    {
        // Restoring in the destructor covers the normal end, a stop by progress and an exception
        // from a failed write.
        report::DataSource &source;
        explicit Bookmark(report::DataSource &s) : source(s) { source.saveBookmark(); }
        ~Bookmark() { source.restoreBookmark(); }
    } bookmark(source);

    const db::FieldDefs fields = archive::cardFields();
    const QString &printFlag = fields[card::Stampa].name;

    const auto *outFile = qobject_cast<const QFileDevice *>(&out);
    const QString outPath = outFile ? outFile->fileName() : QString();
    const auto write = [&](const QByteArray &bytes) {
        // A short write counts as a failure too, not just the -1 of an error.
        if (out.write(bytes) != bytes.size())
            throw core::Error(core::ErrorCode::Io, writeFailureText(out, outPath));
    };

    ExportOutcome outcome;
    source.first();
    const int total = source.recordCount();
    // Holds a writer for the Ods format alone; the loop and the end test it to choose the
    // spreadsheet route.
    std::optional<OdsWriter> ods;
    if (format == ExportFormat::Ods) {
        ods.emplace(out, writeFailureText(out, outPath));
        std::vector<QVariant> titles;
        for (int f = 0; f < card::StoredFieldCount; ++f)
            titles.emplace_back(archive::cardListTitle(f));
        ods->addRow(titles);
    }
    if (format == ExportFormat::Csv)
        write(csvHeader());
    // The card table's own texts need no typed values: a date is shown as the table read it,
    // without a date and time built for every card. Records go out in blocks.
    auto *table = dynamic_cast<TableDataSource *>(&source);
    if (table) {
        // The direct route reads by position, so the table's stored fields must agree with the
        // schema in order, name and kind. At the first mismatch the pointer is cleared, and the
        // cards are read by name as typed values instead.
        const db::FieldDefs &own = table->table().fields();
        for (int f = 0; f < card::StoredFieldCount && table; ++f)
            if (f >= own.size() || own[f].name != fields[f].name || own[f].kind != fields[f].kind)
                table = nullptr;
    }
    // The number always goes without quotes, a date when there is one (an empty one is an
    // empty text, as its null value gives).
    const auto plainCsv = [&](int field, const QString &text) {
        // Must agree with the choice in csvRecord(), or the same card would be quoted differently
        // depending on the route.
        return field == card::ID_Anagrafica
               || (fields[field].kind == db::FieldKind::DateTime && !text.isEmpty());
    };
    QByteArray block;
    for (int read = 0; !source.eof(); source.next(), ++read) {
        // Called at records 0, 256, 512 and so on, so the first call comes before any card is
        // read. Cards skipped by the selection count as read.
        if (progress && read % 256 == 0 && !progress(read, total)) {
            outcome.stopped = true;
            return outcome;
        }
        if (onlySelected && !source.value(printFlag).toBool())
            continue;
        if (table && format == ExportFormat::Csv) {
            appendCsvRecord(
                block, [&](int field) { return table->text(field); }, plainCsv);
            ++outcome.cards;
            // Full blocks of 256 KiB go out here; the remainder is written after the loop.
            if (block.size() >= 256 * 1024) {
                write(block);
                block.clear();
            }
            continue;
        }
        CardValues values;
        // Values are fetched by field name, so the source may hold its fields in another order.
        for (int f = 0; f < card::StoredFieldCount; ++f)
            values[size_t(f)] = source.value(fields[f].name);
        if (ods)
            ods->addRow(std::vector<QVariant>(values.begin(), values.end()));
        else
            write(format == ExportFormat::Csv ? csvRecord(values) : vcardRecord(values));
        ++outcome.cards;
    }
    // Writes the last partial CSV block. On the other routes the block is empty.
    write(block);
    if (ods)
        ods->finish();
    // Reports completion even when the last record fell between two calls; the answer is ignored,
    // as nothing is left to stop.
    if (progress)
        progress(total, total);
    return outcome;
}

} // namespace printing
