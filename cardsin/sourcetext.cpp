/*
 * Turns the raw bytes of a file into text for the importers. readSource loads the whole file
 * within a size limit, detectEncoding judges the encoding from the bytes alone, and decodeSource
 * converts them in whatever encoding it is given, without checking it against the detected one, so
 * a caller may override the guess. The functions share no state: bytes and encoding travel through
 * the caller. Refusals are thrown as core::Error with a text ready to be shown.
 */
#include "cardsin/sourcetext.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace cardsin {

QString encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return u"UTF-8"_s;
    case Encoding::Windows1252:
        return u"Windows-1252 (Europa occidentale)"_s;
    case Encoding::Utf16LE:
        return u"UTF-16 LE"_s;
    // Leaves the switch for the return below, so that the function ends with a value on every
    // path.
    case Encoding::Utf16BE:
        break;
    }
    return u"UTF-16 BE"_s;
}

QByteArray readSource(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw core::Error(core::ErrorCode::Io, u"   Il file %1 non esiste.   "_s.arg(path));
    if (!info.isFile())
        throw core::Error(core::ErrorCode::Io, u"   %1 non è un file.   "_s.arg(path));
    // Checked before opening, so a huge file costs nothing. The shift by 20 turns bytes into whole
    // MB, rounding down: 300,000,000 bytes are shown as 286.
    if (info.size() > maxBytes)
        throw core::Error(core::ErrorCode::Io,
                          u"   Il file %1 è troppo grande (%2 MB; al massimo %3 MB): non sembra "
                          u"un elenco di schede.   "_s.arg(path)
                              .arg(info.size() >> 20)
                              .arg(maxBytes >> 20));
    // Opened for reading only: the user's file is never changed.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile leggere il file %1: %2   "_s.arg(path, f.errorString()));
    // One byte more than allowed is asked for: a file that grew after the size check is then
    // refused below instead of being silently cut at the limit.
    QByteArray bytes = f.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw core::Error(
            core::ErrorCode::Io,
            u"   Il file %1 è troppo grande: non sembra un elenco di schede.   "_s.arg(path));
    if (bytes.isEmpty())
        throw core::Error(core::ErrorCode::Io, u"   Il file %1 è vuoto.   "_s.arg(path));
    return bytes;
}

namespace {

// Strict check on which the whole guess rests. Text in Windows-1252 rarely passes: its "è" is the
// single byte E8, which here announces two continuation bytes, and a following blank or letter is
// not one. Plain ASCII and empty input pass.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead before it (80 to BF), or F8 and above, which UTF-8
            // never uses.
            return false;
        }
        // The remaining bytes, lead included, must number at least more + 1. This also keeps the
        // loop below from reading past the end.
        if (end - p <= more)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Refuses overlong forms (C0 80 gives 0, below the minimum 0x80), values beyond Unicode
        // and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

// The 32 characters where Windows-1252 differs from Latin-1; 0 for the five it leaves undefined.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString fromWindows1252(QByteArrayView bytes)
{
    // One byte gives exactly one character, so the size is known beforehand and the loop fills
    // every uninitialized place. Byte 80 becomes the euro sign 20AC; 81, undefined, becomes the
    // replacement character FFFD.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *o = out.data();
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        char16_t u = c;
        if (c >= 0x80 && c < 0xA0)
            u = Cp1252High[c - 0x80] ? Cp1252High[c - 0x80] : char16_t(0xFFFD);
        *o++ = QChar(u);
    }
    return out;
}

} // namespace

DetectedEncoding detectEncoding(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {Encoding::Utf8, true};
    if (bytes.startsWith("\xFF\xFE"))
        return {Encoding::Utf16LE, true};
    if (bytes.startsWith("\xFE\xFF"))
        return {Encoding::Utf16BE, true};
    // UTF-16 is reported only with its mark. Without one, Latin text such as 41 00 passes as
    // UTF-8, and decodeSource then refuses it at the first NUL unless the caller chooses UTF-16.
    return {isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252, false};
}

QString decodeSource(const QByteArray &bytes, Encoding encoding)
{
    QString text;
    switch (encoding) {
    case Encoding::Utf8: {
        QByteArrayView v(bytes);
        if (v.startsWith("\xEF\xBB\xBF"))
            v = v.sliced(3);
        // Invalid sequences do not fail: Qt puts the replacement character in their place.
        text = QString::fromUtf8(v);
        break;
    }
    case Encoding::Windows1252:
        text = fromWindows1252(bytes);
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        QStringDecoder decoder(encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                             : QStringConverter::Utf16BE);
        text = decoder.decode(bytes);
        // A mark still at the head would become part of the first field.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        break;
    }
    }
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) {
        const qsizetype line = QStringView(text).first(nul).count(u'\n') + 1;
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   Il file contiene un carattere nullo alla riga %1: non è un file di "
                          u"testo. Un foglio di calcolo va prima salvato come CSV.   "_s.arg(line));
    }
    return text;
}

} // namespace cardsin
