/*
 * Reads vCard bytes into card drafts. parseVCards joins the physical lines into logical ones,
 * parseLine splits each into name, parameters and raw value, and the properties between BEGIN and
 * END collect in a Contact, which draftOf maps to the archive's fields at END. A value is decoded
 * in a fixed order: quoted-printable, then charset, then backslash escapes. The drafts are
 * returned only once the whole file has been read, so a refusal anywhere yields no cards at all.
 */
#include "cardsin/vcardreader.h"

#include "cardsin/sourcetext.h"
#include "platform/core/error.h"

#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

[[noreturn]] void refuse(const QString &text)
{
    // Callers pass the bare text; the blanks around it match the other messages shown to the user.
    throw core::Error(core::ErrorCode::InvalidValue, u"   "_s + text + u"   "_s);
}

// One logical line, split but not decoded: the value stays in bytes because its parameters tell
// how to read it. An empty name marks a line without a colon.
struct Property
{
    QByteArray name;                             // upper case, group removed
    QList<QPair<QByteArray, QByteArray>> params; // names upper case; a 2.1 bare type has no name
    QByteArray value;                            // raw, still escaped and encoded
    int line = 0;

    // The first parameter of that name wins. The key must be in upper case, and a missing
    // parameter gives the same empty result as an empty one.
    QByteArray param(const QByteArray &key) const
    {
        for (const auto &[k, v] : params)
            if (k == key)
                return v;
        return {};
    }
    QList<QByteArray> types() const
    {
        // Brings the different spellings together: TEL;HOME;FAX, TEL;TYPE=home,fax and
        // TEL;TYPE="home,fax" all give home and fax. The quotes go after the split, since they may
        // enclose the whole list.
        QList<QByteArray> out;
        for (const auto &[k, v] : params) {
            if (k == "TYPE" || k.isEmpty())
                for (const QByteArray &t : v.split(','))
                    out << t.trimmed().toLower().replace('"', "");
        }
        return out;
    }
};

QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An '=' without two hex digits after it is copied as it stands, so a malformed value
        // loses nothing. "=C3=A8" gives the bytes C3 A8, which are "è" in UTF-8.
        if (in[i] == '=' && i + 2 < in.size() + 0 && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += char(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The value as text: quoted-printable decoded, then read in its charset (UTF-8 unless said).
QString valueText(const Property &p)
{
    QByteArray raw = p.value;
    const QByteArray encoding = p.param("ENCODING").toUpper();
    // Version 2.1 may write the encoding as a bare word, which parseLine stores without a name and
    // types() returns.
    if (encoding == "QUOTED-PRINTABLE" || p.types().contains("quoted-printable"))
        raw = decodeQuotedPrintable(raw);
    // The charset applies to the bytes that quoted-printable stood for, hence after that decoding.
    const QByteArray charset = p.param("CHARSET").toUpper();
    if (charset.isEmpty() || charset == "UTF-8" || charset == "UTF8")
        return QString::fromUtf8(raw);
    // ISO-8859-1 differs from Windows-1252 just in bytes 80 to 9F, where it has control codes, so
    // curly quotes sent under that name still read well.
    if (charset == "WINDOWS-1252" || charset == "CP1252" || charset == "ISO-8859-1"
        || charset == "LATIN1" || charset == "ISO-8859-15")
        return decodeSource(raw, Encoding::Windows1252);
    // A charset unknown to Qt is read as UTF-8 rather than refusing the file.
    QStringDecoder decoder(charset.constData());
    return decoder.isValid() ? decoder.decode(raw) : QString::fromUtf8(raw);
}

// Splits at unescaped sep and resolves the escapes of each part.
QStringList components(const QString &value, QChar sep)
{
    // Empty parts are kept, since N and ADR go by position: "a;;b" gives three parts, and an empty
    // value gives one empty part.
    QStringList parts;
    QString cur;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Tested before the separator, so "\;" puts a semicolon into the part instead of ending
        // it. A lone backslash at the very end is kept.
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar e = value[++i];
            cur += (e == u'n' || e == u'N') ? QChar(u'\n') : e;
        } else if (c == sep) {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    return parts;
}

QString unescaped(const QString &value)
{
    // U+FFFF is not a character of real text, so nothing is split and only the escapes are
    // resolved.
    return components(value, QChar(0xFFFF)).join(QString());
}

Property parseLine(const QByteArray &line, int number)
{
    // A line without a colon comes back with its number alone; its empty name matches no property,
    // so parseVCards passes over it.
    Property p;
    p.line = number;
    // The name and parameters end at the first colon outside double quotes.
    qsizetype colon = -1;
    // In ADR;LABEL="Scala B: interno 2":;;Via Roma 1 the first colon belongs to the label, and the
    // value begins after the second.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return p;
    const QList<QByteArray> head = line.first(colon).split(';');
    p.name = head.front().trimmed().toUpper();
    // A group prefix ties related lines together and is not needed here: "item1.TEL" becomes
    // "TEL".
    if (const qsizetype dot = p.name.lastIndexOf('.'); dot >= 0)
        p.name = p.name.mid(dot + 1);
    for (qsizetype i = 1; i < head.size(); ++i) {
        const qsizetype eq = head[i].indexOf('=');
        if (eq < 0)
            p.params.append({QByteArray(), head[i].trimmed()});
        else
            p.params.append({head[i].first(eq).trimmed().toUpper(), head[i].mid(eq + 1).trimmed()});
    }
    p.value = line.mid(colon + 1);
    return p;
}

QString phoneNumber(const QString &value)
{
    // Version 4.0 may give the number as a URI: "tel:+39-02-1234;ext=12" becomes "+39-02-1234 int.
    // 12". The 5 is the length of ";ext=".
    QString v = value.trimmed();
    if (v.startsWith(u"tel:"_s, Qt::CaseInsensitive))
        v = v.mid(4);
    if (const qsizetype semi = v.indexOf(u";ext="_s); semi >= 0)
        v = v.left(semi) + u" int. "_s + v.mid(semi + 5);
    return v;
}

// What the lines of one card have given so far. A repeated FN, N or ORG replaces the earlier one,
// while the lists grow in file order, which decides what draftOf puts in a field and what goes to
// the notes.
struct Contact
{
    QString fn, org;
    QStringList n;
    QList<QStringList> addresses;
    QList<QPair<QString, QList<QByteArray>>> phones;
    QStringList emails, notes, categories;
    int line = 0;
};

CardDraft draftOf(const Contact &c)
{
    // A firm takes the name field and the person moves to the notes: ORG "Rossi Srl" with N
    // "Bianchi;Anna" gives the name "Rossi Srl" and the note "Referente: Bianchi Anna".
    CardDraft d;
    d.line = c.line;
    QString person;
    // Surname, given name and additional names; prefixes and suffixes are left out, so
    // "Rossi;Mario;;Dott." gives "Rossi Mario". An N with a single part, or with these three
    // empty, falls back to FN.
    if (c.n.size() >= 2) {
        QStringList parts{c.n.value(0), c.n.value(1), c.n.value(2)};
        parts.removeAll(QString());
        person = parts.join(u' ').simplified();
    }
    if (person.isEmpty())
        person = c.fn.simplified();
    const QString firm = c.org.simplified();
    QStringList notes;
    if (!firm.isEmpty()) {
        d.values[card::Cognome_Nome] = firm;
        const QString fn = c.fn.simplified();
        // No contact note when the person or FN merely repeats the firm's name.
        if (!person.isEmpty() && person != firm && fn != firm)
            notes << u"Referente: "_s + person;
    } else {
        d.values[card::Cognome_Nome] = person;
    }
    for (qsizetype i = 0; i < c.addresses.size(); ++i) {
        // box; extended; street; locality; region; code; country
        const QStringList &a = c.addresses[i];
        // The street goes before its extension: ";int. 4;Via Roma 1" gives "Via Roma 1, int. 4".
        QStringList street{a.value(2).trimmed(), a.value(1).trimmed()};
        street.removeAll(QString());
        QString region = a.value(4).trimmed();
        // A region equal to the town, as in "Roma;Roma", is dropped so that the name does not
        // appear twice.
        if (region.compare(a.value(3).trimmed(), Qt::CaseInsensitive) == 0)
            region.clear();
        const QString town = joinCitta(a.value(5), a.value(3), region);
        const QString streetText = street.join(u", "_s).replace(u'\n', u' ');
        if (i == 0) {
            d.values[card::Indirizzo] = streetText;
            d.values[card::Citta] = town;
        } else if (!streetText.isEmpty() || !town.isEmpty()) {
            notes << u"Altro indirizzo: "_s + QStringList{streetText, town}.join(u", "_s);
        }
    }
    for (const auto &[number, types] : c.phones) {
        int field = card::Telefono;
        // Fax is tested first, so a number marked both fax and cell counts as a fax; one with none
        // of these types is a plain phone.
        if (types.contains("fax"))
            field = card::Fax;
        else if (types.contains("cell") || types.contains("mobile") || types.contains("iphone"))
            field = card::Cellulare;
        // The first number of each kind takes the field and later ones go to the notes under a
        // label, so a second mobile is not lost.
        if (d.values[size_t(field)].isNull())
            d.values[size_t(field)] = number;
        else
            notes << (field == card::Fax         ? u"Altro fax: "_s
                      : field == card::Cellulare ? u"Altro cellulare: "_s
                                                 : u"Altro telefono: "_s)
                         + number;
    }
    for (qsizetype i = 0; i < c.emails.size(); ++i) {
        if (i == 0)
            d.values[card::Email] = c.emails[i];
        else
            notes << u"Altra email: "_s + c.emails[i];
    }
    // The card's own notes follow the lines added above.
    notes << c.notes;
    d.values[card::Note] = notes.join(u'\n');
    d.categories = c.categories;
    finishDraft(d);
    return d;
}

} // namespace

bool looksLikeVCard(const QByteArray &bytes)
{
    // Just the first 4096 bytes are looked at, so a large file is not copied to be turned to upper
    // case. Blank lines before BEGIN are accepted, other text is not.
    QByteArrayView head = QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 4096));
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    return head.trimmed().toByteArray().toUpper().startsWith("BEGIN:VCARD");
}

QList<CardDraft> parseVCards(const QByteArray &input)
{
    // The work is done on bytes, not on decoded text, because each property may declare a charset
    // of its own.
    QByteArrayView bytes(input);
    // Left in place, the mark would stick to the first BEGIN and that card would not be
    // recognized.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (bytes.contains('\0'))
        refuse(u"Il file contiene caratteri nulli: non è un file vCard di testo."_s);
    // Physical lines into logical ones: a line that begins with a blank or a tab continues the
    // one before (the blank dropped); a quoted-printable line that ends with '=' goes on in the
    // next one.
    QList<QPair<QByteArray, int>> lines;
    int number = 0;
    bool softBreak = false;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', pos);
        // The last line may lack its line feed; pos then passes the size and the loop ends.
        if (end < 0)
            end = bytes.size();
        QByteArrayView physical = bytes.sliced(pos, end - pos);
        pos = end + 1;
        // Physical lines are counted, blank ones too, so the messages name the line an editor
        // shows.
        ++number;
        if (physical.endsWith('\r'))
            physical.chop(1);
        if (!lines.isEmpty()
            && (softBreak || physical.startsWith(' ') || physical.startsWith('\t'))) {
            // After a soft break a leading blank belongs to the value; in a folded line the first
            // one is just the fold mark. "NOTE:Ciao" followed by a line with two blanks and
            // "mondo" gives "Ciao mondo".
            lines.back().first += softBreak ? physical : physical.sliced(1);
        } else {
            if (physical.trimmed().isEmpty())
                continue;
            lines.append({physical.toByteArray(), number});
        }
        QByteArray &last = lines.back().first;
        // Tested after each join, in bytes, so that many short folded lines cannot build an
        // endless one either.
        if (last.size() > MaxRecordChars)
            refuse(u"La riga %1 del file è lunga più di un milione di caratteri: non è un file "
                   u"vCard leggibile."_s.arg(lines.back().second));
        // The final '=' is not enough: base64 data may end with it as padding, and the next
        // property would be swallowed. The word is sought in the joined line, so it still counts
        // on the second and later continuations.
        softBreak = last.endsWith('=') && last.toUpper().contains("QUOTED-PRINTABLE");
        if (softBreak)
            last.chop(1);
    }
    QList<CardDraft> drafts;
    // Holds a value just between BEGIN and END; this is how the loop knows whether it is inside a
    // card.
    std::optional<Contact> open;
    for (const auto &[text, line] : std::as_const(lines)) {
        const Property p = parseLine(text, line);
        if (p.name == "BEGIN" && p.value.trimmed().toUpper() == "VCARD") {
            if (open)
                refuse(u"Alla riga %1 del file comincia una scheda prima che finisca quella della "
                       u"riga %2 (manca END:VCARD): il file è incompleto."_s.arg(line)
                           .arg(open->line));
            open.emplace();
            open->line = line;
            continue;
        }
        // Text between cards is ignored.
        if (!open)
            continue;
        if (p.name == "END" && p.value.trimmed().toUpper() == "VCARD") {
            drafts << draftOf(*open);
            open.reset();
            continue;
        }
        Contact &c = *open;
        if (p.name == "FN")
            c.fn = unescaped(valueText(p));
        else if (p.name == "N")
            c.n = components(valueText(p), u';');
        else if (p.name == "ORG")
            c.org = components(valueText(p), u';').join(u' ').simplified();
        else if (p.name == "ADR")
            c.addresses << components(valueText(p), u';');
        else if (p.name == "TEL")
            c.phones.append({phoneNumber(unescaped(valueText(p))), p.types()});
        else if (p.name == "EMAIL")
            c.emails << unescaped(valueText(p)).trimmed();
        else if (p.name == "NOTE")
            c.notes << unescaped(valueText(p));
        else if (p.name == "CATEGORIES")
            for (const QString &cat : components(valueText(p), u','))
                if (const QString t = cat.trimmed(); !t.isEmpty() && !c.categories.contains(t))
                    c.categories << t;
    }
    // A file cut short is refused as a whole, even when earlier cards were complete, so that a
    // partial import is not taken for a full one.
    if (open)
        refuse(u"La scheda che comincia alla riga %1 del file non finisce (manca END:VCARD): il "
               u"file è incompleto e non è stato importato nulla."_s.arg(open->line));
    if (drafts.isEmpty())
        refuse(u"Il file non contiene schede vCard (BEGIN:VCARD ... END:VCARD)."_s);
    return drafts;
}

} // namespace cardsin
