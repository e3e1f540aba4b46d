/*
 * Runs the program's start from end to end in scratch folders and checks what comes of the files,
 * the login and the messages. The bigger tests prepare an archive, spoil it or its surroundings,
 * start the main window through one helper that feeds the login from a list, and then compare
 * results, dialog counts, shown texts and file bytes. The order matters: backups and identity
 * records are made before the damage, and the bytes to compare are read just before the start.
 * Smaller tests call the upkeep, its progress window, the password dialogs and the file copy
 * directly.
 */
#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/pass2.h"
#include "app/upkeep.h"
#include "app/upkeepwindow.h"
#include "archive/archive.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/database.h"
#include "platform/db/lockfile.h"
#include "platform/db/table.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/messagebox.h"
#include "tests/support/smalldisk.h"
#include "tests/support/testarchive.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

// Starts the main window in a working folder with scripted login entries.
struct Started
{
    // Taken in order. A showing past the end of the list is answered like "<cancel>", so an empty
    // list cancels the first dialog.
    QStringList entries; // one per dialog showing; "<cancel>" closes it with "Annulla"
    int dialogs = 0;
    std::unique_ptr<app::Tfrm_main> window;
    std::function<QDateTime()> clock; // empty: the system's

    // The window takes its archive from the working folder, so the current directory is switched
    // around its construction and put back afterwards, because it belongs to the whole process.
    // The login runs inside this call: when it returns, loginResult(), endRequested() and
    // `dialogs` can be read. `entries` and `clock` must be set before.
    void start(const QString &folder)
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder);
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        options.clock = clock;
        // The callback holds `this`, so the object has to stay where it is for as long as its
        // window may ask for a password.
        options.askPassword = [this]() -> std::optional<QString> {
            // The counter goes up for a cancelled showing too: entries a, b, "<cancel>" make three
            // dialogs.
            const QString entry = dialogs < entries.size() ? entries[dialogs] : u"<cancel>"_s;
            ++dialogs;
            if (entry == u"<cancel>")
                return std::nullopt;
            return entry;
        };
        window = std::make_unique<app::Tfrm_main>(options);
        QDir::setCurrent(previous);
        // The start's backup is checked once the window is up: these tests look at it after.
        window->waitForCopyCheck();
    }
};

// What a start does with a folder: the archive and what is done to the folder before the
// start, the entries typed into the login, and what comes of them. The defaults are a start
// that opens at once and keeps every file.
struct Outcome
{
    QString password{};    // of the archive
    QString prepare{};     // what is done to the folder before the start
    QStringList entries{}; // typed into the password dialogs, in turn
    // 1 goes with a login that let the start through, even if the run then ends on a missing
    // table; 2 with three refused entries; 0 with a start stopped for another reason, such as
    // "Annulla", a missing archive or damage.
    int loginResult = 1;
    bool ended = false; // the program ends instead of showing its window
    int dialogs = 0;    // password dialogs shown
    bool archiveLeft = true;
    // The default is true although many rows prepare no backup: the start makes one itself. False
    // means either deleted or never made.
    bool backupLeft = true;
    QString message{}; // a part of what was shown; empty: no message at all
};
// QTest keeps table cells in QVariant, so the type has to be declared here, at namespace scope,
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(Outcome)

// A login refused or not, and what the record of the last successful open makes of it.
struct Refusal
{
    QString password = u"Segreta"_s; // of the archive when it was recorded
    // "start": a successful start; "none"; "garbled"; "plain backup left": as a password
    // change leaves it
    QString record = u"start"_s;
    // Searched for parts, so one text can ask for several steps: "flip salt, no backup" both
    // removes the backup and changes the archive.
    QString then{}; // what happens to the folder afterwards
    QStringList entries{};
    int loginResult = 0;
    bool deleted = false; // the archive was deleted
    QString message{};    // a part of what was shown; empty: nothing beside the login's warning
};
Q_DECLARE_METATYPE(Refusal)

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Each row names only the fields that differ from a start that opens silently. Designated
    // initialisers must follow the order in which Outcome declares its fields.
    void outcomes_data()
    {
        QTest::addColumn<Outcome>("outcome");
        const QString warned = u"Se anche la prossima è errata"_s;
        const QString notConnected = u"   Errore di connessione al DB.   "_s;

        QTest::newRow("plain archive opens silently") << Outcome{};
        // No message is expected, so the first refusal on its own must leave the message history
        // empty; the warning belongs to the second.
        QTest::newRow("right password at the second entry") << Outcome{
            .password = u"Segreta"_s, .entries = {u"sbagliata"_s, u"Segreta"_s}, .dialogs = 2};
        QTest::newRow("two wrong then Annulla")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"backup"_s,
                       .entries = {u"a"_s, u"b"_s, u"<cancel>"_s},
                       .loginResult = 0,
                       .ended = true,
                       .dialogs = 3,
                       .message = warned};
        // The last entry differs from the password only in its first letter's case and still
        // counts as wrong.
        QTest::newRow("three wrong delete archive and backup")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"backup"_s,
                       .entries = {u"a"_s, u""_s, u"segreta"_s},
                       .loginResult = 2,
                       .ended = true,
                       .dialogs = 3,
                       .archiveLeft = false,
                       .backupLeft = false,
                       .message = warned};
        // Both files are expected to be absent because they were never there, not because the
        // login deleted them: the result is 0, not 2.
        QTest::newRow("missing archive is no wrong password")
            << Outcome{.prepare = u"no archive"_s,
                       .loginResult = 0,
                       .ended = true,
                       .archiveLeft = false,
                       .backupLeft = false,
                       .message = u"   Archivio non trovato"_s};
        // The login result stays 1 since the file itself opens; the run ends later, on its tables.
        // The backup expected here is the one the start made before that, as the preparation makes
        // none.
        QTest::newRow("missing table Zona")
            << Outcome{.prepare = u"drop Zona"_s, .ended = true, .message = notConnected};
        QTest::newRow("missing field Note_Prossimo")
            << Outcome{.prepare = u"drop Note_Prossimo"_s, .ended = true, .message = notConnected};
        QTest::newRow("extra column opens") << Outcome{.prepare = u"extra column"_s};
        QTest::newRow("access file: conversion declined")
            << Outcome{.prepare = u"access"_s,
                       .loginResult = 0,
                       .ended = true,
                       .backupLeft = false,
                       .message = u"archivio di Microsoft Access"_s};
        // An entry is supplied but zero dialogs are expected: if the login did ask, the count
        // would show it.
        QTest::newRow("damaged plain archive asks for no password") << Outcome{
            .prepare = u"head16 with backup"_s,
            .entries = {u"x"_s},
            .loginResult = 0,
            .ended = true,
            .message = u"La copia di sicurezza schedario_backup.mdb si apre: chiudete"_s};
        QTest::newRow("damaged plain archive, no backup") << Outcome{.prepare = u"head16"_s,
                                                                     .entries = {u"x"_s},
                                                                     .loginResult = 0,
                                                                     .ended = true,
                                                                     .backupLeft = false,
                                                                     .message = u"è danneggiato"_s};
        // Three entries are ready but one dialog is expected: a right password ends the questions
        // at once, and the damage is reported instead of being counted as a refusal.
        QTest::newRow("damaged protected archive, right password")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"flip 100"_s,
                       .entries = {u"Segreta"_s, u"Segreta"_s, u"Segreta"_s},
                       .loginResult = 0,
                       .ended = true,
                       .dialogs = 1,
                       .backupLeft = false,
                       .message = u"la password è giusta"_s};
        QTest::newRow("damaged protected archive, right password, backup opens")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"flip 100 with backup"_s,
                       .entries = {u"Segreta"_s},
                       .loginResult = 0,
                       .ended = true,
                       .dialogs = 1,
                       .message = u"schedario_backup.mdb si apre con questa password"_s};
        // The damaged byte lies past the first 16, so the file still matches its record and three
        // wrong passwords delete it as they would an undamaged one.
        QTest::newRow("damaged protected archive, three wrong passwords")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"flip 100"_s,
                       .entries = {u"a"_s, u"b"_s, u"c"_s},
                       .loginResult = 2,
                       .ended = true,
                       .dialogs = 3,
                       .archiveLeft = false,
                       .backupLeft = false,
                       .message = warned};
        QTest::newRow("empty entries with a backup made before the password")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"plain backup"_s,
                       .entries = {u""_s, u""_s, u"<cancel>"_s},
                       .loginResult = 0,
                       .ended = true,
                       .dialogs = 3,
                       .message = u"si apre senza password, l'archivio no"_s};
        QTest::newRow("damaged protected archive, backup opens")
            << Outcome{.password = u"Segreta"_s,
                       .prepare = u"damage with backup"_s,
                       .entries = {u"Segreta"_s},
                       .loginResult = 0,
                       .ended = true,
                       .dialogs = 1,
                       .message = u"schedario_backup.mdb"_s};
    }
    // Prepares the folder step by step from the text in `prepare`, starts once, and compares. Each
    // preparation is an independent test on that text; a text matching none of them leaves the
    // folder as TestFolder made it.
    void outcomes()
    {
        QFETCH(Outcome, outcome);
        // The names are bound by position, not by name: a field added to Outcome or moved in it
        // has to be changed here in the same place.
        const auto &[password, prepare, entries, loginResult, ended, dialogs, archiveLeft,
                     backupLeft, message] = outcome;

        // A count of -1 makes a folder without an archive. The Access row needs that as well,
        // because QFile::copy refuses to overwrite an existing file and the fixture takes the
        // archive's name.
        TestFolder folder(prepare == u"no archive" || prepare == u"access" ? -1 : 10, password);
        folder.write(u"quirella.ini"_s, "[Tfrm_main]\nFormVersion=0\n");
        // Opened before by this program, as every archive it made or opened is: the record
        // that lets a refused password count.
        if (!password.isEmpty())
            QVERIFY(db::archiveIdentity::record(folder.archive(), QString()));
        // A dated copy of the day, which no outcome deletes.
        const QString dated = folder.file(u"copie/schedario_2026-06-15.mdb"_s);
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        folder.write(u"copie/schedario_2026-06-15.mdb"_s, "a dated copy");
        // Copied before the bytes are spoiled further down, so the backup is a good archive even
        // when the archive itself is then damaged.
        if (prepare == u"backup" || prepare == u"damage with backup")
            QVERIFY(QFile::copy(folder.archive(), folder.file(u"schedario_backup.mdb"_s)));
        if (prepare == u"drop Zona")
            folder.sql(u"DROP TABLE Zona"_s);
        // Rebuilds the table without Note_Prossimo by copying the other columns. CREATE TABLE AS
        // keeps names and rows but not keys or constraints, which this row does not need, as the
        // run is expected to end on the missing field.
        if (prepare == u"drop Note_Prossimo") {
            folder.sql(u"CREATE TABLE A2 AS SELECT ID_Anagrafica, Cognome_Nome, Indirizzo, Citta, "
                       u"Telefono, Fax, "
                       u"Cellulare, Email, Tipologia, Gruppo, Zona, Contatto, Note, "
                       u"Primo_contatto, Esito_primo, "
                       u"Prossimo_appuntamento, Acquisti_fatti, Possibilita_future, Scheda_creata, "
                       u"Scheda_modificata "
                       u"FROM Anagrafica"_s);
            // The old table must go first: its name has to be free for the rename.
            folder.sql(u"DROP TABLE Anagrafica"_s);
            folder.sql(u"ALTER TABLE A2 RENAME TO Anagrafica"_s);
        }
        if (prepare == u"extra column")
            folder.sql(u"ALTER TABLE Anagrafica ADD COLUMN Altro VARCHAR(5)"_s);
        if (prepare == u"access")
            QVERIFY(QFile::copy(
                QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/fixtures/access/V2000_no-password.mdb"),
                folder.archive()));
        // The copy is taken inside this block because the second folder lasts only until its end.
        // The backup therefore comes from a different archive, one that has no password.
        if (prepare == u"plain backup") {
            TestFolder plain(10);
            QVERIFY(QFile::copy(plain.archive(), folder.file(u"schedario_backup.mdb"_s)));
        }
        // The start of the text chooses the damage, and the word "backup" anywhere in it asks for
        // a good copy first.
        if (prepare.startsWith(u"head16") || prepare.startsWith(u"flip 100")) {
            if (prepare.contains(u"backup"))
                QVERIFY(QFile::copy(folder.archive(), folder.file(u"schedario_backup.mdb"_s)));
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            // Inverting the eight bits of one byte is sure to change it, whatever it held. The
            // other branch overwrites the first 16 bytes, where a plain SQLite file has its
            // signature, so the file no longer looks like a database.
            if (prepare.startsWith(u"flip 100"))
                bytes[100] ^= char(0xFF);
            else
                for (int i = 0; i < 16; ++i)
                    bytes[i] = char(0x5A ^ i);
            folder.write(u"schedario.mdb"_s, bytes);
        }
        // Overwrites the first 64 bytes, and so the first 16 too, which the "flip 100" rows leave
        // alone. The values wrap in a char: the last, 63 * 7 = 441, is stored as 441 - 256 = 185.
        if (prepare == u"damage with backup") {
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            for (int i = 0; i < 64; ++i)
                bytes[i] = char(i * 7);
            folder.write(u"schedario.mdb"_s, bytes);
        }

        Started s;
        s.entries = entries;
        // Fixed to the day of the dated copy written above, so that the start finds the copy of
        // its own day already there whatever the real date is.
        s.clock = [] { return QDateTime(QDate(2026, 6, 15), QTime(9, 30)); };
        s.start(folder.path());
        QCOMPARE(s.window->loginResult(), loginResult);
        QCOMPARE(s.window->endRequested(), ended);
        QCOMPARE(s.dialogs, dialogs);
        QCOMPARE(QFile::exists(folder.archive()), archiveLeft);
        QCOMPARE(QFile::exists(folder.file(u"schedario_backup.mdb"_s)), backupLeft);
        QVERIFY2(QFile::exists(folder.file(u"quirella.ini"_s)),
                 "the settings file is never deleted");
        QVERIFY2(QFile::exists(dated), "a dated copy is never deleted by the login");
        // The text may come through the message box or the error report, so both are searched as
        // one.
        const QString shown = s.window->mymsg().lastText() + s.window->errorReport().lastText();
        if (message.isEmpty())
            QVERIFY2(s.window->mymsg().history().isEmpty(), qPrintable(shown));
        else
            QVERIFY2(shown.contains(message), qPrintable(shown));
        // The archive is looked at only when the program goes on; in the other rows there may be
        // no open connection to ask.
        if (!ended) {
            QVERIFY(s.window->archive().cards().isOpen());
            QCOMPARE(s.window->currentPassword(), password);
            QCOMPARE(s.window->windowTitle(), u"Quirella 01.01"_s);
        }
    }

    // The record of the last successful open decides whether a refused password is proven
    // wrong: a file that no longer matches it is damaged or replaced, and is never deleted.
    void identityDecidesWhatARefusalProves_data()
    {
        // The defaults of Refusal describe a refused login with the archive kept, so a row that
        // deletes or opens has to say so with both loginResult and its other fields.
        QTest::addColumn<Refusal>("refusal");
        const QStringList right{u"Segreta"_s, u"Segreta"_s, u"Segreta"_s};
        const QStringList wrong{u"a"_s, u"b"_s, u"c"_s};
        const QString kept = u"non è stato cancellato"_s;
        // The changed salt makes the login refuse even the right password, three times over. It
        // must not count as proof of a wrong one, because the file no longer matches its record.
        QTest::newRow("salt changed, right password three times, no backup")
            << Refusal{.then = u"flip salt, no backup"_s, .entries = right, .message = kept};
        QTest::newRow("salt changed, backup on the previous password") << Refusal{
            .then = u"backup on another password, flip salt"_s, .entries = right, .message = kept};
        // Here the file still matches its record, so three refusals do prove the passwords wrong.
        // No message is expected beyond the login's own warning.
        QTest::newRow("salt intact, three wrong passwords delete")
            << Refusal{.entries = wrong, .loginResult = 2, .deleted = true};
        QTest::newRow("salt intact, right password at the third entry")
            << Refusal{.entries = {u"a"_s, u"b"_s, u"Segreta"_s}, .loginResult = 1};
        // The random bytes hide that the archive had no password, so the login asks for one. The
        // record says it was plain, and therefore no entry could have been the wrong one.
        QTest::newRow("plain archive now random bytes, plain backup") << Refusal{
            .password = QString(), .then = u"random"_s, .entries = wrong, .message = kept};
        QTest::newRow("plain archive now random bytes, no backup")
            << Refusal{.password = QString(),
                       .then = u"random, no backup"_s,
                       .entries = wrong,
                       .message = kept};
        // The new file opens with its own password, and the user is only told that it is not the
        // one opened last. The test then checks that the record has moved on to it.
        QTest::newRow("replaced by another protected archive, its password opens")
            << Refusal{.then = u"another archive"_s,
                       .entries = {u"Altra"_s},
                       .loginResult = 1,
                       .message = u"non è quello aperto l'ultima volta"_s};
        QTest::newRow("no record yet, random bytes beside a plain backup")
            << Refusal{.password = QString(),
                       .record = u"none"_s,
                       .then = u"random"_s,
                       .entries = wrong,
                       .message = kept};
        // Without a record nothing proves a refused password wrong: nothing is deleted.
        const QString unproven = u"nessun file è stato cancellato"_s;
        QTest::newRow("no record yet, salt changed, right password three times")
            << Refusal{.record = u"none"_s,
                       .then = u"flip salt, no backup"_s,
                       .entries = right,
                       .message = unproven};
        QTest::newRow("no record yet, three wrong passwords") << Refusal{
            .record = u"none"_s, .then = u"no backup"_s, .entries = wrong, .message = unproven};
        QTest::newRow("a record that cannot be read counts as none")
            << Refusal{.record = u"garbled"_s,
                       .then = u"flip salt, no backup"_s,
                       .entries = right,
                       .message = unproven};
        // The backup is plain while the archive is protected, a state the record was told about.
        // It must not be taken as a sign that the archive was replaced, so the deletion goes
        // ahead.
        QTest::newRow("plain backup left by the password change, three wrong delete") << Refusal{
            .record = u"plain backup left"_s, .entries = wrong, .loginResult = 2, .deleted = true};
    }
    // Works in three stages: make the record, change the folder as `then` says, start again and
    // compare. The changes come after the record, so that they are what the second start finds
    // different.
    void identityDecidesWhatARefusalProves()
    {
        QFETCH(Refusal, refusal);
        const auto &[password, record, then, entries, loginResult, deleted, message] = refusal;
        TestFolder folder(300, password);
        const QString backup = folder.file(u"schedario_backup.mdb"_s);
        // A real first start makes both the backup and the record. Its window is destroyed at the
        // end of this block, which lets go of the archive before the bytes are rewritten.
        if (record == u"start") {
            Started first;
            first.entries = {password};
            first.start(folder.path());
            QVERIFY(!first.window->endRequested());
            QVERIFY(QFile::exists(backup));
            const auto recorded = db::archiveIdentity::recorded(folder.archive());
            QVERIFY2(recorded, "a successful start records the archive");
            QVERIFY(recorded->sameFileAs(db::archiveIdentity::of(folder.archive())));
            QCOMPARE(recorded->encrypted, !password.isEmpty());
        } else {
            // No start has run in this branch, so there is no record yet, and the backup has to be
            // put in place by hand.
            QVERIFY(QFile::copy(folder.archive(), backup));
        }
        if (record == u"garbled")
            folder.write(u"schedario.id"_s, "archivio=protetto\nsale=0011\n");
        if (record == u"plain backup left") {
            // The change re-keyed the archive; the backup could not follow and stayed plain.
            TestFolder plain(300);
            // QFile::copy does not overwrite, so the earlier backup has to be removed before the
            // plain one can take its name.
            QFile::remove(backup);
            QVERIFY(QFile::copy(plain.archive(), backup));
            // The third argument is given only here, where the recorded backup is the plain one
            // left behind by a password change.
            QVERIFY(db::archiveIdentity::record(folder.archive(), backup, true));
        }
        if (then.contains(u"backup on another password")) {
            QFile::remove(backup);
            QVERIFY(QFile::copy(folder.archive(), backup));
            // Both files go from `password` to "Prima" and only the archive comes back. With the
            // default password the archive ends on "Segreta" and the backup on "Prima". Re-keying
            // changes the files, so the record is made anew afterwards; otherwise the salt flip
            // would not be the only difference.
            db::Database::rekeyFile(folder.archive(), password, u"Prima"_s);
            db::Database::rekeyFile(backup, password, u"Prima"_s);
            db::Database::rekeyFile(folder.archive(), u"Prima"_s, password);
            QVERIFY(db::archiveIdentity::record(folder.archive(), backup));
        }
        if (then.contains(u"no backup"))
            QVERIFY(QFile::remove(backup));
        // Read after the re-keying above, so that the damage is applied to the archive as it was
        // last recorded.
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        // One flipped bit is enough: XOR with 0x20 always changes the byte, and the rest of the
        // file stays as it was.
        if (then.contains(u"flip salt"))
            bytes[5] = char(bytes[5] ^ 0x20);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        // bounded(256) yields 0 to 255, the full range of a byte.
        if (then.startsWith(u"random")) {
            QRandomGenerator random(21);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char(random.bounded(256));
        }
        if (then == u"another archive") {
            TestFolder other(4, u"Altra"_s);
            bytes = other.read(u"schedario.mdb"_s);
        }
        folder.write(u"schedario.mdb"_s, bytes);
        // Taken before the start for comparison. Empty stands for "no backup" in the checks below.
        const QByteArray backupBytes = folder.read(u"schedario_backup.mdb"_s);

        Started s;
        s.entries = entries;
        s.start(folder.path());
        QCOMPARE(s.window->loginResult(), loginResult);
        // For a login that opens, the last entry is the one that worked: a, b, "Segreta" gives
        // index 2, so 3 dialogs, and "Altra" alone gives 1. indexOf finds the first match, so such
        // a row must not repeat its last entry earlier.
        QCOMPARE(s.dialogs, loginResult == 1 ? int(entries.indexOf(entries.last())) + 1 : 3);
        QCOMPARE(QFile::exists(folder.archive()), !deleted);
        if (!deleted) {
            // Only the presence of the backup is compared, since a start that opens may replace it
            // with a fresh copy. For the same reason the archive's bytes are compared only when
            // the login did not open it, as upkeep may rewrite them.
            QCOMPARE(folder.read(u"schedario_backup.mdb"_s).isEmpty(), backupBytes.isEmpty());
            if (loginResult != 1)
                QCOMPARE(folder.read(u"schedario.mdb"_s), bytes);
        }
        QStringList shown;
        for (const auto &box : s.window->mymsg().history())
            shown << box.text;
        // The warning before a third refusal is the login's own, told apart here.
        shown.removeAll(app::secondRefusalWarning());
        if (message.isEmpty())
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u'\n')));
        else
            QVERIFY2(shown.join(u'\n').contains(message), qPrintable(shown.join(u'\n')));
        // last() needs a list that is not empty. The rows that get here expect a message, and the
        // check above leaves the function if none was shown.
        if (!deleted && loginResult == 0 && !backupBytes.isEmpty())
            QVERIFY2(shown.last().contains(u"schedario_backup.mdb"_s), qPrintable(shown.last()));
        if (loginResult == 1) {
            // The archive that opened is the one recorded now.
            QVERIFY(db::archiveIdentity::recorded(folder.archive())
                        ->sameFileAs(db::archiveIdentity::of(folder.archive())));
        }
    }

    // Tells the two steps of the upkeep apart: the backup must equal the archive as it was before
    // the start, while the archive itself must have changed. This holds only if the copy is made
    // before the compaction.
    void upkeepMakesByteEqualBackupAndCompacts()
    {
        TestFolder folder(30, u"pw"_s);
        folder.write(u"schedario_backup.mdb"_s, "old backup");
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica < 20"_s, u"pw"_s);
        // Last compacted long ago: this start compacts.
        folder.sql(u"PRAGMA user_version = %1"_s.arg(QDate(2020, 1, 1).toJulianDay()), u"pw"_s);
        // Read after the deletion and the date change, because this is the exact state the backup
        // has to reproduce.
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        Started s;
        s.entries = {u"pw"_s};
        s.start(folder.path());
        QVERIFY(!s.window->endRequested());
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), before);
        QVERIFY2(folder.read(u"schedario.mdb"_s) != before,
                 "the archive was rewritten by the compaction");
        // Of 30 cards the 19 with numbers below 20 were deleted, which leaves 11.
        QCOMPARE(s.window->archive().cards().recordCount(), 11);
        // Destroying the window closes the archive and must take the lock file with it; the file
        // is then read again from outside.
        s.window.reset();
        QVERIFY(!QFile::exists(folder.file(u"schedario.ldb"_s)));
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"pw"_s), u"11"_s);
        // user_version holds the Julian day of the last compaction. No clock was given to this
        // start, so it must now be the system's current day instead of the one in 2020.
        QCOMPARE(folder.scalar(u"PRAGMA user_version"_s, u"pw"_s).toLongLong(),
                 QDate::currentDate().toJulianDay());
    }

    void thirdWrongDeletesNothingWhileAnotherProgramHasTheArchive_data()
    {
        QTest::addColumn<bool>("holderRunning");
        QTest::newRow("another program logged in") << true;
        QTest::newRow("lock file left by a dead program") << false;
    }
    // The login result is 2 in both rows; what differs is whether the files go. A lock held by a
    // running program prevents the deletion, while a lock file that nobody holds does not.
    void thirdWrongDeletesNothingWhileAnotherProgramHasTheArchive()
    {
        QFETCH(bool, holderRunning);
        TestFolder folder(5, u"pw"_s);
        QVERIFY(QFile::copy(folder.archive(), folder.file(u"schedario_backup.mdb"_s)));
        QVERIFY(
            db::archiveIdentity::record(folder.archive(), folder.file(u"schedario_backup.mdb"_s)));
        QProcess holder;
        // A failing QVERIFY returns at once, so the guard makes sure that the helper process is
        // stopped. It is declared after `holder` and therefore runs before the QProcess is
        // destroyed.
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        if (holderRunning) {
            holder.start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"),
                         {folder.archive(), u"shared"_s, u"pw"_s});
            // The helper writes "ready" on its output, and the start must wait for that; begun
            // sooner, it might find the archive not yet in use.
            QVERIFY(holder.waitForReadyRead(10000));
            QVERIFY(holder.readLine().startsWith("ready"));
        } else {
            folder.write(u"schedario.ldb"_s, {});
        }
        Started s;
        s.entries = {u"a"_s, u"b"_s, u"c"_s};
        s.start(folder.path());
        QCOMPARE(s.window->loginResult(), 2);
        QVERIFY(s.window->endRequested());
        if (holderRunning) {
            QVERIFY(QFile::exists(folder.file(u"schedario.ldb"_s)));
            QVERIFY(QFile::exists(folder.archive()));
            QVERIFY(QFile::exists(folder.file(u"schedario_backup.mdb"_s)));
            QVERIFY2(s.window->mymsg().lastText().contains(u"aperto in un altro programma"),
                     qPrintable(s.window->mymsg().lastText()));
            // The helper waits for input, so the line and the closed channel let it end by itself.
            // Only then is the archive opened again, to see that its 5 cards are still there.
            holder.write("\n");
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
            QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, u"pw"_s), u"5"_s);
        } else {
            QVERIFY(!QFile::exists(folder.archive()));
            QVERIFY(!QFile::exists(folder.file(u"schedario_backup.mdb"_s)));
        }
    }

    // The archive is checked before the backup is replaced: damage past the schema leaves the
    // good backup and the archive as they are, and the user is told where the good copy is.
    // A start with nothing to write to the archive checks its copy after the window: damage
    // found there makes the run read-only, and the next start checks before its window and
    // offers the salvage.
    void damagedArchiveKeepsTheBackup_data()
    {
        // The rows combine the kind of damage with the moment it is found. `afterTheWindow` is
        // true only for a zeroed last page with nothing to write; the other damage is met sooner.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("namesBackup");    // false: the login already refuses the file
        QTest::addColumn<bool>("nothingToWrite"); // the day recorded, the card order kept
        QTest::addColumn<bool>("afterTheWindow"); // the damage is found by the check after it
        QTest::newRow("zeroed middle page")
            << QString() << u"zero middle"_s << true << false << false;
        QTest::newRow("flipped middle page")
            << QString() << u"flip middle"_s << true << false << false;
        QTest::newRow("zeroed last page") << QString() << u"zero last"_s << true << false << false;
        QTest::newRow("last page cut in half")
            << QString() << u"cut last"_s << true << false << false;
        QTest::newRow("protected, flipped middle page")
            << u"pw"_s << u"flip middle"_s << true << false << false;
        QTest::newRow("protected, zeroed last page")
            << u"pw"_s << u"zero last"_s << true << false << false;
        // A protected file cut short is refused at the login, before the upkeep compares it with
        // its backup, so the message about the last good copy is not expected.
        QTest::newRow("protected, last page cut in half")
            << u"pw"_s << u"cut last"_s << false << false << false;
        // The tables of an archive not yet checked do not open: it is checked before the
        // window after all.
        QTest::newRow("zeroed middle page, nothing to write")
            << QString() << u"zero middle"_s << true << true << false;
        QTest::newRow("protected, flipped middle page, nothing to write")
            << u"pw"_s << u"flip middle"_s << true << true << false;
        // Damage past what the first screen reads.
        QTest::newRow("zeroed last page, nothing to write")
            << QString() << u"zero last"_s << true << true << true;
        QTest::newRow("protected, zeroed last page, nothing to write")
            << u"pw"_s << u"zero last"_s << true << true << true;
        // Plainly short of pages: checked before the window all the same.
        QTest::newRow("last page cut in half, nothing to write")
            << QString() << u"cut last"_s << true << true << false;
    }
    // Spoils one page, starts, and checks that neither file was touched. When the damage is found
    // only after the window, a second start follows to see that it is met earlier the next time.
    void damagedArchiveKeepsTheBackup()
    {
        QFETCH(QString, password);
        QFETCH(QString, damage);
        QFETCH(bool, namesBackup);
        QFETCH(bool, nothingToWrite);
        QFETCH(bool, afterTheWindow);
        // Enough cards that the first screen reads only some of them.
        TestFolder folder(nothingToWrite ? 3000 : 300, password);
        if (nothingToWrite) {
            // Does beforehand what a start would otherwise write: the card order is kept, and the
            // last compaction is dated 14 June, one day before the clock below, so that none is
            // due.
            archive::keepCardOrder(folder.archive(), password);
            folder.sql(u"PRAGMA user_version = %1"_s.arg(QDate(2026, 6, 14).toJulianDay()),
                       password);
        }
        // Read after those writes, so the archive and its backup begin byte for byte equal.
        const QByteArray good = folder.read(u"schedario.mdb"_s);
        folder.write(u"schedario_backup.mdb"_s, good);
        const int pageSize = folder.scalar(u"PRAGMA page_size"_s, password).toInt();
        // The offsets below need whole pages, and more than 8 of them keep the middle and the last
        // page away from the beginning of the file, where the schema starts.
        QVERIFY(pageSize > 0 && good.size() % pageSize == 0 && good.size() / pageSize > 8);
        QByteArray bytes = good;
        // The division drops the remainder before multiplying, so the result is the start of a
        // page. With 101 pages of 4096 bytes it is 50 * 4096 = 204800, and `last` is 100 * 4096 =
        // 409600.
        const qsizetype middle = (good.size() / pageSize / 2) * pageSize;
        const qsizetype last = good.size() - pageSize;
        // Zeroing replaces the page in place and keeps the file's length. Flipping touches every
        // 97th byte from offset 100, which is 42 bytes in a page of 4096. Cutting leaves half of
        // the last page, so the length is no longer a whole number of pages.
        if (damage == u"zero middle")
            bytes.replace(middle, pageSize, QByteArray(pageSize, '\0'));
        else if (damage == u"flip middle")
            for (qsizetype i = middle + 100; i < middle + pageSize; i += 97)
                bytes[i] = char(bytes[i] ^ 0x5a);
        else if (damage == u"zero last")
            bytes.replace(last, pageSize, QByteArray(pageSize, '\0'));
        else
            bytes.truncate(last + pageSize / 2);
        folder.write(u"schedario.mdb"_s, bytes);

        Started s;
        s.entries = {password};
        s.clock = [] { return QDateTime(QDate(2026, 6, 15), QTime(9, 30)); };
        s.start(folder.path());
        // The two must be opposite: the run either ends before its window or goes on because the
        // damage is found later. start() has already waited for that later check, so its message
        // is there to be read.
        QVERIFY2(s.window->endRequested() != afterTheWindow,
                 qPrintable(s.window->mymsg().lastText()));
        const QString shown = s.window->mymsg().lastText() + s.window->errorReport().lastText();
        QVERIFY2(shown.contains(u"danneggiato"_s), qPrintable(shown));
        if (namesBackup)
            QVERIFY2(shown.contains(u"schedario_backup.mdb contiene l'ultima copia integra"_s),
                     qPrintable(shown));
        QVERIFY2(folder.read(u"schedario_backup.mdb"_s) == good, "the good backup stays as it was");
        QVERIFY2(folder.read(u"schedario.mdb"_s) == bytes, "a damaged archive is not compacted");
        // The pattern has to match the whole name, so schedario.mdb is not caught; only temporary
        // copies left by the upkeep would be.
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
        if (!afterTheWindow)
            return;
        QVERIFY(s.window->archiveReadOnly());
        // This is the name a dated copy would have on the clock's day. None may be made from an
        // archive found damaged.
        QVERIFY(!QFile::exists(folder.file(u"copie/schedario_2026-06-15.mdb"_s)));
        // The window is closed first, so that the next line also proves that closing writes
        // nothing to the damaged file.
        s.window.reset();
        QVERIFY(folder.read(u"schedario.mdb"_s) == bytes);
        Started next;
        next.entries = {password};
        next.start(folder.path());
        QVERIFY(next.window->endRequested());
        // The list belongs to the second window, and the reference is valid only while that window
        // exists.
        const QList<ui::MessageBox::Shown> &offered = next.window->mymsg().history();
        QVERIFY(!offered.isEmpty());
        QVERIFY2(offered.last().text.contains(u"«Recupera»"_s), qPrintable(offered.last().text));
        QVERIFY(folder.read(u"schedario_backup.mdb"_s) == good);
        QVERIFY(folder.read(u"schedario.mdb"_s) == bytes);
    }

    // Killed starts leave their temporary copies; a start that holds the archive alone removes
    // them, and only them.
    void leftoversOfKilledStartsAreRemoved_data()
    {
        QTest::addColumn<bool>("heldElsewhere");
        QTest::newRow("archive held alone") << false;
        QTest::newRow("another program has it open") << true;
    }
    // Another program's lock decides the outcome: its temporary copies may still be in use, so
    // nothing is removed while it is held.
    void leftoversOfKilledStartsAreRemoved()
    {
        QFETCH(bool, heldElsewhere);
        TestFolder folder(20);
        // The names to be removed are "mdb" and six letters or digits, with or without "-journal"
        // at the end.
        const QStringList leftovers = {u"mdbA1b2C3"_s, u"mdbA1b2C3-journal"_s, u"mdbzzzzzz"_s,
                                       u"mdb000000-journal"_s};
        // Each name misses that form in one way: five or seven characters instead of six, an
        // ending, a letter in front, an underscore, a capital M, and text after "-journal".
        const QStringList others = {
            u"mdb12345"_s,  u"mdbABCDEFG"_s, u"mdbABC123.txt"_s,        u"xmdbABC123"_s,
            u"mdbAB_123"_s, u"Mdbabc123"_s,  u"mdbabc123-journal.bak"_s};
        for (const QString &name : leftovers + others)
            folder.write(name, QByteArray(4096, 'x'));
        // The name fits the form, but it is a folder, and only files may be removed.
        QDir(folder.path()).mkdir(u"mdbdir123"_s);
        // Declared outside the condition so that the lock lasts until the end of the test, through
        // the start and the checks.
        db::LockFile other;
        if (heldElsewhere)
            other.acquire(folder.file(u"schedario.ldb"_s), false);
        Started s;
        s.start(folder.path());
        QVERIFY(!s.window->endRequested());
        for (const QString &name : leftovers)
            QCOMPARE(QFile::exists(folder.file(name)), heldElsewhere);
        for (const QString &name : others)
            QVERIFY2(QFile::exists(folder.file(name)), qPrintable(name));
        QVERIFY(QFileInfo(folder.file(u"mdbdir123"_s)).isDir());
    }

    // On a full disk the upkeep is not begun: it says so and that nothing changed, and it leaves
    // no copy and no half backup.
    void upkeepOnAFullDiskSaysSoAndChangesNothing()
    {
        SmallDisk disk(4);
        SKIP_WITHOUT_SMALL_DISK(disk);
        TestFolder source(300);
        const QString folder = disk.path() + u'/';
        QVERIFY(QFile::copy(source.archive(), folder + u"schedario.mdb"_s));
        const QByteArray before = source.read(u"schedario.mdb"_s);
        // Filled after the archive has been copied, which would not fit any more. What is left
        // must be too little for the upkeep's copy.
        QVERIFY(disk.fill());
        try {
            app::runUpkeep(folder, {});
            QFAIL("the upkeep went on on a full disk");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::DiskFull);
            QVERIFY2(e.text().startsWith(u"   Il disco è pieno"_s), qPrintable(e.text()));
            QVERIFY(e.text().contains(u"Nessun file è stato modificato"_s));
        }
        QFile archive(folder + u"schedario.mdb"_s);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.readAll(), before);
        // Hidden files are listed too, as the one that fills the disk begins with a dot. Beside it
        // only the archive may be there: no backup and no temporary copy.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({u".riempimento"_s, u"schedario.mdb"_s}));
    }

    // The lock held here does not keep the archive from opening, but it rules out the upkeep: the
    // marker text in the backup stays, and the archive's bytes do not change.
    void lockFilePresentSkipsUpkeep()
    {
        TestFolder folder(5);
        folder.write(u"schedario_backup.mdb"_s, "earlier backup");
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        db::LockFile other;
        other.acquire(folder.file(u"schedario.ldb"_s), false); // another copy has it open
        Started s;
        s.start(folder.path());
        QVERIFY(!s.window->endRequested());
        QCOMPARE(folder.read(u"schedario_backup.mdb"_s), QByteArray("earlier backup"));
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        QCOMPARE(s.window->archive().cards().recordCount(), 5);
    }

    // `entries` is left empty, so the first dialog is cancelled. Nothing may have been made by
    // then: no backup, no lock file and no connection.
    void cancelledLoginTouchesNothing()
    {
        TestFolder folder(5, u"pw"_s);
        const QByteArray before = folder.read(u"schedario.mdb"_s);
        Started s;
        s.start(folder.path());
        QVERIFY(s.window->endRequested());
        QCOMPARE(folder.read(u"schedario.mdb"_s), before);
        QVERIFY(!QFile::exists(folder.file(u"schedario_backup.mdb"_s)));
        QVERIFY(!QFile::exists(folder.file(u"schedario.ldb"_s)));
        QVERIFY(!s.window->archive().database().connected());
    }

    void passwordDialogsKeys_data()
    {
        QTest::addColumn<bool>("login");
        QTest::newRow("login") << true;
        QTest::newRow("change") << false;
    }
    // Both dialogs go through the same keys. `box` belongs to the dialog, and moving the
    // unique_ptr does not move the dialog, so the pointer stays good until the last check.
    void passwordDialogsKeys()
    {
        QFETCH(bool, login);
        std::unique_ptr<QDialog> dialog;
        QLineEdit *box = nullptr;
        if (login) {
            auto d = std::make_unique<app::Tfrm_pass>();
            box = d->pass();
            dialog = std::move(d);
        } else {
            auto d = std::make_unique<app::Tfrm_pass2>();
            box = d->old_pass();
            dialog = std::move(d);
        }
        // Esc does nothing; Enter in the box confirms only the login; the close box cancels.
        QTimer::singleShot(0, dialog.get(), [&] {
            // Runs once exec() has started its event loop. Where Enter does not confirm, the
            // dialog has to be closed here, or exec() would never return; closing gives Rejected,
            // the result expected of the password change.
            QTest::keyClick(box, Qt::Key_Escape);
            QVERIFY(dialog->isVisible());
            QTest::keyClick(box, Qt::Key_Return);
            if (dialog->isVisible())
                dialog->close();
        });
        const int result = dialog->exec();
        QCOMPARE(result, login ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(box->echoMode(), QLineEdit::Password);
    }

    // A long upkeep shows its window after half a second, with the step's progress; a short
    // one shows none; a failure is handed on and takes the window with it.
    void upkeepWindow_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("shown");
        // The times lie well to either side of the half second, 50 and 900 ms. `shown` is about
        // the window handed back at the end, so it is false for the failing row although a window
        // was seen meanwhile.
        QTest::newRow("short") << 50 << false << false;
        QTest::newRow("long") << 900 << false << true;
        QTest::newRow("long, then fails") << 900 << true << false;
    }
    void upkeepWindow()
    {
        QFETCH(int, milliseconds);
        QFETCH(bool, fails);
        QFETCH(bool, shown);
        QWidget owner;
        // -1 means that no bar was ever seen, which is what the short job must leave.
        int seenValue = -1;
        QString seenText;
        QTimer probe;
        // Looks at the window from the event loop while the job sleeps. That it sees anything
        // shows that events are still handled during the work.
        QObject::connect(&probe, &QTimer::timeout, &owner, [&] {
            if (auto *w = owner.findChild<app::UpkeepWindow *>()) {
                if (auto *bar = w->findChild<QProgressBar *>())
                    seenValue = bar->value();
                if (auto *label = w->findChild<QLabel *>())
                    seenText = label->text();
            }
        });
        probe.start(20);
        // A QPointer becomes null when the widget is deleted, so the check after closing can tell
        // a deleted window from a hidden one.
        QPointer<app::UpkeepWindow> window;
        bool threw = false;
        try {
            window = app::runWithUpkeepWindow(
                [&](const std::function<void(double)> &progress) {
                    // Ten steps of a tenth of the time each, 90 ms for the long job. The reported
                    // progress runs from 0.05 to 0.5, so the bar has moved by the time the window
                    // is up.
                    for (int i = 1; i <= 10; ++i) {
                        QThread::msleep(milliseconds / 10);
                        progress(i / 20.0);
                    }
                    if (fails)
                        throw core::Error(core::ErrorCode::Io, u"   Il disco è pieno.   "_s);
                },
                &owner);
        } catch (const core::Error &) {
            threw = true;
        }
        QCOMPARE(threw, fails);
        QCOMPARE(bool(window), shown);
        if (milliseconds > 500) {
            QCOMPARE(seenText, u"Manutenzione dell'archivio..."_s);
            QVERIFY2(seenValue > 0, "the bar follows the step");
        } else {
            QCOMPARE(seenValue, -1);
        }
        // A window handed back stays open until the caller ends it with closeUpkeepWindow();
        // close() alone must leave it visible.
        if (window) {
            QVERIFY(window->isVisible());
            window->close(); // the user cannot close it
            QVERIFY(window->isVisible());
            app::closeUpkeepWindow(window);
            QVERIFY(!window);
        }
        QVERIFY(!owner.findChild<app::UpkeepWindow *>());
    }

    // Covers a target that exists and is replaced, a target without a name, which takes the
    // source's, and a missing source, which must return false and create nothing.
    void trasferisciCopiesAndReplaces()
    {
        TestFolder folder(-1);
        folder.write(u"a.bin"_s, QByteArray(100000, 'x') + "end");
        folder.write(u"b.bin"_s, "old");
        QVERIFY(app::trasferisci(folder.path(), u"a.bin"_s, folder.path(), u"b.bin"_s));
        QCOMPARE(folder.read(u"b.bin"_s), folder.read(u"a.bin"_s));
        QDir(folder.path()).mkdir(u"sub"_s);
        // The folder is built by plain joining, so folder.path() has to end with a slash, and the
        // target folder is given with one too.
        QVERIFY(app::trasferisci(folder.path(), u"a.bin"_s, folder.path() + u"sub/"_s, QString()));
        QCOMPARE(folder.read(u"sub/a.bin"_s), folder.read(u"a.bin"_s));
        QVERIFY(!app::trasferisci(folder.path(), u"missing"_s, folder.path(), u"c.bin"_s));
        QVERIFY(!QFile::exists(folder.file(u"c.bin"_s)));
    }
};

// Creates the application object the windows need and runs the slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
