/*
 * Joins PDFs at the level of their bytes: objects are located, renumbered and copied, and streams
 * are never decoded. mergePdfParts first runs readPart on each input, which follows the
 * cross-reference table to the objects, the catalogue and the list of pages. It then gives each
 * kept object a number in one common sequence, and only afterwards writes, because a reference may
 * point to an object that comes later. Output counts the bytes as they go out, and those positions
 * become the new cross-reference table. Anything unexpected in an input ends in unreadable(),
 * which throws.
 */
#include "platform/report/pdfmerge.h"

#include "platform/core/error.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// Callers depend on this not returning: Part::text, for one, dereferences its iterator right after
// the check.
[[noreturn]] void unreadable()
{
    throw core::Error(
        core::ErrorCode::Damaged,
        u"   Una parte del file PDF scritta per unirla alle altre non si legge.   "_s);
}

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Blanks count as delimiters too, so one test tells whether a number or a word ends here.
bool isDelimiter(char c)
{
    return isWhite(c) || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')'
           || c == '/' || c == '{' || c == '}' || c == '%';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipWhite(QByteArrayView d, qsizetype &at)
{
    while (at < d.size() && isWhite(d[at]))
        ++at;
}

// The unsigned integer at `at` after blanks, `at` moved past it; -1 when there is none.
qint64 readInt(QByteArrayView d, qsizetype &at)
{
    // The blanks are skipped even when no number follows, so `at` can move on a failure. A caller
    // that may have to step back passes a copy.
    skipWhite(d, at);
    if (at >= d.size() || !isDigit(d[at]))
        return -1;
    qint64 v = 0;
    while (at < d.size() && isDigit(d[at])) {
        v = v * 10 + (d[at] - '0');
        // Stops long before qint64 could overflow; a longer run of digits counts as no number.
        if (v > (qint64(1) << 40))
            return -1;
        ++at;
    }
    return v;
}

// A reference "N G R" at `at`, `at` moved past it; -1 when there is none.
int readRef(QByteArrayView d, qsizetype &at)
{
    // Both numbers are read before either is checked, so after a failure `at` may stand anywhere
    // up to the character that did not fit.
    const qint64 n = readInt(d, at);
    const qint64 g = readInt(d, at);
    skipWhite(d, at);
    if (n < 0 || g < 0 || n > std::numeric_limits<int>::max() || at >= d.size() || d[at] != 'R')
        return -1;
    ++at;
    return int(n);
}

// The object a key of a dictionary refers to; -1 when the key is not there.
int refAfter(QByteArrayView text, QByteArrayView key)
{
    // A plain byte search for the first occurrence of the key. A key whose value is not a
    // reference also gives -1.
    const qsizetype k = text.indexOf(key);
    if (k < 0)
        return -1;
    qsizetype at = k + key.size();
    return readRef(text, at);
}

struct Object
{
    int number;
    qsizetype start; // "N G obj"
    qsizetype body;  // after it
    qsizetype end;   // after "endobj"
};

// What the join needs of one part: its objects, and which of them are its catalogue, document
// information and page tree, with the pages in their order.
struct Part
{
    // A view into the caller's bytes, as are `id` and what text() returns: the QByteArray must
    // outlive the Part.
    QByteArrayView data;
    std::vector<Object> objects; // in the order of the file
    // Object number to index in `objects`.
    QHash<int, std::size_t> byNumber;
    int root = -1;
    int info = -1;
    int pages = -1;
    QByteArrayView id; // the trailer's "/ID [...]", when it has one
    // Object numbers in this part's own numbering, one for each page.
    std::vector<int> kids;

    QByteArrayView text(int number) const
    {
        const auto it = byNumber.constFind(number);
        if (it == byNumber.constEnd())
            unreadable();
        const Object &o = objects[*it];
        return data.sliced(o.body, o.end - o.body);
    }
};

Part readPart(const QByteArray &bytes)
{
    Part part;
    const QByteArrayView d(bytes);
    part.data = d;
    // The last occurrence is the one that counts, since the same bytes may turn up earlier inside
    // a stream.
    const qsizetype sx = d.lastIndexOf("startxref");
    if (sx < 0)
        unreadable();
    qsizetype at = sx + 9;
    const qint64 xref = readInt(d, at);
    // The table must lie before "startxref", which also keeps the slice within the data.
    if (xref <= 0 || xref >= sx || !d.sliced(xref).startsWith("xref"))
        unreadable();
    // The classic cross-reference table Qt writes: subsections of 20-byte entries.
    at = xref + 4;
    std::vector<std::pair<qsizetype, int>> offsets;
    for (;;) {
        skipWhite(d, at);
        if (d.sliced(at).startsWith("trailer"))
            break;
        const qint64 first = readInt(d, at);
        const qint64 count = readInt(d, at);
        // An entry takes 20 bytes, so a count above size / 18 cannot be true; refusing it bounds
        // the loop below.
        if (first < 0 || count < 0 || count > d.size() / 18)
            unreadable();
        for (qint64 i = 0; i < count; ++i) {
            const qint64 offset = readInt(d, at);
            const qint64 generation = readInt(d, at);
            skipWhite(d, at);
            if (offset < 0 || generation < 0 || at >= d.size())
                unreadable();
            // Only entries in use are kept. The n-th entry of a subsection belongs to object first
            // + n: "0 5" covers objects 0 to 4.
            if (d[at] == 'n' && offset > 0) {
                if (offset >= xref)
                    unreadable();
                offsets.emplace_back(qsizetype(offset), int(first + i));
            }
            // Steps over the letter, 'n' or 'f', that closes the entry.
            ++at;
        }
    }
    const QByteArrayView trailer = d.sliced(at, sx - at);
    part.root = refAfter(trailer, "/Root");
    part.info = refAfter(trailer, "/Info");
    if (const qsizetype id = trailer.indexOf("/ID"); id >= 0) {
        const qsizetype close = trailer.indexOf(']', id);
        if (close < 0)
            unreadable();
        part.id = trailer.sliced(id, close + 1 - id);
    }
    // In order of position, each object is bounded by the start of the next one, and the last by
    // the table.
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto [start, number] = offsets[i];
        const qsizetype limit = i + 1 < offsets.size() ? offsets[i + 1].first : qsizetype(xref);
        qsizetype p = start;
        // The number found at the offset must match the table's. The first call moves `p` past it,
        // so the second reads the generation.
        if (readInt(d, p) != number || readInt(d, p) < 0)
            unreadable();
        skipWhite(d, p);
        if (!d.sliced(p).startsWith("obj"))
            unreadable();
        p += 3;
        // Searching backwards from the limit passes over an "endobj" that happens to occur in
        // stream data. A hit before `p` belongs to an earlier object, so this one has no end.
        const qsizetype endobj = d.first(limit).lastIndexOf("endobj");
        if (endobj < p)
            unreadable();
        part.byNumber.insert(number, part.objects.size());
        part.objects.push_back({number, start, p, endobj + 6});
    }
    if (part.root < 0)
        unreadable();
    // Without a "/Pages" reference this is -1, which the text() call below refuses.
    part.pages = refAfter(part.text(part.root), "/Pages");
    const QByteArrayView tree = part.text(part.pages);
    const qsizetype kids = tree.indexOf("/Kids");
    if (kids < 0)
        unreadable();
    at = kids + 5;
    skipWhite(tree, at);
    if (at >= tree.size() || tree[at] != '[')
        unreadable();
    ++at;
    for (;;) {
        skipWhite(tree, at);
        if (at >= tree.size())
            unreadable();
        if (tree[at] == ']')
            break;
        // Each kid is taken as one page, so the tree must be flat, with no intermediate nodes.
        const int kid = readRef(tree, at);
        if (kid < 0 || !part.byNumber.contains(kid))
            unreadable();
        part.kids.push_back(kid);
    }
    return part;
}

// Where an object's stream data begins ("stream" and its end of line), or the object's end:
// the data is copied as it stands, only the dictionary before it is rewritten.
qsizetype streamStart(QByteArrayView body)
{
    for (qsizetype at = body.indexOf("stream"); at >= 0; at = body.indexOf("stream", at + 6)) {
        // The word must stand alone: a blank or the dictionary's '>' before it and an end of line
        // after it. This rules out "endstream" and longer names.
        const bool before = at == 0 || isWhite(body[at - 1]) || body[at - 1] == '>';
        const bool after = at + 6 < body.size() && (body[at + 6] == '\r' || body[at + 6] == '\n');
        if (before && after)
            return at;
    }
    return body.size();
}

// The text with every reference "N G R" to an object renumbered by `map`; strings are left
// as they are.
template<typename Map> void appendRenumbered(QByteArray &out, QByteArrayView text, const Map &map)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '(') { // a literal string, with its escapes and balanced brackets
            qsizetype j = i + 1;
            for (int depth = 1; j < text.size() && depth > 0; ++j) {
                // An escaped character is skipped, so "\)" does not close the string. A backslash
                // at the very end takes `j` past the text, hence the min below.
                if (text[j] == '\\')
                    ++j;
                else if (text[j] == '(')
                    ++depth;
                else if (text[j] == ')')
                    --depth;
            }
            out.append(text.sliced(i, std::min(j, text.size()) - i));
            i = j;
            continue;
        }
        // A digit inside a name, as in "/F1", or after a decimal point does not start a number and
        // is copied as it is.
        if (isDigit(c) && (i == 0 || isDelimiter(text[i - 1]))) {
            qsizetype j = i;
            while (j < text.size() && isDigit(text[j]))
                ++j;
            qsizetype at = i;
            const int ref = readRef(text, at);
            // The delimiter after it keeps "1 0 RG" from passing as a reference.
            if (ref >= 0 && (at == text.size() || isDelimiter(text[at]))) {
                out.append(QByteArray::number(map(ref)));
                out.append(" 0 R");
                i = at;
            } else {
                // Only the first number is copied, since a reference may start at the next one: in
                // "5 12 0 R" the 5 goes out alone and "12 0 R" is then recognised.
                out.append(text.sliced(i, j - i));
                i = j;
            }
            continue;
        }
        out.append(c);
        ++i;
    }
}

// Writes what it gathers to the device in large pieces, and knows where each object begins.
class Output
{
public:
    explicit Output(QIODevice &device) : m_device(device) {}

    // Includes what is still in the buffer, so it is the offset in the finished file, provided the
    // device starts out empty.
    qint64 position() const { return m_written + m_buffer.size(); }
    QByteArray &buffer() { return m_buffer; }
    // Writes only when more than `above` bytes are waiting; the default empties the buffer.
    void flush(qsizetype above = 0)
    {
        if (m_buffer.size() <= above)
            return;
        if (m_device.write(m_buffer) != m_buffer.size())
            throw core::Error(
                core::ErrorCode::Io,
                u"   Impossibile scrivere il file PDF: %1   "_s.arg(m_device.errorString()));
        m_written += m_buffer.size();
        m_buffer.clear();
    }

private:
    QIODevice &m_device;
    QByteArray m_buffer;
    qint64 m_written = 0;
};

} // namespace

void mergePdfParts(const std::vector<QByteArray> &bytes, QIODevice &device)
{
    if (bytes.empty())
        unreadable();
    std::vector<Part> parts;
    parts.reserve(bytes.size());
    for (const QByteArray &b : bytes)
        parts.push_back(readPart(b));
    const std::size_t n = parts.size();

    // New numbers: the first part's information, catalogue and a page tree for every page,
    // then the objects of each part but its own tree (and, after the first, its catalogue and
    // information).
    std::vector<QHash<int, int>> numbers(n);
    // Number 0 is reserved for the head of the free list. With document information the fixed
    // objects get 1, 2 and 3 and the others start at 4; without it they start at 3.
    int next = 1;
    const Part &first = parts.front();
    const int info = first.info >= 0 ? next++ : -1;
    const int root = next++;
    const int pages = next++;
    if (first.info >= 0)
        numbers[0].insert(first.info, info);
    numbers[0].insert(first.root, root);
    for (std::size_t j = 0; j < n; ++j) {
        const Part &p = parts[j];
        // Every part's tree maps to the single new one, so a reference from a page to its parent
        // stays valid.
        numbers[j].insert(p.pages, pages);
        if (j > 0) {
            numbers[j].insert(p.root, root);
            if (p.info >= 0)
                numbers[j].insert(p.info, info >= 0 ? info : root);
        }
        for (const Object &o : p.objects)
            if (!numbers[j].contains(o.number))
                numbers[j].insert(o.number, next++);
    }

    std::size_t total = 0;
    for (const Part &p : parts)
        total += p.kids.size();
    QByteArray kids;
    for (std::size_t i = 0; i < total; ++i) {
        // Page i is kid i / n of part i % n. With 3 parts and 7 pages, page 4 is kid 1 of part 1.
        // Parts of 2, 3 and 2 pages fail at page 6, which needs kid 2 of part 0.
        const Part &p = parts[i % n];
        if (i / n >= p.kids.size())
            unreadable(); // the parts do not hold the pages in turn
        kids.append(QByteArray::number(numbers[i % n].value(p.kids[i / n])));
        kids.append(" 0 R\n");
    }

    // Indexed by new object number. `next` is now one past the last number, which is also the
    // trailer's /Size.
    std::vector<qint64> offsets(std::size_t(next), 0);
    Output out(device);
    // Whatever precedes the earliest object is the PDF header; the objects are sorted by position,
    // so front() is that one.
    out.buffer().append(first.data.first(first.objects.front().start));
    const auto writeObject = [&](std::size_t j, const Object &o, int number) {
        const auto map = [&](int old) {
            const auto it = numbers[j].constFind(old);
            if (it == numbers[j].constEnd())
                unreadable();
            return *it;
        };
        // Must be taken before anything of the object is appended.
        offsets[std::size_t(number)] = out.position();
        // Runs through "endobj", so that word is copied with the body and not written separately.
        const QByteArrayView body = parts[j].data.sliced(o.body, o.end - o.body);
        const qsizetype data = streamStart(body);
        QByteArray &buffer = out.buffer();
        buffer.append(QByteArray::number(number));
        buffer.append(" 0 obj");
        if (number != pages) {
            // Stream bytes keep their length, so /Length stays right; if it is a reference, it is
            // renumbered with the dictionary.
            appendRenumbered(buffer, body.first(data), map);
            buffer.append(body.sliced(data));
        } else {
            // The first part's tree, its pages those of every part in turn.
            QByteArray tree;
            appendRenumbered(tree, body, map);
            const qsizetype k = tree.indexOf("/Kids");
            const qsizetype open = tree.indexOf('[', k);
            const qsizetype close = tree.indexOf(']', open);
            const qsizetype count = tree.indexOf("/Count");
            if (k < 0 || open < 0 || close < 0 || count < 0)
                unreadable();
            qsizetype countEnd = count + 6;
            if (readInt(QByteArrayView(tree), countEnd) < 0)
                unreadable();
            const QByteArray countText = "/Count " + QByteArray::number(qulonglong(total));
            // The later of the two pieces is replaced first, since a replacement shifts everything
            // behind it and would spoil the other's position.
            if (count > close) {
                tree.replace(count, countEnd - count, countText);
                tree.replace(open + 1, close - open - 1, "\n" + kids);
            } else {
                tree.replace(open + 1, close - open - 1, "\n" + kids);
                tree.replace(count, countEnd - count, countText);
            }
            buffer.append(tree);
        }
        buffer.append('\n');
        // Keeps about 1 MiB in memory between writes.
        out.flush(1 << 20);
    };
    const auto objectOf = [&](std::size_t j, int number) -> const Object & {
        return parts[j].objects[parts[j].byNumber.value(number)];
    };
    if (first.info >= 0)
        writeObject(0, objectOf(0, first.info), info);
    writeObject(0, objectOf(0, first.root), root);
    writeObject(0, objectOf(0, first.pages), pages);
    for (std::size_t j = 0; j < n; ++j) {
        const Part &p = parts[j];
        for (const Object &o : p.objects) {
            // These were written above from the first part; those of the other parts are dropped,
            // as their numbers already lead to the first part's.
            if (o.number == p.pages || o.number == p.root || o.number == p.info)
                continue;
            writeObject(j, o, numbers[j].value(o.number));
        }
    }

    const qint64 xref = out.position();
    QByteArray &buffer = out.buffer();
    buffer.append("xref\n0 " + QByteArray::number(next) + "\n0000000000 65535 f \n");
    for (int i = 1; i < next; ++i) {
        // Ten digits plus the ten characters below make the 20 bytes an entry must have.
        // Generation 0 matches the "0 obj" and "0 R" written above.
        buffer.append(QByteArray::number(offsets[std::size_t(i)]).rightJustified(10, '0'));
        buffer.append(" 00000 n \n");
    }
    buffer.append("trailer\n<<\n/Size " + QByteArray::number(next) + "\n");
    if (info >= 0)
        buffer.append("/Info " + QByteArray::number(info) + " 0 R\n");
    buffer.append("/Root " + QByteArray::number(root) + " 0 R\n");
    if (!first.id.isEmpty()) {
        buffer.append(first.id);
        buffer.append('\n');
    }
    buffer.append(">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
    out.flush();
}

} // namespace report
