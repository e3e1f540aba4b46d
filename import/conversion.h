#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace jetimport {

struct ConversionRequest
{
    QString source;     // the Jet file; never written
    QString folder;     // the working folder: the new archive becomes its schedario.mdb
    QString password;   // checked against the Jet file's before anything is written
    QString readerPath; // empty: the reader beside the program
    // Called now and then with the cards read so far and their total; false stops.
    std::function<bool(qint64 read, qint64 total)> progress;
    // Asked, before anything is written, when some cards came damaged (numbers repeated, notes
    // that cannot be read): the text names them and asks whether to convert the rest. False,
    // or no function, refuses the file.
    std::function<bool(const QString &question)> acceptDamage;
};

struct ConversionResult
{
    qint64 cards = 0;
    qint64 categoryRows = 0;
    QVector<QPair<QString, qint64>> rowsPerTable; // the five tables, in reading order
    QStringList leftOut;     // what the archive does not use, as "tabella X", "campo T.X"
    int renumbered = 0;      // cards whose number was missing or taken by another card
    int unreadableNotes = 0; // cards whose damaged notes came over empty
    QString keptAs;          // the Jet file's new name, when it was the folder's archive
    QString backupKeptAs;    // the new name of an Access schedario_backup.mdb beside it
    // Of the two above, those that hold the cards of a protected Access file in the clear (Jet
    // does not encrypt its pages); made readable by their owner only.
    QStringList keptInClear;
};

// Converts a Jet 3 or Jet 4 card file into folder/schedario.mdb, with the same password as
// real encryption. When the source is the folder's own schedario.mdb, it keeps its content
// under keptNameFor() and the new archive takes its name; otherwise the folder must hold no
// archive. An Access schedario_backup.mdb beside it is kept as schedario_backup_access.mdb (or
// the next free name), since the start-up replaces the backup. The new archive is written to
// temporaryName() in the folder, verified and synced first, so schedario.mdb is at every moment
// either what it was or the complete new archive.
//
// Throws core::Error (WrongPassword, Schema, Damaged, AccessFile, InUse, Io), or Stopped when
// progress returned false; then the folder is as it was, but for the removal of a temporary
// file left by an interrupted conversion.
ConversionResult convert(const ConversionRequest &request);

// Throws core::Error (NotFound, AccessFile) with a text that says why the file cannot be
// converted, unless it is a Jet 3 or Jet 4 file: missing, made by a later Access, or no Access
// database at all.
void requireConvertible(const QString &path);

// The name the Jet file keeps: schedario_access.mdb, or the first of schedario_access_2.mdb,
// ... that is free (or already another name of the source itself).
QString keptNameFor(const QString &folder, const QString &source);
QString temporaryName();

} // namespace jetimport
