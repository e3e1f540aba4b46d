#include "cards/textfold.h"

#include <QChar>

#include <array>
#include <cstring>
#include <memory>

namespace cards {
namespace {

int encodeUtf8(char32_t c, char *out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Letters with no mark to take off, and the apostrophes typed for the plain one.
const char *written(char32_t c)
{
    switch (c) {
    case 0x00DF: // ß
    case 0x1E9E: // ẞ
        return "ss";
    case 0x00C6: // Æ
    case 0x00E6:
        return "ae";
    case 0x0152: // Œ
    case 0x0153:
        return "oe";
    case 0x00D8: // Ø
    case 0x00F8:
        return "o";
    case 0x0110: // Đ
    case 0x0111:
        return "d";
    case 0x0141: // Ł
    case 0x0142:
        return "l";
    case 0x0131: // dotless i
        return "i";
    case 0x2018:
    case 0x2019:
    case 0x02BC:
        return "'";
    default:
        return nullptr;
    }
}

// Marks come off the letters of the alphabetic scripts below U+2000 (Latin, Greek, Cyrillic
// and their extensions), where a mark is an accent; elsewhere a decomposition can change
// what the text says (Korean syllables, Japanese voiced kana), so it stays.
constexpr char32_t MarksBelow = 0x2000;

int foldCodePoint(char32_t c, char *out)
{
    if (const char *w = written(c)) {
        const int n = int(std::strlen(w));
        std::memcpy(out, w, size_t(n));
        return n;
    }
    char32_t f = QChar::toCaseFolded(c);
    if (f < MarksBelow) {
        for (int depth = 0; depth < 4 && QChar::decompositionTag(f) == QChar::Canonical; ++depth) {
            const QString d = QChar::decomposition(f);
            if (d.isEmpty())
                break;
            f = d.size() > 1 && d.at(0).isHighSurrogate() ? QChar::surrogateToUcs4(d.at(0), d.at(1))
                                                          : char32_t(d.at(0).unicode());
        }
        f = QChar::toCaseFolded(f);
        if (f >= 0x0300 && f < 0x0370) // a combining mark on its own
            return 0;
    }
    return encodeUtf8(f, out);
}

// The folded UTF-8 of every code point of the first plane, worked out once.
struct Entry
{
    quint8 size;
    char bytes[3];
};
const std::array<Entry, 0x10000> &bmpTable()
{
    static const auto table = [] {
        auto t = std::make_unique<std::array<Entry, 0x10000>>();
        for (char32_t c = 0; c < 0x10000; ++c) {
            Entry &e = (*t)[c];
            if (c >= 0xD800 && c < 0xE000) {
                e.size = 0;
                continue;
            }
            char buf[4];
            const int n = foldCodePoint(c, buf);
            e.size = quint8(n);
            std::memcpy(e.bytes, buf, size_t(n));
        }
        return t;
    }();
    return *table;
}

inline char lowerAscii(unsigned char c)
{
    return char(c + (unsigned(c - 'A') < 26u ? 32 : 0));
}

// Length of the valid UTF-8 sequence at p (lead byte c), 0 when it is not one.
inline int sequenceLength(const unsigned char *p, const unsigned char *end, char32_t *cp)
{
    const unsigned char c = p[0];
    int n;
    char32_t v;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < n || p[1] < low || p[1] > high)
        return 0;
    v = (v << 6) | (p[1] & 0x3F);
    for (int k = 2; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    *cp = v;
    return n;
}

} // namespace

void appendFolded(QByteArrayView utf8, QByteArray &out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    const qsizetype start = out.size();
    // Nothing folds to more than three times its bytes (a stray byte becomes U+FFFD).
    out.resize(start + 3 * utf8.size());
    char *w = out.data() + start;
    const std::array<Entry, 0x10000> &table = bmpTable();
    while (p < end) {
        // Plain ASCII goes sixteen bytes at a time.
        if (end - p >= 16) {
            quint64 a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if (((a | b) & 0x8080808080808080ull) == 0) {
                for (int k = 0; k < 16; ++k)
                    w[k] = lowerAscii(p[k]);
                p += 16;
                w += 16;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            *w++ = lowerAscii(c);
            ++p;
            continue;
        }
        if (c >= 0xF8) { // the table's row marks
            *w++ = char(c);
            ++p;
            continue;
        }
        char32_t cp = 0;
        const int n = sequenceLength(p, end, &cp);
        if (n == 0) {
            w += encodeUtf8(0xFFFD, w);
            ++p;
            continue;
        }
        p += n;
        if (cp < 0x10000) {
            const Entry &e = table[cp];
            std::memcpy(w, e.bytes, 3);
            w += e.size;
        } else {
            w += foldCodePoint(cp, w);
        }
    }
    out.resize(w - out.constData());
}

QByteArray foldUtf8(QByteArrayView utf8)
{
    QByteArray out;
    appendFolded(utf8, out);
    return out;
}

QString foldText(QStringView text)
{
    return QString::fromUtf8(foldUtf8(text.toUtf8()));
}

} // namespace cards
