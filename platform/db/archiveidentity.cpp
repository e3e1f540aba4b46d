/*
 * Turns an archive's present state into a few lines of text and back. of() looks at the archive
 * itself, recorded() parses the lines saved earlier, and record() joins the two: it takes the
 * present state, may carry the backup flag over from the old record, and writes the result.
 * Nothing is held in memory between calls, so the literal lines must stay the same in the writer
 * and the parser.
 */
#include "platform/db/archiveidentity.h"

#include "platform/db/cipherkey.h"
#include "platform/db/cipherprobe.h"

#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace db::archiveIdentity {

namespace {

constexpr QByteArrayView Heading = "# Quirella: l'archivio come era all'ultima apertura riuscita "
                                   "(non contiene la password)";

} // namespace

QString recordPathFor(const QString &archivePath)
{
    QString path = archivePath;
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    // A dot in a folder name is no extension: "/a.b/schedario" has its last dot at 2 and slash at
    // 4, and becomes "/a.b/schedario.id".
    if (dot > slash)
        path.truncate(dot);
    return path + u".id"_s;
}

ArchiveIdentity of(const QString &archivePath)
{
    ArchiveIdentity identity;
    // Missing, empty and damaged files count as encrypted here too; with fewer than 16 bytes to
    // read, their salt stays empty.
    identity.encrypted = inspectFile(archivePath) != FileShape::Plain;
    if (identity.encrypted)
        identity.salt = cipherKey::saltOf(QFile::encodeName(archivePath));
    return identity;
}

std::optional<ArchiveIdentity> recorded(const QString &archivePath)
{
    QFile file(recordPathFor(archivePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ArchiveIdentity identity;
    bool kind = false;
    for (const QByteArray &raw : file.read(4096).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "archivio=senza password") {
            kind = true;
        } else if (line == "archivio=protetto") {
            identity.encrypted = kind = true;
        } else if (line.startsWith("sale=")) {
            // fromHex() skips characters that are not hex digits, so the size check is what
            // catches a cut or altered salt: 32 digits give 16 bytes.
            identity.salt = QByteArray::fromHex(line.mid(5));
            if (identity.salt.size() != 16)
                return std::nullopt;
        } else if (line == "copia di sicurezza senza password=si") {
            identity.plainBackupLeft = true;
        }
    }
    // A record that says nothing sure counts as none.
    if (!kind || identity.encrypted != !identity.salt.isEmpty())
        return std::nullopt;
    return identity;
}

bool record(const QString &archivePath, const QString &backupPath, bool plainBackupLeft)
{
    const ArchiveIdentity now = of(archivePath);
    // recorded() would reject an encrypted state without a salt, so the former record is left as
    // it is.
    if (now.encrypted && now.salt.isEmpty())
        return false;
    const bool backupPlain = inspectFile(backupPath) == FileShape::Plain;
    if (!plainBackupLeft)
        if (const auto before = recorded(archivePath))
            plainBackupLeft = before->plainBackupLeft;
    QByteArray text = Heading.toByteArray() + '\n';
    if (now.encrypted)
        text += "archivio=protetto\nsale=" + now.salt.toHex() + '\n';
    else
        text += "archivio=senza password\n";
    // Once the backup is no longer plain the line is left out, and later calls find no flag to
    // carry over.
    if (now.encrypted && backupPlain && plainBackupLeft)
        text += "copia di sicurezza senza password=si\n";
    // Unchanged, as at most starts: nothing to write and sync.
    if (QFile current(recordPathFor(archivePath));
        current.open(QIODevice::ReadOnly) && current.read(4096) == text)
        return true;
    QSaveFile file(recordPathFor(archivePath));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A failed write needs no check here: QSaveFile remembers it, and commit() then returns false
    // and keeps the old record.
    file.write(text);
    return file.commit();
}

} // namespace db::archiveIdentity
