// Dated copies made by the start's upkeep, restores from them, and the salvage of a damaged
// archive, on real archives in a temporary folder.
#include "app/copiespanel.h"
#include "app/copyviewer.h"
#include "app/frm_main.h"
#include "app/upkeep.h"
#include "archive/archive.h"
#include "archive/copies.h"
#include "archive/restore.h"
#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/messagebox.h"
#include "tests/support/testarchive.h"

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// The day every test lives on: the window's clock in startIn and the direct calls into the archive
// code both take it. The file names expected below, such as schedario_2026-06-15.mdb, are written
// out by hand from it, so changing it means changing them too.
const QDate Today(2026, 6, 15);

// The cards of a file by number, read one at a time by a connection of the test's own: what a
// lookup of each number can still read.
QMap<qint64, QString> readableCards(const QString &path, const QString &password,
                                    const QList<qint64> &numbers)
{
    // A number whose lookup fails is simply missing from the map, so comparing two maps compares
    // both which cards survive and what they say.
    QMap<qint64, QString> cards;
    sqlite3 *h = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    // SQLite hands out a handle even when opening fails, so the guard is set whatever the result;
    // closing a null handle does nothing.
    const auto close = qScopeGuard([h] { sqlite3_close_v2(h); });
    // The key has to be set before the first read, or an encrypted file cannot be read on this
    // connection.
    db::applyKey(h, password.toUtf8());
    // A single scan would stop at the first damaged page. A lookup visits just the pages leading
    // to its own row, so cards beyond the damage are still found.
    for (qint64 n : numbers) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT Cognome_Nome FROM Anagrafica WHERE ID_Anagrafica = ?", -1,
                               &st, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, n);
            // A step into a damaged page returns an error instead of a row and the card is
            // skipped. The text belongs to the statement, so it is copied into a QString before
            // the finalize below.
            if (sqlite3_step(st) == SQLITE_ROW)
                cards.insert(n, QString::fromUtf8(
                                    reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
        }
        // Also reached after a failed prepare: finalizing a null statement is a harmless no-op.
        sqlite3_finalize(st);
    }
    return cards;
}

// Fetches the numbers as one comma-separated text and splits it. The table must hold cards: an
// empty text splits into one empty part, which would read as the number 0.
QList<qint64> numbersIn(const TestFolder &folder, const QString &password)
{
    const QString text =
        folder.scalar(u"SELECT group_concat(ID_Anagrafica) FROM Anagrafica"_s, password);
    QList<qint64> numbers;
    for (const QString &n : text.split(u','))
        numbers << n.toLongLong();
    return numbers;
}

// Sorted by name so that the result compares directly with a literal list. Subfolders such as
// copie are left out.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The main window started in a folder on a fixed day; message boxes answered with `reply`.
std::unique_ptr<app::Tfrm_main> startIn(const QString &folder, const QString &password,
                                        int reply = 0)
{
    // The options name no folder; the window gets it from the current directory, which is switched
    // just while the window is built and then put back for the rest of the process.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    app::Tfrm_main::Options options;
    options.quietErrors = true;
    options.autoReply = reply;
    options.clock = [] { return QDateTime(Today, QTime(9, 30)); };
    // The password is captured by value, so the answer stays valid if the window asks again after
    // this function has returned.
    options.askPassword = [password]() -> std::optional<QString> { return password; };
    auto window = std::make_unique<app::Tfrm_main>(options);
    QDir::setCurrent(previous);
    // The start's backup is checked once the window is up: these tests look at it after.
    window->waitForCopyCheck();
    return window;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test builds its own TestFolder, so none depends on what another
// left behind.
class TestBackups : public QObject
{
    Q_OBJECT

private slots:
    void upkeepKeepsADatedCopyOfTheBackup_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << u"Segreta"_s;
    }
    // Three upkeep runs on one folder: a first one that makes the day's copy, a second on the same
    // day that compacts, and a third on a damaged archive. Each starts from the files the one
    // before left.
    void upkeepKeepsADatedCopyOfTheBackup()
    {
        QFETCH(QString, password);
        TestFolder folder(30, password);
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        // The contents are not archives, so what goes and what stays is decided by file name: the
        // copy of 1 May, 45 days old, is removed, yesterday's stays, and appunti.txt is not
        // touched because its name is not that of a copy.
        folder.write(u"copie/schedario_2026-05-01.mdb"_s, "too old");
        folder.write(u"copie/schedario_2026-06-14.mdb"_s, "yesterday");
        folder.write(u"copie/appunti.txt"_s, "not a copy");
        const app::DatedCopies dated{Today, {}};

        QCOMPARE(app::runUpkeep(folder.path(), password, {}, dated), app::UpkeepOutcome::Checked);
        const QByteArray copy = folder.read(u"copie/schedario_2026-06-15.mdb"_s);
        QCOMPARE(copy, folder.read(u"schedario_backup.mdb"_s));
        // A plain SQLite file begins with this text, while an encrypted one does not show it. The
        // copy of a protected archive must therefore be encrypted as well.
        QCOMPARE(copy.startsWith("SQLite format 3"), password.isEmpty());
        QCOMPARE(filesIn(folder.file(u"copie"_s)),
                 (QStringList{u"appunti.txt"_s, u"schedario_2026-06-14.mdb"_s,
                              u"schedario_2026-06-15.mdb"_s}));
        // Exact list, so a temporary file left behind by the upkeep would fail here.
        QCOMPARE(filesIn(folder.path()),
                 (QStringList{u"schedario.mdb"_s, u"schedario_backup.mdb"_s}));

        // The first start of the day makes the day's copy; a later one leaves it, also when it
        // compacts.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica < 10"_s, password);
        // Puts the day stored in user_version 40 days back, which turns the outcome from Checked
        // into Done. The deletion before it makes the archive differ from the morning's copy, so a
        // rewritten copy would not pass the byte comparison.
        folder.sql(u"PRAGMA user_version = %1"_s.arg(Today.addDays(-40).toJulianDay()), password);
        QCOMPARE(app::runUpkeep(folder.path(), password, {}, dated), app::UpkeepOutcome::Done);
        QCOMPARE(folder.read(u"copie/schedario_2026-06-15.mdb"_s), copy);
        QCOMPARE(filesIn(folder.file(u"copie"_s)).size(), 3);

        // A damaged archive makes no copy and removes none.
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        bytes.chop(2048);
        folder.write(u"schedario.mdb"_s, bytes);
        // Run as if on 25 July, a day that has no copy yet: a sound archive would get one.
        QCOMPARE(app::runUpkeep(folder.path(), password, {}, {Today.addDays(40), {}}),
                 app::UpkeepOutcome::Damaged);
        QCOMPARE(filesIn(folder.file(u"copie"_s)).size(), 3);
    }

    // Goes through the window and not through runUpkeep, which is handed its numbers by the
    // caller, because the settings file is what is being tested.
    void theNumberKeptIsTheSettingsFiles()
    {
        TestFolder folder(5);
        // Two daily copies and no weekly ones. The copy made by this start counts as one of the
        // two, so of the 10th, 13th, 14th and 15th the last two remain.
        folder.write(u"quirella.ini"_s, "[Copie]\nGiorni=2\nSettimane=0\n");
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        for (const char *day : {"2026-06-10", "2026-06-13", "2026-06-14"})
            folder.write(u"copie/schedario_%1.mdb"_s.arg(QLatin1StringView(day)), "copy");
        auto window = startIn(folder.path(), {});
        QVERIFY(!window->endRequested());
        QCOMPARE(filesIn(folder.file(u"copie"_s)),
                 (QStringList{u"schedario_2026-06-14.mdb"_s, u"schedario_2026-06-15.mdb"_s}));
    }

    void restoreKeepsTheCurrentArchive_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << u"Segreta"_s;
    }
    // The copy holds 20 cards and the archive 15, so the card count tells which of the two a file
    // came from.
    void restoreKeepsTheCurrentArchive()
    {
        QFETCH(QString, password);
        TestFolder folder(20, password);
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        QVERIFY(QFile::copy(folder.archive(), folder.file(u"copie/schedario_2026-06-10.mdb"_s)));
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 15"_s, password);
        // Taken after the deletion: the archive set aside by the restore must match these bytes
        // exactly.
        const QByteArray current = folder.read(u"schedario.mdb"_s);

        const auto copy = archive::findCopy(folder.path(), u"schedario_2026-06-10.mdb"_s, password);
        QVERIFY(copy);
        QCOMPARE(copy->cards, 20);
        // The returned name is that of the replaced archive inside copie, not of the copy
        // restored.
        QCOMPARE(archive::restoreCopy(folder.path(), *copy, password, Today),
                 u"schedario_2026-06-15.mdb"_s);
        QCOMPARE(folder.scalar(u"SELECT count(*) FROM Anagrafica"_s, password), u"20"_s);
        QCOMPARE(folder.read(u"copie/schedario_2026-06-15.mdb"_s), current);
        // Restoring again the same day keeps that archive too, under the next name.
        QCOMPARE(archive::restoreCopy(folder.path(), *copy, password, Today),
                 u"schedario_2026-06-15_2.mdb"_s);
        QCOMPARE(filesIn(folder.path()), (QStringList{u"schedario.id"_s, u"schedario.mdb"_s}));

        // Newest first, and within a day the numbered name before the plain one. The _2 file holds
        // 20 cards because the archive replaced by the second restore was already the restored
        // one; the plain name holds the 15 of the first.
        const QList<archive::CopyEntry> listed = archive::listCopies(folder.path(), password);
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].fileName, u"schedario_2026-06-15_2.mdb"_s);
        QCOMPARE(listed[0].cards, 20);
        QCOMPARE(listed[1].cards, 15);
        QCOMPARE(listed[2].date, QDate(2026, 6, 10));
    }

    void restoreRefusesWhatIsNotSound_data()
    {
        QTest::addColumn<QString>("copyIs");
        QTest::addColumn<int>("code");
        // Codes travel as int, a type Qt Test can already store in a column and print.
        QTest::newRow("cut") << u"cut"_s << int(core::ErrorCode::Damaged);
        QTest::newRow("under another password")
            << u"other password"_s << int(core::ErrorCode::WrongPassword);
        QTest::newRow("archive in use") << u"in use"_s << int(core::ErrorCode::InUse);
    }
    // In every row the refusal must come as a core::Error with the expected code and leave the
    // archive as it was.
    void restoreRefusesWhatIsNotSound()
    {
        QFETCH(QString, copyIs);
        QFETCH(int, code);
        const QString password = u"Segreta"_s;
        TestFolder folder(20, password);
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        if (copyIs == u"other password") {
            // This folder is gone at the end of the block, so its archive is copied out inside it.
            TestFolder other(20, u"Altra"_s);
            QVERIFY(QFile::copy(other.archive(), folder.file(u"copie/schedario_2026-06-10.mdb"_s)));
        } else {
            // The "in use" row gets these bytes uncut: its copy is sound, and the lock on the
            // archive is the sole reason to refuse.
            QByteArray bytes = folder.read(u"schedario.mdb"_s);
            if (copyIs == u"cut")
                bytes.chop(3000);
            folder.write(u"copie/schedario_2026-06-10.mdb"_s, bytes);
        }
        // Done after the copy is in place, so the two differ and an archive replaced by mistake
        // would show in the byte comparison.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 15"_s, password);
        const QByteArray current = folder.read(u"schedario.mdb"_s);
        QProcess holder;
        // A failing QVERIFY returns from the slot at once, so the guard is what ends the helper on
        // every path. Declared after the process, it runs before the process object is destroyed.
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        if (copyIs == u"in use") {
            holder.start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"),
                         {folder.archive(), u"shared"_s, password});
            // The helper's first output is the signal to go on; restoring earlier could run before
            // the lock is taken.
            QVERIFY(holder.waitForReadyRead(10000));
        }
        const auto copy = archive::findCopy(folder.path(), u"schedario_2026-06-10.mdb"_s, password);
        // The copy is found in all three rows, even cut or under another password. The refusal
        // belongs to restoreCopy.
        QVERIFY(copy);
        try {
            archive::restoreCopy(folder.path(), *copy, password, Today);
            QFAIL("restored");
        } catch (const core::Error &e) {
            QCOMPARE(int(e.code()), code);
        }
        // Nothing changed: same archive bytes, no archive set aside in copie, and no file
        // beginning with mdb left in the folder.
        QCOMPARE(folder.read(u"schedario.mdb"_s), current);
        QCOMPARE(filesIn(folder.file(u"copie"_s)), QStringList{u"schedario_2026-06-10.mdb"_s});
        QCOMPARE(QDir(folder.path()).entryList({u"mdb*"_s}, QDir::Files), QStringList());
    }

    void salvageKeepsEveryReadableRow_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("damage");
        // Two passwords by five kinds of damage make ten rows, named for example "plain, cut 2
        // KB".
        for (const QString &password : {QString(), u"Segreta"_s}) {
            const char *kind = password.isEmpty() ? "plain" : "protected";
            for (const char *damage :
                 {"cut 2 KB", "cut a third", "zeroed page", "flipped byte", "two zeroed pages"})
                QTest::addRow("%s, %s", kind, damage) << password << QString::fromLatin1(damage);
        }
    }
    // What should survive is not written down but measured: readableCards reads the damaged bytes
    // card by card, and the salvaged archive must then hold exactly those cards.
    void salvageKeepsEveryReadableRow()
    {
        QFETCH(QString, password);
        QFETCH(QString, damage);
        TestFolder folder(300, password);
        // Gaps in the numbers, as deleted cards leave them.
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica % 11 = 0"_s, password);
        // Rebuilds the file without the free pages the deletion left, so that the damage below
        // does not land on a page that holds nothing.
        Q_UNUSED(folder.scalar(u"VACUUM"_s, password));
        const QList<qint64> numbers = numbersIn(folder, password);
        const qint64 pageSize = folder.scalar(u"PRAGMA page_size"_s, password).toLongLong();
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        const qint64 pages = bytes.size() / pageSize;
        // Pages count from 0 here, so page 0 is the one with the file header. The replacement has
        // the same length and the file keeps its size.
        auto zero = [&](qint64 page) {
            bytes.replace(qsizetype(page * pageSize), qsizetype(pageSize),
                          QByteArray(qsizetype(pageSize), '\0'));
        };
        // The positions scale with the file. With 100 pages, "cut a third" keeps the first 66,
        // "zeroed page" hits 50, "two zeroed pages" hits 25 and 28 with intact pages between them,
        // and the flipped byte lies in page 33, where the XOR with a nonzero value is sure to
        // change it.
        if (damage == u"cut 2 KB")
            bytes.chop(2048);
        else if (damage == u"cut a third")
            bytes.truncate(qsizetype(pages * 2 / 3 * pageSize));
        else if (damage == u"zeroed page")
            zero(pages / 2);
        else if (damage == u"two zeroed pages") {
            zero(pages / 4);
            zero(pages / 4 + 3);
        } else
            bytes[qsizetype(pages / 3 * pageSize + 3)] ^= char(0x5A);
        folder.write(u"schedario.mdb"_s, bytes);
        // The engine refuses a file shorter than its header says; lengthened with zeros, what
        // is left of it reads.
        folder.write(u"lengthened.mdb"_s, bytes + QByteArray(bytes.size() * 2, '\0'));
        // The lengthened file is three times the damaged one, so even after losing a third it is
        // about twice the original size and passes the length check.
        const QMap<qint64, QString> readable =
            readableCards(folder.file(u"lengthened.mdb"_s), password, numbers);
        // Removed before the salvage, which should find the damaged archive alone.
        QFile::remove(folder.file(u"lengthened.mdb"_s));
        // With no readable card the comparisons below would prove nothing.
        QVERIFY(!readable.isEmpty());

        const archive::SalvageResult result = archive::salvage(folder.path(), password, Today);
        QCOMPARE(result.keptAs, u"schedario_danneggiato_2026-06-15.mdb"_s);
        QCOMPARE(folder.read(result.keptAs), bytes);
        db::Database::repair(folder.archive(), password);
        // Equal maps mean no readable card was dropped, none was invented and no name was altered.
        QCOMPARE(readableCards(folder.archive(), password, numbers), readable);
        const auto cards =
            std::find_if(result.tables.cbegin(), result.tables.cend(),
                         [](const db::SalvagedTable &t) { return t.table == u"Anagrafica"; });
        QVERIFY(cards != result.tables.cend());
        QCOMPARE(cards->rows, readable.size());
        QCOMPARE(cards->lost.isEmpty(), readable.size() == numbers.size());
        // Every lost card lies in a lost range, and no range holds a card that came back.
        for (qint64 n : numbers) {
            // Both bounds are exclusive and a missing one leaves that side open: after 40 and
            // before 43 covers 41 and 42, while after 40 alone covers everything above it. Just
            // the numbers that existed before the damage are tested, so the gaps do not matter.
            const bool inLost =
                std::any_of(cards->lost.cbegin(), cards->lost.cend(), [n](const db::LostRows &r) {
                    return (!r.after || n > *r.after) && (!r.before || n < *r.before);
                });
            QCOMPARE(inLost, !readable.contains(n));
        }
        // A new card takes a number no card ever had.
        QVERIFY(
            folder.scalar(u"SELECT seq FROM sqlite_sequence WHERE name = 'Anagrafica'"_s, password)
                .toLongLong()
            >= readable.lastKey());
        QVERIFY(archive::salvageReport(result).contains(result.keptAs));

        // A second salvage of the same day keeps its damaged file under the next name.
        bytes = folder.read(u"schedario.mdb"_s);
        QCOMPARE(archive::salvage(folder.path(), password, Today).keptAs,
                 u"schedario_danneggiato_2026-06-15_2.mdb"_s);
    }

    void startOffersTheSalvage_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("reply");
        // A plain archive cut opens and fails the upkeep's check; a protected one cut by whole
        // pages fails at the login, once the password proved right.
        QTest::newRow("found by the upkeep, Recupera") << QString() << int(ui::MessageBox::Yes);
        QTest::newRow("found by the login, Recupera") << u"pw"_s << int(ui::MessageBox::Yes);
        QTest::newRow("Chiudi") << u"pw"_s << int(ui::MessageBox::No);
    }
    void startOffersTheSalvage()
    {
        QFETCH(QString, password);
        QFETCH(int, reply);
        TestFolder folder(300, password);
        QByteArray bytes = folder.read(u"schedario.mdb"_s);
        bytes.chop(2048);
        folder.write(u"schedario.mdb"_s, bytes);
        auto window = startIn(folder.path(), password, reply);
        const QList<ui::MessageBox::Shown> &shown = window->mymsg().history();
        QVERIFY(!shown.isEmpty());
        QVERIFY(shown[0].text.contains(u"è danneggiato"_s));
        QVERIFY2(shown[0].text.contains(u"«Recupera»"_s), qPrintable(shown[0].text));
        QCOMPARE(shown[0].kind, ui::MessageBox::Kind::Question);
        // Refusing ends the program and leaves the folder as found: same bytes, no backup and no
        // file set aside.
        if (reply != ui::MessageBox::Yes) {
            QVERIFY(window->endRequested());
            QCOMPARE(folder.read(u"schedario.mdb"_s), bytes);
            QCOMPARE(filesIn(folder.path()), QStringList{u"schedario.mdb"_s});
            return;
        }
        QVERIFY2(!window->endRequested(), qPrintable(window->mymsg().lastText()));
        // The question, then the message that names where the damaged file was kept.
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[1].text.contains(u"schedario_danneggiato_2026-06-15.mdb"_s),
                 qPrintable(shown[1].text));
        QVERIFY(window->archive().cards().isOpen());
        // How many cards survive depends on where the cut falls, so only their presence is
        // checked.
        QVERIFY(window->archive().cards().recordCount() > 0);
        QCOMPARE(folder.read(u"schedario_danneggiato_2026-06-15.mdb"_s), bytes);
        // Neither compacted nor made the backup.
        QVERIFY(!QFile::exists(folder.file(u"schedario_backup.mdb"_s)));
    }

    // Takes one window through the list of copies, the viewer, a refused restore, a successful one
    // and a changed setting. The steps build on each other, so their order matters.
    void restoreFromTheConfigurationPage()
    {
        TestFolder folder(20, u"pw"_s);
        QVERIFY(QDir().mkpath(folder.file(u"copie"_s)));
        QVERIFY(QFile::copy(folder.archive(), folder.file(u"copie/schedario_2026-06-10.mdb"_s)));
        folder.sql(u"DELETE FROM Anagrafica WHERE ID_Anagrafica > 15"_s, u"pw"_s);
        // The Yes given here also answers the question each restore asks later on.
        auto window = startIn(folder.path(), u"pw"_s, ui::MessageBox::Yes);
        QVERIFY(!window->endRequested());
        window->LMDButtonPanel2Buttons4Click();
        app::CopiesPanel *panel = window->copiesPanel();
        QTreeWidget *list = panel->lista_copie();
        // This start's backup and copy of the day, then the older copy.
        QCOMPARE(list->topLevelItemCount(), 3);
        // The first two were made by this start, after the deletion, and so hold 15 cards; the
        // older one was copied before it and holds 20.
        const QStringList rows[] = {{u"Copia di sicurezza"_s, u"15"_s},
                                    {u"15/06/2026"_s, u"15"_s},
                                    {u"10/06/2026"_s, u"20"_s}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list->topLevelItem(i)->text(0), rows[i][0]);
            QCOMPARE(list->topLevelItem(i)->text(1), rows[i][1]);
        }
        // Two and not three: the backup is listed but is not a dated copy.
        QVERIFY2(panel->lbl_copie()->text().contains(u"Copie datate nella cartella copie: 2"_s),
                 qPrintable(panel->lbl_copie()->text()));

        const auto copy = archive::findCopy(folder.path(), u"schedario_2026-06-10.mdb"_s, u"pw"_s);
        QVERIFY(copy);
        {
            // Lives in its own block because the check after it needs the viewer destroyed and the
            // copy closed.
            app::CopyViewer viewer(*copy, u"pw"_s, window->errorReport(), window.get());
            QCOMPARE(viewer.grid()->model()->rowCount(), 20);
            QVERIFY(viewer.grid()->editTriggers() == QAbstractItemView::NoEditTriggers);
        }
        QVERIFY2(!QFile::exists(folder.file(u"copie/schedario_2026-06-10.ldb"_s)),
                 "the window lets go of the copy");

        // Another program with the archive open: refused, and this one goes on working.
        {
            QProcess holder;
            holder.start(QStringLiteral(QUIRELLA_BINARY_DIR "/tests/lockholder"),
                         {folder.archive(), u"shared"_s, u"pw"_s});
            QVERIFY(holder.waitForReadyRead(10000));
            window->restoreCopy(*copy);
            // The helper has to be gone before the next restore, which would otherwise be refused
            // as well.
            holder.kill();
            holder.waitForFinished();
        }
        QVERIFY2(window->mymsg().lastText().contains(u"aperto in un altro programma"_s),
                 qPrintable(window->mymsg().lastText()));
        QVERIFY(window->archive().cards().isOpen());
        // Still the 15 cards of the archive, not the 20 of the copy.
        QCOMPARE(window->archive().cards().recordCount(), 15);

        // Empties the history so that the indexes below count from the next restore's first box.
        window->mymsg().clearHistory();
        window->restoreCopy(*copy);
        const QList<ui::MessageBox::Shown> &shown = window->mymsg().history();
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[0].text.contains(u"la copia del 10/06/2026 (20 schede)"_s),
                 qPrintable(shown[0].text));
        // The start already used schedario_2026-06-15.mdb for the copy of the day, so the replaced
        // archive takes the next name.
        QVERIFY2(shown[1].text.contains(u"conservato come copie/schedario_2026-06-15_2.mdb"_s),
                 qPrintable(shown[1].text));
        QVERIFY(window->archive().cards().isOpen());
        QCOMPARE(window->archive().cards().recordCount(), 20);
        // The same list widget, now with the archive just set aside added to the three rows from
        // before.
        QCOMPARE(list->topLevelItemCount(), 4);

        // The number kept goes to the settings file.
        panel->findChild<QSpinBox *>(u"spin_giorni"_s)->setValue(3);
        QVERIFY(folder.read(u"quirella.ini"_s).contains("Giorni=3"));
    }
};

QTEST_MAIN(TestBackups)
#include "tst_backups.moc"
