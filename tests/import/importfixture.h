/*
 * Points the conversion tests at their input files and gives them two ways to compare. A folder is
 * captured as a map from file name to bytes, so two equal captures mean that no file came, went or
 * changed. An archive is opened read-only with its key; its rows and those of the JSON listing
 * become compact JSON arrays with the same field order, sorted and compared as text. The checks in
 * these helpers are Qt Test macros, which on failure return from the helper alone, so the calling
 * test goes on.
 */
#pragma once

// What the conversion tests share: the fixture files, a folder's content to compare before
// and after, and an archive's rows compared with the JSON listing of a fixture.
#include "platform/db/sqlite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>

namespace importtest {

// Only joins the path: a name with no file behind it passes unnoticed, which the test of a missing
// source relies on.
inline QString fixture(const QString &name)
{
    return QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/") + name;
}

inline QString reader()
{
    return QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-lettore-jet");
}

// A file that cannot be opened reads as empty, the same as a file of no bytes.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Every file of a folder with its bytes.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and system files are listed too, so that a leftover of that kind shows; subfolders
    // are not entered. A folder that does not exist gives an empty map.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        files.insert(name, readAll(QDir(folder).filePath(name)));
    return files;
}

// Rows of a table as canonical JSON texts, sorted: a multiset to compare.
inline QStringList jsonRows(const QJsonArray &rows, const QStringList &fields)
{
    QStringList out;
    for (const QJsonValue &row : rows) {
        QJsonArray values;
        for (const QString &f : fields)
            values.append(row.toObject().value(f));
        out << QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
    }
    // The order of reading does not matter after this, while a row present twice still counts
    // twice.
    out.sort();
    return out;
}

inline QStringList archiveRows(sqlite3 *h, const QString &table, const QStringList &fields)
{
    QStringList out;
    sqlite3_stmt *st = nullptr;
    const QByteArray sql =
        (QStringLiteral("SELECT ") + fields.join(u", ") + QStringLiteral(" FROM ") + table)
            .toUtf8();
    // The one-line list cannot equal the expected rows, so an unreadable table fails the caller's
    // comparison.
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        return {QStringLiteral("cannot read ") + table};
    while (sqlite3_step(st) == SQLITE_ROW) {
        QJsonArray values;
        for (int i = 0; i < fields.size(); ++i) {
            // The type is that of the stored value, not of the column: the integer 42 gives [42]
            // and the text 42 gives ["42"], so a value stored in the wrong class shows as a
            // difference.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL:
                values.append(QJsonValue::Null);
                break;
            case SQLITE_INTEGER:
                values.append(qint64(sqlite3_column_int64(st, i)));
                break;
            default:
                values.append(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))));
            }
        }
        out << QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
    }
    sqlite3_finalize(st);
    out.sort();
    return out;
}

// Compares every row and field of the archive's five tables with the fixture's JSON listing.
inline void compareWithJson(const QString &archivePath, const QString &password,
                            const QString &json)
{
    const QJsonObject expected = QJsonDocument::fromJson(readAll(json)).object();
    QVERIFY(!expected.isEmpty());
    sqlite3 *h = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(archivePath).constData(), &h, SQLITE_OPEN_READONLY,
                             nullptr),
             SQLITE_OK);
    // The key has to be set before the first query, which is what makes SQLite read the file.
    db::applyKey(h, password.toUtf8());
    for (const QString &table : QStringList{QStringLiteral("Anagrafica"),
                                            QStringLiteral("Tipologia"), QStringLiteral("Gruppo"),
                                            QStringLiteral("Zona"), QStringLiteral("Quirella")}) {
        const QJsonArray rows = expected.value(table).toArray();
        QVERIFY(!rows.isEmpty());
        // One list of fields serves both sides, so values stand at the same positions.
        const QStringList fields = rows.first().toObject().keys();
        const QStringList want = jsonRows(rows, fields);
        const QStringList got = archiveRows(h, table, fields);
        // The differing pairs are printed first, because the checks below return at the first
        // failure and tell no more than the sizes or the table.
        if (got != want) {
            for (int i = 0; i < std::min(got.size(), want.size()); ++i)
                if (got[i] != want[i])
                    qWarning("%s: got %s\nwant %s", qPrintable(table), qPrintable(got[i]),
                             qPrintable(want[i]));
        }
        QCOMPARE(got.size(), want.size());
        QVERIFY2(got == want, qPrintable(table));
    }
    sqlite3_close_v2(h);
}

} // namespace importtest
