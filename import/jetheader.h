#pragma once

#include <QString>

namespace jetimport {

enum class JetFormat {
    NotJet, // no file, unreadable, or not an Access database
    Jet3,   // Access 97
    Jet4,   // Access 2000 to 2003
    Other,  // an Access database of a later engine, which is not converted
};

// What the first page of a Jet file says.
struct JetHeader
{
    JetFormat format = JetFormat::NotJet;
    bool hasPassword = false;
};

// Reads the first page only; never throws.
JetHeader readJetHeader(const QString &path);

// Compares an entry with the database password kept in the first page. The password is only
// obfuscated there, and the data pages are not encrypted at all: this checks what the user
// typed, it protects nothing. A file without a password matches every entry.
bool jetPasswordMatches(const QString &path, const QString &entry);

} // namespace jetimport
