#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace db {

// What an archive file was at its last successful open, kept in a small record beside it
// ("schedario.id" for "schedario.mdb"): plain, or encrypted with its salt (the file's first 16
// bytes, which are not secret). Nothing in an encrypted file tells a damaged salt from a wrong
// password, and random bytes over a plain archive look encrypted; the record does: a file that
// no longer matches it is damaged or was replaced, and a refused password proves nothing.
struct ArchiveIdentity
{
    bool encrypted = false;
    QByteArray salt;
    // The last password change left the backup as it was, without a password, beside the
    // encrypted archive.
    bool plainBackupLeft = false;

    bool sameFileAs(const ArchiveIdentity &other) const
    {
        return encrypted == other.encrypted && salt == other.salt;
    }
};

namespace archiveIdentity {

QString recordPathFor(const QString &archivePath);
// What the file is now, seen without a key: encrypted when it is not an SQLite file in the
// clear.
ArchiveIdentity of(const QString &archivePath);
// The record, or nothing when there is none yet (archives of earlier versions) or it cannot be
// read.
std::optional<ArchiveIdentity> recorded(const QString &archivePath);
// Records what the file is now, through a temporary file renamed over the record. While the
// backup is without a password beside an encrypted archive, plainBackupLeft is kept from the
// record or set when asked; otherwise it is cleared. Returns false when the record could not be
// written; the archive is never touched.
bool record(const QString &archivePath, const QString &backupPath, bool plainBackupLeft = false);

} // namespace archiveIdentity
} // namespace db
