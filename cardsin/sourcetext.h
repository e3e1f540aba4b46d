#pragma once

#include <QByteArray>
#include <QString>

namespace cardsin {

enum class Encoding { Utf8, Windows1252, Utf16LE, Utf16BE };

// The name shown to the user ("UTF-8", "Windows-1252 (Europa occidentale)", ...).
QString encodingName(Encoding encoding);

// The bytes of a file brought by the user, read whole and never written. Throws core::Error
// (Io) with an Italian text when it is missing, unreadable, empty or larger than maxBytes.
QByteArray readSource(const QString &path, qint64 maxBytes = qint64(256) << 20);

struct DetectedEncoding
{
    Encoding encoding = Encoding::Utf8;
    bool byteOrderMark = false;
};
// A byte-order mark decides; else valid UTF-8 is UTF-8 and anything else Windows-1252, which
// is what spreadsheets on older systems write for "testo CSV".
DetectedEncoding detectEncoding(const QByteArray &bytes);

// The text in the given encoding, without its byte-order mark. Throws core::Error
// (InvalidValue) naming the line when the text holds a NUL character: such a file is not
// text (a spreadsheet's own format, say), and reading on would cut a field short.
QString decodeSource(const QByteArray &bytes, Encoding encoding);

} // namespace cardsin
