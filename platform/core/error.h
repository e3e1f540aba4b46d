#pragma once

#include <QString>

#include <stdexcept>

namespace core {

// What went wrong, so that callers can tell the causes apart without parsing texts.
enum class ErrorCode {
    Generic,
    WrongPassword, // the archive refused the key
    NotFound,      // no archive at the path
    Damaged,       // not readable as an archive (random bytes, bad page, empty file)
    AccessFile,    // an Access/Jet database sits where the archive should be
    InUse,         // another process holds the archive in a conflicting mode
    Schema,        // a table or field the program needs is missing or of another kind
    Conflict,      // the row was changed or deleted by someone else meanwhile
    FieldTooLong,  // a text longer than its field
    InvalidValue,  // a value of the wrong kind for its field
    InvalidState,  // the operation is not allowed in the current state
    Io,            // a file could not be read, written or renamed
    DiskFull,      // the disk has no room for what was being written
    Unreachable,   // the archive's server could not be reached, or the connection to it broke
};

// A failure inside our code. The text is Italian, names the cause and is fit to be shown
// to the user as it stands.
class Error : public std::runtime_error
{
public:
    Error(ErrorCode code, const QString &text)
        : std::runtime_error(text.toStdString()), m_code(code), m_text(text)
    {}
    ErrorCode code() const noexcept { return m_code; }
    const QString &text() const noexcept { return m_text; }

private:
    ErrorCode m_code;
    QString m_text;
};

// A message in the usual form whose first line says what happened in words the user knows;
// the technical text follows on its own line for whoever helps them.
inline QString withDetail(const QString &meaning, const QString &detail)
{
    return QStringLiteral("   ") + meaning + QStringLiteral("\nDettaglio: ") + detail
           + QStringLiteral("   ");
}

// The silent abort: a handler refuses an action. The error report shows nothing for it.
class Abort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

} // namespace core
