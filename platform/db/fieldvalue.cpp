/*
 * Converts field values between the QVariant used by the program and the bytes kept in storage,
 * guided by the field's definition. toStored() validates, writes one canonical form and flags null
 * apart from the bytes; fromStored() sees only bytes, so its caller has to deal with null first.
 * Text length is not checked by toStored() but by checkLength(). Refused values throw core::Error
 * with an Italian message for the user.
 */
#include "platform/db/fieldvalue.h"

#include "platform/core/error.h"
#include "platform/db/dateformat.h"

#include <charconv>

using namespace Qt::StringLiterals;

namespace db {
namespace {

QString sizeError(const FieldDef &f, qsizetype length)
{
    return u"   Il testo del campo %1 è troppo lungo: %2 caratteri, al massimo %3. Accorciarlo "
           u"per poter salvare.   "_s.arg(f.name)
               .arg(length)
               .arg(f.size);
}

} // namespace

// The number must fill the whole view and fit 64 bits: "-7" passes, while "12a", " 5" and an empty
// view do not.
bool isWholeNumber(QByteArrayView bytes)
{
    qint64 value = 0;
    const char *begin = bytes.data();
    const auto [end, error] = std::from_chars(begin, begin + bytes.size(), value);
    return error == std::errc() && end == begin + bytes.size() && bytes.size() > 0;
}

// Never fails: "12a" gives 12, and empty, non-numeric or overflowing bytes give 0. Use
// isWholeNumber() first where that difference matters.
qint64 parseInt(QByteArrayView bytes)
{
    qint64 value = 0;
    const char *begin = bytes.data();
    std::from_chars(begin, begin + bytes.size(), value);
    return value;
}

StoredValue toStored(const FieldDef &f, const QVariant &v)
{
    QByteArray bytes;
    bool null = false;
    switch (f.kind) {
    case FieldKind::Integer: {
        const QString s = v.isValid() ? v.toString().trimmed() : QString();
        // A blank entry is null, not zero, and skips the range check.
        if (s.isEmpty()) {
            null = true;
            break;
        }
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok || n < f.minValue || n > f.maxValue)
            throw core::Error(
                core::ErrorCode::InvalidValue,
                u"   Il campo %1 accetta solo numeri interi da %2 a %3.   "_s.arg(f.name)
                    .arg(f.minValue)
                    .arg(f.maxValue));
        // Written again from the number, so " 007 " is stored as "7".
        bytes = QByteArray::number(n);
        break;
    }
    case FieldKind::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0));
        else if (v.typeId() == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (v.isValid() && !v.toString().isEmpty())
            dt = fromStorage(QStringView(v.toString()));
        // Tells an empty value, which becomes null, from text that names no date, which is an
        // error.
        if (v.isValid() && !v.toString().isEmpty() && !dt.isValid())
            throw core::Error(core::ErrorCode::InvalidValue,
                              u"   Data non valida per il campo %1.   "_s.arg(f.name));
        null = !dt.isValid();
        bytes = toStorage(dt).toUtf8();
        break;
    }
    // Text is not trimmed, so a single blank is kept, but an empty string becomes null: the two
    // cannot be told apart afterwards.
    default: {
        const QString s = v.isValid() ? v.toString() : QString();
        null = s.isEmpty();
        bytes = s.toUtf8();
        break;
    }
    }
    return {bytes, null};
}

QVariant fromStored(const FieldDef &f, QByteArrayView bytes)
{
    switch (f.kind) {
    case FieldKind::AutoNumber:
    case FieldKind::Integer:
        return QVariant(parseInt(bytes));
    // Unreadable bytes give a QVariant holding an invalid QDateTime, not an exception.
    case FieldKind::DateTime:
        return QVariant(fromStorage(bytes));
    case FieldKind::Boolean:
        return QVariant(bytes == "1" || bytes.compare("true", Qt::CaseInsensitive) == 0);
    default:
        return QVariant(QString::fromUtf8(bytes));
    }
}

void checkLength(const FieldDef &f, QByteArrayView bytes)
{
    // A size of zero or less means no limit.
    if (f.kind != FieldKind::Text || f.size <= 0)
        return;
    // Cheap bound first: a UTF-8 text has at least one byte per character.
    if (bytes.size() > f.size) {
        // Decoded only when the bytes exceed the limit: "però" takes 5 bytes but 4 characters, so
        // it fits a size of 4. QString counts UTF-16 units, so an emoji outside the basic plane
        // counts as 2.
        const qsizetype length = QString::fromUtf8(bytes).size();
        if (length > f.size)
            throw core::Error(core::ErrorCode::FieldTooLong, sizeError(f, length));
    }
}

} // namespace db
