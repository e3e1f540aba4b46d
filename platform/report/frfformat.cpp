/*
 * Reads and writes report layouts as XML. Reading goes from loadReportFile through readReport to
 * Reader, which walks the stream once, building the page, the bands and their items, and stops at
 * the first thing it does not expect. Inside the Reader faults are ReadFailure; readReport turns
 * them into core::Error with the line, and loadReportFile adds the file name. Writing goes the
 * other way, through writeReport and writeItem, and leaves out several attributes that hold the
 * reader's default. The two halves must therefore change together: names, defaults and ranges on
 * one side are relied on by the other.
 */
#include "platform/report/frfformat.h"

#include "platform/core/error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// Written as the root element and demanded by the reader, so changing it makes existing layouts
// unreadable.
const QString kRoot = u"quirella-report"_s;

// Holds the cause alone; readReport adds the line the stream had reached.
struct ReadFailure
{
    QString cause;
};

[[noreturn]] void fail(const QString &cause)
{
    throw ReadFailure{cause};
}

struct EnumName
{
    int value;
    QLatin1StringView name;
};

// Serves both directions: bandName for writing and readBand for reading. A band type without a row
// here would be written with an empty type, which the reader refuses.
constexpr EnumName kBandNames[] = {
    {int(BandType::ReportTitle), "ReportTitle"_L1},
    {int(BandType::PageHeader), "PageHeader"_L1},
    {int(BandType::ColumnHeader), "ColumnHeader"_L1},
    {int(BandType::MasterData), "MasterData"_L1},
    {int(BandType::GroupHeader), "GroupHeader"_L1},
    {int(BandType::GroupFooter), "GroupFooter"_L1},
    {int(BandType::PageFooter), "PageFooter"_L1},
    {int(BandType::ReportSummary), "ReportSummary"_L1},
};

QString bandName(BandType type)
{
    for (const auto &e : kBandNames)
        if (e.value == int(type))
            return e.name;
    return {};
}

// A reader for a single pass over one document. The methods share the position of m_xml: each one
// that reads an element starts on its start tag and finishes on its end tag.
class Reader
{
public:
    // Emptiness is noted up front so that an empty or blank file gets a message of its own instead
    // of an XML error.
    explicit Reader(const QByteArray &data) : m_xml(data), m_empty(data.trimmed().isEmpty()) {}

    ReportDocument read()
    {
        ReportDocument doc;
        if (m_empty)
            fail(u"il file è vuoto"_s);
        if (!nextElement())
            fail(u"il file non contiene un tracciato"_s);
        if (m_xml.name() != kRoot)
            fail(u"il file non è un tracciato di stampa"_s);
        bool ok = false;
        // Checked before the content, since a later format could hold elements or meanings unknown
        // here. A missing attribute reads as an empty string, on which toInt fails, so it is
        // refused too.
        const int version = m_xml.attributes().value("version"_L1).toInt(&ok);
        if (!ok || version < 1)
            fail(u"versione del formato mancante o non valida"_s);
        if (version > kFormatVersion)
            fail(u"il tracciato è stato creato con una versione più recente del programma "
                 "(formato %1)"_s.arg(version));
        // Must be set before the bands are read: the default of keepTogether depends on it.
        m_version = version;
        bool pageSeen = false;
        // The page and the bands may come in any order. Without a page element the document keeps
        // its default page.
        while (nextChild()) {
            if (m_xml.name() == "page"_L1) {
                if (pageSeen)
                    fail(u"impostazione della pagina ripetuta"_s);
                pageSeen = true;
                doc.page = readPage();
            } else if (m_xml.name() == "band"_L1) {
                // Tested before the band is read, so a document at the limit is accepted and the
                // next band is refused without being built.
                if (int(doc.bands.size()) >= limits::kMaxBands)
                    fail(u"troppe bande (al massimo %1)"_s.arg(limits::kMaxBands));
                doc.bands.push_back(readBand());
            } else {
                unknownElement();
            }
        }
        // Anything after the root, other than comments and blanks, is damage.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            checkToken();
            if (m_xml.isStartElement())
                fail(u"contenuto dopo la fine del tracciato"_s);
        }
        // atEnd is also true after an XML error, so leaving the loop does not by itself mean a
        // good end.
        checkError();
        return doc;
    }

    qint64 line() const { return m_xml.lineNumber(); }

private:
    // Tells a truncated file from other XML errors, because an interrupted copy or save deserves a
    // clearer message.
    void checkError()
    {
        if (m_xml.hasError()) {
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                fail(u"il file è troncato"_s);
            fail(u"XML non valido (%1)"_s.arg(m_xml.errorString()));
        }
    }

    // Called after each readNext. A DTD is refused as soon as it is met, before entities it
    // declares could be expanded. The standard escapes such as &lt; arrive as ordinary characters
    // and are not affected.
    void checkToken()
    {
        switch (m_xml.tokenType()) {
        case QXmlStreamReader::DTD:
            fail(u"dichiarazioni DTD non ammesse"_s);
        case QXmlStreamReader::EntityReference:
            fail(u"riferimenti a entità non ammessi"_s);
        case QXmlStreamReader::ProcessingInstruction:
            fail(u"istruzioni di elaborazione non ammesse"_s);
        default:
            break;
        }
    }

    // Moves to the next start element at any level; false at the end of the document.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            checkToken();
            if (m_xml.isStartElement())
                return true;
        }
        checkError();
        return false;
    }

    // Moves to the next child of the current element; false when the element ends.
    bool nextChild()
    {
        // The reader must stand on the parent's start tag or on the end tag of the last child. If
        // a child were left half read, its end tag would be taken for the parent's and the rest
        // misread. Comments and the blanks of indentation are passed over.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            checkToken();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement())
                return false;
            if (m_xml.isCharacters() && !m_xml.isWhitespace())
                fail(u"testo fuori posto"_s);
        }
        checkError();
        fail(u"il file è troncato"_s);
    }

    // The text content of a leaf element; a child element is damage.
    QString leafText(qsizetype maxChars)
    {
        QString text;
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            checkToken();
            if (m_xml.isCharacters()) {
                // The text may arrive in several pieces, for instance around a comment, so the
                // limit is tested on the total and before the piece is added.
                if (text.size() + m_xml.text().size() > maxChars)
                    fail(u"testo troppo lungo (al massimo %1 caratteri)"_s.arg(maxChars));
                text += m_xml.text();
            } else if (m_xml.isEndElement()) {
                return text;
            } else if (m_xml.isStartElement()) {
                fail(u"elemento <%1> fuori posto"_s.arg(m_xml.name().toString().left(40)));
            }
        }
        checkError();
        fail(u"il file è troncato"_s);
    }

    // For elements that carry only attributes. It still has to read up to the end tag, which
    // nextChild relies on; blanks are tolerated.
    void skipEmpty()
    {
        const QString text = leafText(1024);
        if (!text.trimmed().isEmpty())
            fail(u"testo fuori posto"_s);
    }

    [[noreturn]] void unknownElement()
    {
        fail(u"elemento sconosciuto <%1>"_s.arg(m_xml.name().toString().left(40)));
    }

    // A missing attribute gives an empty string, the same as an empty one. Where the difference
    // matters, the callers ask has first.
    QString attr(QLatin1StringView name, qsizetype maxChars = 256) const
    {
        const QStringView v = m_xml.attributes().value(name);
        if (v.size() > maxChars)
            fail(u"attributo «%1» troppo lungo"_s.arg(name));
        return v.toString();
    }

    bool has(QLatin1StringView name) const { return m_xml.attributes().hasAttribute(name); }

    // The fallback applies only when the attribute is missing; an empty one is an error. The
    // fallback itself is not checked against the range.
    double number(QLatin1StringView name, double fallback, double min, double max) const
    {
        if (!has(name))
            return fallback;
        bool ok = false;
        const double v = m_xml.attributes().value(name).toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < min || v > max)
            fail(u"valore non valido per «%1»"_s.arg(name));
        return v;
    }

    int integer(QLatin1StringView name, int fallback, int min, int max) const
    {
        if (!has(name))
            return fallback;
        bool ok = false;
        const int v = m_xml.attributes().value(name).toInt(&ok);
        if (!ok || v < min || v > max)
            fail(u"valore non valido per «%1»"_s.arg(name));
        return v;
    }

    // Only these four spellings count, in lower case; "True" is refused and does not fall back.
    bool flag(QLatin1StringView name, bool fallback) const
    {
        if (!has(name))
            return fallback;
        const QStringView v = m_xml.attributes().value(name);
        if (v == "1"_L1 || v == "true"_L1)
            return true;
        if (v == "0"_L1 || v == "false"_L1)
            return false;
        fail(u"valore non valido per «%1»"_s.arg(name));
    }

    // Three outcomes: a missing attribute gives the fallback, an empty one an invalid colour,
    // which is how colorText writes "no colour", and the rest must be hexadecimal.
    QColor color(QLatin1StringView name, const QColor &fallback) const
    {
        if (!has(name))
            return fallback;
        const QStringView v = m_xml.attributes().value(name);
        if (v.isEmpty())
            return QColor();
        // Seven characters are #RRGGBB, nine are #AARRGGBB. Colour names, which QColor would
        // accept, are refused.
        bool hex = v.startsWith(u'#') && (v.size() == 7 || v.size() == 9);
        for (qsizetype i = 1; hex && i < v.size(); ++i)
            hex = isxdigit(v[i].toLatin1()) != 0;
        if (!hex)
            fail(u"colore non valido per «%1»"_s.arg(name));
        return QColor::fromString(v);
    }

    // Matches the exact spelling, with regard to case. The size of the option list is deduced, so
    // adding an option needs no other change here.
    template<typename T, std::size_t N>
    T choice(QLatin1StringView name, T fallback,
             const std::pair<QLatin1StringView, T> (&options)[N]) const
    {
        if (!has(name))
            return fallback;
        const QStringView v = m_xml.attributes().value(name);
        for (const auto &[text, value] : options)
            if (v == text)
                return value;
        fail(u"valore non valido per «%1»"_s.arg(name));
    }

    PageSetup readPage()
    {
        PageSetup p;
        p.paper = choice("paper"_L1, p.paper,
                         {std::pair{"A4"_L1, Paper::A4}, std::pair{"Letter"_L1, Paper::Letter},
                          std::pair{"custom"_L1, Paper::Custom}});
        // For the other papers width and height are not looked at, and the writer leaves them out.
        if (p.paper == Paper::Custom) {
            p.customWidth = number("width"_L1, p.customWidth, limits::kMinPaper, limits::kMaxPaper);
            p.customHeight =
                number("height"_L1, p.customHeight, limits::kMinPaper, limits::kMaxPaper);
        }
        p.orientation = choice("orientation"_L1, p.orientation,
                               {std::pair{"portrait"_L1, Orientation::Portrait},
                                std::pair{"landscape"_L1, Orientation::Landscape}});
        p.marginLeft = number("left"_L1, p.marginLeft, 0, 100);
        p.marginTop = number("top"_L1, p.marginTop, 0, 100);
        p.marginRight = number("right"_L1, p.marginRight, 0, 100);
        p.marginBottom = number("bottom"_L1, p.marginBottom, 0, 100);
        // Each margin can be within its range and the page still have no room left, so this comes
        // after the paper, the orientation and all four margins are known.
        if (!p.marginsFit())
            fail(u"margini più grandi della pagina"_s);
        skipEmpty();
        return p;
    }

    // Reads the band's attributes first and its items after. The attributes belong to the current
    // start tag and are gone once nextChild moves the stream on.
    Band readBand()
    {
        Band b;
        const QString type = attr("type"_L1);
        bool known = false;
        for (const auto &e : kBandNames) {
            if (type == e.name) {
                b.type = BandType(e.value);
                known = true;
            }
        }
        if (!known)
            fail(u"tipo di banda sconosciuto «%1»"_s.arg(type.left(40)));
        b.height = number("height"_L1, b.height, 0, limits::kMaxLength);
        b.dataSource = attr("dataSource"_L1);
        // Expressions are kept as text and only limited in length here; a fault in their syntax
        // does not show while the layout is read.
        b.condition = attr("condition"_L1, limits::kMaxExpressionChars);
        b.columns = integer("columns"_L1, 1, 1, limits::kMaxColumns);
        b.columnGap = number("columnGap"_L1, 0, 0, limits::kMaxLength);
        b.firstLabel = integer("firstLabel"_L1, 1, 1, limits::kMaxFirstLabel);
        b.groupExpression = attr("groupExpression"_L1, limits::kMaxExpressionChars);
        b.startNewPage = flag("newPage"_L1, false);
        // Before bands could continue on the next page, a band that did not fit moved whole.
        b.keepTogether = flag("keepTogether"_L1, m_version < 2);
        if (has("sort"_L1)) {
            // parseSortKeys reports with core::Error, which would pass by the handler in
            // readReport. Turning it into a ReadFailure gives it the same message and line as
            // other faults.
            try {
                b.sort = parseSortKeys(attr("sort"_L1, limits::kMaxExpressionChars));
            } catch (const core::Error &) {
                fail(u"valore non valido per «sort»"_s);
            }
        }
        while (nextChild()) {
            if (int(b.items.size()) >= limits::kMaxItemsPerBand)
                fail(u"troppi elementi in una banda (al massimo %1)"_s.arg(
                    limits::kMaxItemsPerBand));
            // Counts over all the bands, beside the limit for each band: many bands that are each
            // within their limit can still add up to too much.
            if (++m_items > limits::kMaxItems)
                fail(u"troppi elementi (al massimo %1)"_s.arg(limits::kMaxItems));
            b.items.push_back(readItem());
        }
        return b;
    }

    Item readItem()
    {
        Item it;
        // A view of the current tag's name, usable only until the stream moves, so the type is
        // settled before any content is read.
        const QStringView name = m_xml.name();
        if (name == "text"_L1)
            it.type = ItemType::Text;
        else if (name == "line"_L1)
            it.type = ItemType::Line;
        else if (name == "rect"_L1)
            it.type = ItemType::Rect;
        else if (name == "picture"_L1)
            it.type = ItemType::Picture;
        else
            unknownElement();

        const double m = limits::kMaxLength;
        // Position may be negative, while width and height may not.
        it.geometry = QRectF(number("x"_L1, 0, -m, m), number("y"_L1, 0, -m, m),
                             number("w"_L1, 0, 0, m), number("h"_L1, 0, 0, m));
        it.frame = frameSides();
        it.frameWidth = number("frameWidth"_L1, it.frameWidth, 0, 20);
        it.frameColor = color("frameColor"_L1, it.frameColor);
        it.background = color("background"_L1, it.background);

        // In each case the attributes come first and the call that reads the content last, because
        // that call moves the stream to the end tag.
        switch (it.type) {
        case ItemType::Text:
            it.fontFamily = attr("font"_L1, 100);
            // Falls back to the family of a fresh Item, for a missing attribute and for an empty
            // one alike.
            if (it.fontFamily.isEmpty())
                it.fontFamily = Item().fontFamily;
            it.fontSize = number("size"_L1, it.fontSize, 1, 400);
            it.bold = flag("bold"_L1, false);
            it.italic = flag("italic"_L1, false);
            it.underline = flag("underline"_L1, false);
            it.textColor = color("color"_L1, it.textColor);
            it.alignment = alignment();
            it.wordWrap = flag("wrap"_L1, true);
            it.grow = flag("grow"_L1, false);
            it.hideWhenEmpty = flag("hideEmpty"_L1, false);
            it.text = leafText(limits::kMaxTextChars);
            break;
        case ItemType::Line:
        case ItemType::Rect:
            // Here "width" is the thickness of the stroke; the extent of the item is "w".
            it.lineWidth = number("width"_L1, it.lineWidth, 0, 20);
            it.lineColor = color("color"_L1, it.lineColor);
            skipEmpty();
            break;
        case ItemType::Picture: {
            it.keepAspect = flag("keepAspect"_L1, true);
            // Base64 takes 4 characters for 3 bytes, so 300 bytes need 400. The allowance on top
            // leaves room for padding and line breaks; the exact limit is applied to the decoded
            // bytes below.
            const QString b64 = leafText(limits::kMaxImageBytes / 3 * 4 + 4096);
            // With this option characters outside the Base64 alphabet, such as line breaks, are
            // skipped instead of making the decoding fail.
            const auto decoded = QByteArray::fromBase64Encoding(
                b64.toLatin1(), QByteArray::IgnoreBase64DecodingErrors);
            it.imageData = decoded.decoded;
            if (it.imageData.size() > limits::kMaxImageBytes)
                fail(u"immagine troppo grande"_s);
            // A picture without data is valid and stays empty; checkImage would refuse it, as no
            // size can be read from it.
            if (!it.imageData.isEmpty())
                checkImage(it.imageData);
            break;
        }
        }
        return it;
    }

    static void checkImage(const QByteArray &data)
    {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Asks for the size without decoding the picture, so huge dimensions are refused before
        // memory is taken for the pixels. A format that cannot tell its size gives an invalid one
        // and is refused too.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > limits::kMaxImageSide
            || size.height() > limits::kMaxImageSide)
            fail(u"immagine non leggibile o troppo grande"_s);
    }

    // One letter for each side: "lt" sets FrameLeft and FrameTop. Order and repeats make no
    // difference, and a missing attribute means no frame.
    int frameSides() const
    {
        const QString v = attr("frame"_L1, 8);
        int sides = 0;
        for (QChar c : v) {
            switch (c.unicode()) {
            case 'l':
                sides |= FrameLeft;
                break;
            case 't':
                sides |= FrameTop;
                break;
            case 'r':
                sides |= FrameRight;
                break;
            case 'b':
                sides |= FrameBottom;
                break;
            default:
                fail(u"valore non valido per «frame»"_s);
            }
        }
        return sides;
    }

    // The options are spelled as Qt::Alignment and not as plain flags, so that choice deduces one
    // type for the fallback and the list.
    Qt::Alignment alignment() const
    {
        const Qt::Alignment h = choice("align"_L1, Qt::Alignment(Qt::AlignLeft),
                                       {std::pair{"left"_L1, Qt::Alignment(Qt::AlignLeft)},
                                        std::pair{"center"_L1, Qt::Alignment(Qt::AlignHCenter)},
                                        std::pair{"right"_L1, Qt::Alignment(Qt::AlignRight)},
                                        std::pair{"justify"_L1, Qt::Alignment(Qt::AlignJustify)}});
        const Qt::Alignment v = choice("valign"_L1, Qt::Alignment(Qt::AlignTop),
                                       {std::pair{"top"_L1, Qt::Alignment(Qt::AlignTop)},
                                        std::pair{"middle"_L1, Qt::Alignment(Qt::AlignVCenter)},
                                        std::pair{"bottom"_L1, Qt::Alignment(Qt::AlignBottom)}});
        return h | v;
    }

    QXmlStreamReader m_xml;
    bool m_empty;
    int m_version = kFormatVersion;
    // Items read so far in the whole document, not in the current band.
    int m_items = 0;
};

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

// The counterpart of Reader::color. Alpha is written only when the colour is not opaque, and an
// invalid colour becomes an empty attribute.
QString colorText(const QColor &c)
{
    if (!c.isValid())
        return {};
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

QString frameText(int sides)
{
    QString s;
    if (sides & FrameLeft)
        s += u'l';
    if (sides & FrameTop)
        s += u't';
    if (sides & FrameRight)
        s += u'r';
    if (sides & FrameBottom)
        s += u'b';
    return s;
}

void writeItem(QXmlStreamWriter &w, const Item &it)
{
    // Indexed by the value of ItemType, so the names must stay in the order of that enum.
    static const QString names[] = {u"text"_s, u"line"_s, u"rect"_s, u"picture"_s};
    w.writeStartElement(names[int(it.type)]);
    w.writeAttribute("x"_L1, num(it.geometry.x()));
    w.writeAttribute("y"_L1, num(it.geometry.y()));
    w.writeAttribute("w"_L1, num(it.geometry.width()));
    w.writeAttribute("h"_L1, num(it.geometry.height()));
    // With no side framed, the width and colour of the frame are not stored and come back as the
    // defaults of Item.
    if (it.frame) {
        w.writeAttribute("frame"_L1, frameText(it.frame));
        w.writeAttribute("frameWidth"_L1, num(it.frameWidth));
        w.writeAttribute("frameColor"_L1, colorText(it.frameColor));
    }
    if (it.background.isValid())
        w.writeAttribute("background"_L1, colorText(it.background));
    switch (it.type) {
    case ItemType::Text: {
        w.writeAttribute("font"_L1, it.fontFamily);
        w.writeAttribute("size"_L1, num(it.fontSize));
        w.writeAttribute("bold"_L1, it.bold ? "1"_L1 : "0"_L1);
        w.writeAttribute("italic"_L1, it.italic ? "1"_L1 : "0"_L1);
        w.writeAttribute("underline"_L1, it.underline ? "1"_L1 : "0"_L1);
        w.writeAttribute("color"_L1, colorText(it.textColor));
        const Qt::Alignment h = it.alignment & Qt::AlignHorizontal_Mask;
        // What is not centred, right or justified is written as left, including an alignment with
        // no horizontal flag. That matches the reader's default.
        w.writeAttribute("align"_L1, h & Qt::AlignHCenter   ? "center"_L1
                                     : h & Qt::AlignRight   ? "right"_L1
                                     : h & Qt::AlignJustify ? "justify"_L1
                                                            : "left"_L1);
        const Qt::Alignment v = it.alignment & Qt::AlignVertical_Mask;
        w.writeAttribute("valign"_L1, v & Qt::AlignVCenter  ? "middle"_L1
                                      : v & Qt::AlignBottom ? "bottom"_L1
                                                            : "top"_L1);
        w.writeAttribute("wrap"_L1, it.wordWrap ? "1"_L1 : "0"_L1);
        w.writeAttribute("grow"_L1, it.grow ? "1"_L1 : "0"_L1);
        w.writeAttribute("hideEmpty"_L1, it.hideWhenEmpty ? "1"_L1 : "0"_L1);
        // Has to follow the last attribute, because it closes the start tag. It also escapes "<"
        // and "&", which are common in expressions.
        w.writeCharacters(it.text);
        break;
    }
    case ItemType::Line:
    case ItemType::Rect:
        w.writeAttribute("width"_L1, num(it.lineWidth));
        w.writeAttribute("color"_L1, colorText(it.lineColor));
        break;
    case ItemType::Picture:
        w.writeAttribute("keepAspect"_L1, it.keepAspect ? "1"_L1 : "0"_L1);
        w.writeCharacters(QString::fromLatin1(it.imageData.toBase64()));
        break;
    }
    w.writeEndElement();
}

} // namespace

// Any ReadFailure leaves here as core::Error with the code Damaged, so callers have one kind of
// exception to handle.
ReportDocument readReport(const QByteArray &data)
{
    if (data.size() > limits::kMaxFileBytes)
        throw core::Error(core::ErrorCode::Damaged,
                          u"   Il tracciato di stampa è troppo grande per essere letto.   "_s);
    // Declared outside the try block so that the handler can still ask it for the line.
    Reader reader(data);
    try {
        return reader.read();
    } catch (const ReadFailure &f) {
        throw core::Error(core::ErrorCode::Damaged,
                          u"   Il tracciato di stampa non è leggibile: %1 (riga %2).   "_s.arg(
                              f.cause, QString::number(reader.line())));
    }
}

QByteArray writeReport(const ReportDocument &doc)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    // The indentation goes between elements, where nextChild skips it, and not into the text of an
    // item.
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(kRoot);
    // Always the current version, even for a document read from an older one. Saving therefore
    // converts a layout, and values whose default has changed must be written out.
    w.writeAttribute("version"_L1, QString::number(kFormatVersion));
    const PageSetup &p = doc.page;
    w.writeStartElement("page"_L1);
    w.writeAttribute("paper"_L1, p.paper == Paper::A4       ? "A4"_L1
                                 : p.paper == Paper::Letter ? "Letter"_L1
                                                            : "custom"_L1);
    if (p.paper == Paper::Custom) {
        w.writeAttribute("width"_L1, num(p.customWidth));
        w.writeAttribute("height"_L1, num(p.customHeight));
    }
    w.writeAttribute("orientation"_L1,
                     p.orientation == Orientation::Portrait ? "portrait"_L1 : "landscape"_L1);
    w.writeAttribute("left"_L1, num(p.marginLeft));
    w.writeAttribute("top"_L1, num(p.marginTop));
    w.writeAttribute("right"_L1, num(p.marginRight));
    w.writeAttribute("bottom"_L1, num(p.marginBottom));
    w.writeEndElement();
    for (const Band &b : doc.bands) {
        w.writeStartElement("band"_L1);
        w.writeAttribute("type"_L1, bandName(b.type));
        w.writeAttribute("height"_L1, num(b.height));
        // From here to newPage an attribute is left out when it holds the value readBand assumes
        // for a missing one, for example 1 for columns and 0 for columnGap. Changing a default
        // there changes what these omissions mean.
        if (!b.dataSource.isEmpty())
            w.writeAttribute("dataSource"_L1, b.dataSource);
        if (!b.condition.isEmpty())
            w.writeAttribute("condition"_L1, b.condition);
        if (b.columns != 1)
            w.writeAttribute("columns"_L1, QString::number(b.columns));
        if (b.columnGap != 0)
            w.writeAttribute("columnGap"_L1, num(b.columnGap));
        if (b.firstLabel != 1)
            w.writeAttribute("firstLabel"_L1, QString::number(b.firstLabel));
        if (!b.groupExpression.isEmpty())
            w.writeAttribute("groupExpression"_L1, b.groupExpression);
        if (b.startNewPage)
            w.writeAttribute("newPage"_L1, "1"_L1);
        // Written even when false, because the default depends on the version: a missing attribute
        // means true in version 1 and false from version 2.
        w.writeAttribute("keepTogether"_L1, b.keepTogether ? "1"_L1 : "0"_L1);
        if (!b.sort.empty())
            w.writeAttribute("sort"_L1, sortKeysText(b.sort));
        for (const Item &it : b.items)
            writeItem(w, it);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

ReportDocument loadReportFile(const QString &path)
{
    // Messages show the file name alone, not the whole path.
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.exists())
        throw core::Error(core::ErrorCode::NotFound,
                          u"   Il tracciato di stampa «%1» non esiste.   "_s.arg(name));
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"   Il tracciato di stampa «%1» non si può aprire.   "_s.arg(name));
    if (file.size() > limits::kMaxFileBytes)
        throw core::Error(core::ErrorCode::Damaged,
                          u"   Il tracciato di stampa «%1» è troppo grande.   "_s.arg(name));
    // Reads at most one byte past the limit. If the file has grown since its size was checked,
    // that extra byte makes readReport refuse it, and no more than that is loaded.
    const QByteArray data = file.read(limits::kMaxFileBytes + 1);
    try {
        return readReport(data);
    } catch (const core::Error &e) {
        QString cause = e.text().trimmed();
        // Relies on the messages of readReport containing these very words; with another wording
        // the file name would not appear. The blanks around the text are trimmed first and put
        // back below.
        cause.replace(u"Il tracciato di stampa"_s, u"Il tracciato di stampa «%1»"_s.arg(name));
        throw core::Error(e.code(), u"   "_s + cause + u"   "_s);
    }
}

void saveReportFile(const ReportDocument &document, const QString &path)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit. If opening or
    // writing fails, commit is not reached and the layout already on disk stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(writeReport(document)) < 0 || !file.commit())
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile salvare il tracciato di stampa «%1».   "_s.arg(
                              QFileInfo(path).fileName()));
}

} // namespace report
