#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace db {

// Tells a wrong password from a damaged archive. SQLCipher answers both with the same "file
// is encrypted or is not a database", and only a password proven wrong may count toward the
// deletion of the archive, so the first page is looked at here without the engine: by its
// shape without a key, and decrypted with the typed password.

// The on-disk settings of an encrypted archive, as SQLCipher's major versions write them by
// default.
struct CipherFormat
{
    int major; // 3: SQLCipher 3.x, 4: SQLCipher 4.x
    int pageSize;
    int kdfIterations; // PBKDF2 rounds
    bool sha512;       // PBKDF2 and page HMAC over SHA-512 (4.x) or SHA-1 (3.x)
    int reserve;       // bytes at the end of each page: the IV, then the HMAC, padded
};
inline constexpr CipherFormat CipherFormat3{3, 1024, 64000, false, 48};
// What this build writes: SQLCipher 3's settings with pages of 4 KiB.
inline constexpr CipherFormat CipherFormat3Pages4096{3, 4096, 64000, false, 48};
inline constexpr CipherFormat CipherFormat4{4, 4096, 256000, true, 80};

// What a file is, seen without a key.
enum class FileShape {
    Missing,
    Empty,
    Plain,        // an SQLite file: its header reads "SQLite format 3"
    PlainDamaged, // the header's text is broken but its fixed fields are those of a plain file
    Access,       // a Jet/ACE database
    Encrypted,    // whole pages of bytes that look random: plausibly an encrypted archive
    Unreadable,   // none of these: a text file, a cut file, a file of zeros
};
FileShape inspectFile(const QString &path);

// Whether the bytes of a first page carry enough of the fixed fields of an SQLite header and
// of a table b-tree page to be one: a page with one damaged spot still passes, random bytes
// do not. pageSize 0 and reserve -1 accept any valid value; a reserve given is the least the
// header may state (a 4.x library keeps its own larger default there when it writes 3.x pages).
bool looksLikeFirstPage(const QByteArray &page, int pageSize = 0, int reserve = -1);

// Decrypts the file's first page with the password for each known format; returns the format
// under which it reads as a first page, or nothing: then the password does not open the file
// (or its salt is damaged, which no test on the file alone can tell apart). A page decrypted
// with the right key but the wrong page size still reads past its first block, so the right
// password is recognised under either size; the format returned is the one whose page size the
// header confirms, where one does.
std::optional<CipherFormat> formatOpenedBy(const QString &path, const QByteArray &password);

// The major version in the text of PRAGMA cipher_version ("3.4.1", "4.5.6 community"); 0 when
// it cannot be read.
int cipherMajorVersion(QStringView cipherVersion);
// Whether archives written in the 3.x format need PRAGMA cipher_compatibility = 3 to open with
// the library of this version.
bool needsCompatibility3(QStringView cipherVersion);
// The library's own PRAGMA cipher_version, read once; that first call also turns the 4.x
// library's log of failed decryptions off.
QString libraryCipherVersion();

} // namespace db
