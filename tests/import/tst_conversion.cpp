// The conversion of Access card files, on the real fixtures and on copies of them made faulty.
#include "archive/archive.h"
#include "import/conversion.h"
#include "import/jetheader.h"
#include "import/jetsource.h"
#include "import/readerstream.h"
#include "platform/core/error.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/sqlite.h"
#include "platform/db/table.h"
#include "tests/import/importfixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// What one run of the command-line tool left behind: its exit code and both outputs, decoded as
// UTF-8.
struct Run
{
    // Stays -1 for a run that crashed or was killed, so that it matches neither the 0 of success
    // nor the 1 of a refusal.
    int code = -1;
    QString out;
    QString err;
};

// Feeds the input to the tool's standard input, which is where it takes the password, and waits up
// to a minute for its end.
Run runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"), args);
    p.write(input);
    // Gives the tool the end of its input. Without this a tool waiting for a password line would
    // block until the time runs out; with an empty input it finds no line at all.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A folder whose schedario.mdb is a copy of a fixture, as a user's working folder.
struct JetFolder
{
    // Deletes the folder and its content when the struct goes, so a JetFolder must outlive the use
    // of its paths. It also makes the struct impossible to copy.
    QTemporaryDir dir;
    explicit JetFolder(const QString &name)
    {
        QVERIFY(QFile::copy(fixture(name), archive()));
        // A copy takes over the permissions of the fixture, which may be read-only in the source
        // tree, while the tests write over this file.
        QFile::setPermissions(archive(), QFile::ReadOwner | QFile::WriteOwner);
    }
    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QString archive() const { return file(u"schedario.mdb"_s); }
};

// A request whose source lies in the destination folder, so the conversion has to put the new
// archive in the place of the file it reads. No progress or damage callback is set: a test that
// needs one adds it to the result.
jetimport::ConversionRequest inPlace(const JetFolder &f, const QString &password = {})
{
    jetimport::ConversionRequest r;
    r.source = f.archive();
    r.folder = f.path();
    r.password = password;
    r.readerPath = reader();
    return r;
}

// Replaces the nth occurrence of a name stored as UCS-2 with another of the same length.
QByteArray renameUtf16(QByteArray bytes, const QString &from, const QString &to, int nth)
{
    // Takes the two bytes of each UTF-16 unit as they lie in memory, which matches the file's
    // little-endian text on a little-endian machine.
    const QByteArray a(reinterpret_cast<const char *>(from.utf16()), from.size() * 2);
    const QByteArray b(reinterpret_cast<const char *>(to.utf16()), to.size() * 2);
    qsizetype at = -1;
    for (int i = 0; i <= nth; ++i)
        at = bytes.indexOf(a, at + 1);
    // A name that is not found leaves the bytes as they were, and the caller has to notice. The
    // length replaced is that of the new name, so with equal lengths nothing after it moves and
    // the file's offsets stay valid.
    if (at >= 0)
        bytes.replace(at, b.size(), b);
    return bytes;
}

// Sets a byte of a column's definition in its Jet 4 table definition page (0 is the type,
// 7 the variable column number, 15 the flags, 23 the size).
QByteArray patchColumn(QByteArray bytes, const QString &column, int offset, quint8 value)
{
    const QByteArray name(reinterpret_cast<const char *>(column.utf16()), column.size() * 2);
    // Goes through all the pages without stopping at a hit: a column name that several tables have
    // is patched in each of them.
    for (qsizetype page = 0; page * 4096 < bytes.size(); ++page) {
        char *pg = bytes.data() + page * 4096;
        // A first byte of 2 marks a table definition. The search for the name is only a quick
        // filter, as it also finds longer names that contain it; the exact comparison comes below.
        if (pg[0] != 2 || !QByteArray::fromRawData(pg, 4096).contains(name))
            continue;
        quint16 columns = 0;
        quint32 realIndexes = 0;
        // Copied with memcpy because offsets 45 and 51 are not aligned for numbers of these sizes.
        std::memcpy(&columns, pg + 45, 2);
        std::memcpy(&realIndexes, pg + 51, 4);
        // The column entries follow a 63-byte head and 12 bytes for each real index, and the names
        // follow the entries. With 2 indexes and 10 columns the entries start at 63 + 24 = 87 and
        // the names at 87 + 250 = 337; the flags of the fourth column are then at 87 + 3 * 25 + 15
        // = 177.
        const int start = 63 + int(realIndexes) * 12;
        int at = start + columns * 25;
        for (int i = 0; i < columns; ++i) {
            // Names stand in the order of the entries, so the same i serves both. Each has its
            // length in bytes before it: Tipologia has 9 letters, takes 18 bytes and moves the
            // position on by 20.
            quint16 len = 0;
            std::memcpy(&len, pg + at, 2);
            if (QByteArray(pg + at + 2, len) == name)
                pg[start + i * 25 + offset] = char(value);
            at += 2 + len;
        }
    }
    return bytes;
}

// The card table's Jet 4 definition (page 4 of the fixture) rebuilt with `total` columns, the
// added ones texts that no row holds, its tail on pages appended to the file: a definition the
// Jet library reads whole, as a crafted file would give it.
QByteArray withColumns(QByteArray bytes, int total)
{
    // The entries are read right after the 63-byte head, with no index blocks stepped over as
    // patchColumn does, and the names from the same page. This presumes a table with no real
    // indexes whose definition fits in one page.
    constexpr int Page = 4096, Definition = 4, First = 63, Entry = 25;
    const char *pg = bytes.constData() + Definition * Page;
    quint16 columns = 0, variable = 0;
    std::memcpy(&columns, pg + 45, 2);
    std::memcpy(&variable, pg + 43, 2);
    // Starts at the first name and is moved past each one, so that after the loop it is the end of
    // the names and gives the length of the block to copy.
    int end = First + columns * Entry;
    for (int i = 0; i < columns; ++i) {
        quint16 len = 0;
        std::memcpy(&len, pg + end, 2);
        end += 2 + len;
    }
    QByteArray entries(pg + First, columns * Entry);
    QByteArray names(pg + First + columns * Entry, end - First - columns * Entry);
    auto put16 = [](QByteArray &b, int at, quint16 v) { std::memcpy(b.data() + at, &v, 2); };
    // Each added column gets the next number and the next variable column number. If the table had
    // 15 columns, 10 of them variable, column 15 would get variable number 10, column 16 number
    // 11, and so on.
    for (int i = columns; i < total; ++i) {
        QByteArray e(Entry, '\0');
        e[0] = char(jetstream::TextType);
        e[5] = char(i & 0xff); // the column number has one byte
        put16(e, 7, quint16(variable + i - columns));
        put16(e, 9, quint16(i));
        e[15] = 0x02;
        put16(e, 23, 20);
        entries += e;
        // The length stored before a name counts bytes, not letters: Colonna299 has 10 letters, so
        // 20 is written and the whole name takes 22 bytes.
        const QString name = u"Colonna%1"_s.arg(i);
        QByteArray n(2, '\0');
        put16(n, 0, quint16(name.size() * 2));
        names += n + QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    }
    QByteArray head(pg, First);
    // Both counts grow by the same amount because every added column is a variable one. They have
    // to agree with the entries, so that the number of columns is the only thing wrong with the
    // definition.
    put16(head, 45, quint16(total));
    put16(head, 43, quint16(variable + total - columns));
    const QByteArray stream = entries + names + QByteArray(8, '\0');
    // The first page holds the head and 4033 bytes of the definition, each further page an 8-byte
    // header of its own and up to 4088 bytes. For 300 columns the entries alone take 7500 bytes,
    // so one page is not enough.
    QByteArray pages = head + stream.left(Page - First);
    for (qsizetype at = Page - First; at < stream.size(); at += Page - 8)
        pages += QByteArray("\x02\x01VC\0\0\0\0", 8) + stream.mid(at, Page - 8);
    // Fills the last page up to its end. With 5000 bytes, 904 lie in the second page and 3192 are
    // added; the outer remainder turns a full page into no filling instead of a whole empty page.
    pages.append(QByteArray((Page - pages.size() % Page) % Page, '\0'));
    // Each page of the definition leads to the next, appended at the end of the file.
    const int count = int(pages.size() / Page);
    // Pages are numbered from 0, so the file's page count is the number of the first page
    // appended. In a file of 31 pages, page 4 leads to 31, page 31 to 32, and the last holds 0.
    // The numbers are worked out while the file still has its old size.
    for (int i = 0; i < count; ++i) {
        const quint32 next = i + 1 < count ? quint32(bytes.size() / Page + i) : 0;
        std::memcpy(pages.data() + i * Page + 4, &next, 4);
    }
    // The first part stays on page 4, where the rest of the file expects the definition, and only
    // the continuation goes to the end, so no other page moves.
    bytes.replace(Definition * Page, Page, pages.left(Page));
    bytes += pages.mid(Page);
    return bytes;
}

// A Jet 3 file given a database password: the header's masked part is RC4 under the format's
// key, so masking again after writing the password bytes gives what Access 97 writes.
QByteArray withJet3Password(QByteArray bytes, const QByteArray &windows1252)
{
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // Builds the RC4 state from the key and XORs its stream over bytes 0x18 to 0x95, 126 in all,
    // the first stream byte falling on 0x18. As it is a XOR with the same stream each time, a
    // second call undoes the first.
    auto rc4 = [&key](QByteArray &b) {
        unsigned char s[256];
        for (int i = 0; i < 256; ++i)
            s[i] = static_cast<unsigned char>(i);
        for (int i = 0, j = 0; i < 256; ++i) {
            j = (j + s[i] + key[i % 4]) & 0xff;
            std::swap(s[i], s[j]);
        }
        for (int n = 0x18, i = 0, j = 0; n < 0x96; ++n) {
            i = (i + 1) & 0xff;
            j = (j + s[i]) & 0xff;
            std::swap(s[i], s[j]);
            b[n] = char(static_cast<unsigned char>(b[n]) ^ s[(s[i] + s[j]) & 0xff]);
        }
    };
    // The first pass bares the header, the password is written at 0x42, inside the masked range,
    // and the second pass masks it all again. With the second pass alone, the password would be
    // masked and the rest of the header left bare.
    rc4(bytes);
    bytes.replace(0x42, windows1252.size(), windows1252);
    rc4(bytes);
    return bytes;
}

} // namespace

// Each test builds its faults in memory or in a temporary folder and never writes to a fixture, so
// the tests do not depend on their order. Some run the built tool as a separate process, for its
// exit code, messages and behaviour when killed; the others call the jetimport functions directly
// and look at the exception or the result. A refusal is checked by comparing the folder's
// snapshots from before and after.
class TestConversion : public QObject
{
    Q_OBJECT

private slots:
    // The name has no extension, since the test adds .mdb for the source and .json for the listing
    // that goes with it.
    void cardFilesComeOverWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cards");
        QTest::newRow("Jet 4, no password") << u"schedario_jet4"_s << QString() << 120;
        QTest::newRow("Jet 4 with password")
            << u"schedario_jet4_password"_s << u"Quirella!"_s << 40;
    }
    // Converts through the tool into another folder, compares the content with the listing, then
    // opens the result as the program would and adds a card.
    void cardFilesComeOverWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, cards);
        QTemporaryDir dir;
        // Neither of the two levels exists yet, so the tool has to make both.
        const QString target = dir.filePath(u"nuova/cartella"_s);
        // The password goes in as a line of standard input; a file without one gets an empty line.
        const Run run =
            runTool({u"importa"_s, fixture(name + u".mdb"_s), target}, password.toUtf8() + '\n');
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(u"Anagrafica: %1\n"_s.arg(cards)), qPrintable(run.out));
        QVERIFY(run.out.contains(u"Quirella: 5\n"_s));
        const QString archivePath = target + u"/schedario.mdb"_s;
        compareWithJson(archivePath, password, fixture(name + u".json"_s));
        // The only file allowed: a temporary file or a journal left behind would show here. No
        // Access file is kept either, as the source was in another folder.
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{u"schedario.mdb"_s});
        // A plain SQLite file begins with this text and an encrypted one does not, so the text
        // must be there exactly when no password was given.
        QCOMPARE(readAll(archivePath).startsWith("SQLite format 3"), password.isEmpty());
        if (!password.isEmpty()) {
            const auto format = db::formatOpenedBy(archivePath, password.toUtf8());
            QVERIFY(format);
            QCOMPARE(format->pageSize, db::ArchivePageSize);
        }

        // The program opens it with the same password, and numbers a new card after the highest.
        archive::Archive a;
        a.database().setDatabase(archivePath);
        // A wrong password is tried first and must be refused. The right one is then set on the
        // same object, so a failed attempt must not keep it from connecting afterwards. Without a
        // password there is nothing to refuse and the attempt is skipped.
        a.database().setDatabasePassword(password + u"x"_s);
        if (!password.isEmpty())
            QVERIFY_THROWS_EXCEPTION(core::Error, a.database().connectArchive());
        a.database().setDatabasePassword(password);
        a.database().connectArchive();
        a.openTables();
        db::Table &t = a.cards();
        QCOMPARE(t.recordCount(), cards);
        qint64 highest = 0;
        // Searched for over all the cards, because the highest number need not equal their count.
        for (int i = 0; i < t.recordCount(); ++i)
            highest = std::max(highest, t.textAt(i, archive::card::ID_Anagrafica).toLongLong());
        t.insert();
        t.setValue(archive::card::Cognome_Nome, u"Nuovo cliente"_s);
        t.post();
        // The number is not set by the test: the archive gives it to the new card, and it must not
        // fall on one that came from Access.
        QCOMPARE(t.value(archive::card::ID_Anagrafica).toLongLong(), highest + 1);
    }

    // A name that begins with jet3: is no file: what follows is the password to be written into a
    // copy of the Jet 3 fixture.
    void passwordOfTheHeader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("matches");
        // The formats travel as int, which Qt Test can store and print without a registration of
        // the enum.
        const int jet3 = int(jetimport::JetFormat::Jet3), jet4 = int(jetimport::JetFormat::Jet4);
        QTest::newRow("Jet 4 right")
            << u"V2000_with-password.mdb"_s << jet4 << true << u"password"_s << true;
        // The password has to match exactly: another case, a missing last letter, an extra one or
        // an empty entry are all refused.
        QTest::newRow("Jet 4 other case")
            << u"V2000_with-password.mdb"_s << jet4 << true << u"Password"_s << false;
        QTest::newRow("Jet 4 prefix")
            << u"V2000_with-password.mdb"_s << jet4 << true << u"passwor"_s << false;
        QTest::newRow("Jet 4 longer")
            << u"V2000_with-password.mdb"_s << jet4 << true << u"password1"_s << false;
        QTest::newRow("Jet 4 empty")
            << u"V2000_with-password.mdb"_s << jet4 << true << QString() << false;
        QTest::newRow("Access 2003 right")
            << u"V2003_with-password.mdb"_s << jet4 << true << u"password"_s << true;
        QTest::newRow("card file right")
            << u"schedario_jet4_password.mdb"_s << jet4 << true << u"Quirella!"_s << true;
        QTest::newRow("card file other case")
            << u"schedario_jet4_password.mdb"_s << jet4 << true << u"quirella!"_s << false;
        // A file without a password accepts whatever is entered.
        QTest::newRow("Jet 4 without")
            << u"V2000_no-password.mdb"_s << jet4 << false << u"x"_s << true;
        QTest::newRow("Jet 3 without")
            << u"V1997_no-password.mdb"_s << jet3 << false << QString() << true;
        // "Però€" in Windows-1252.
        QTest::newRow("Jet 3 right") << u"jet3:Per\xf2\x80"_s << jet3 << true << u"Però€"_s << true;
        QTest::newRow("Jet 3 other case")
            << u"jet3:Per\xf2\x80"_s << jet3 << true << u"PERÒ€"_s << false;
        QTest::newRow("Jet 3 prefix")
            << u"jet3:Per\xf2\x80"_s << jet3 << true << u"Però"_s << false;
        // A file of another kind is reported as NotJet rather than by an exception, and no entry
        // matches it, not even the empty one that suits a Jet file without a password.
        QTest::newRow("not a Jet file")
            << u"README.md"_s << int(jetimport::JetFormat::NotJet) << false << QString() << false;
    }
    void passwordOfTheHeader()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(bool, hasPassword);
        QFETCH(QString, entry);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        QString path = fixture(name);
        if (name.startsWith(u"jet3:")) {
            path = dir.filePath(u"schedario.mdb"_s);
            // Each character of the row stands for one Windows-1252 byte, and toLatin1 turns it
            // back into that byte. The euro sign is written as \x80 for this reason: as a real
            // euro sign it has no Latin-1 code and would be lost.
            writeAll(path, withJet3Password(readAll(fixture(u"V1997_no-password.mdb"_s)),
                                            name.mid(5).toLatin1()));
        }
        const jetimport::JetHeader header = jetimport::readJetHeader(path);
        QCOMPARE(int(header.format), format);
        QCOMPARE(header.hasPassword, hasPassword);
        QCOMPARE(jetimport::jetPasswordMatches(path, entry), matches);
    }

    // The source is either a fixture's name or three parts joined by colons: how to alter it, the
    // fixture to copy and the name of the copy.
    void toolRefusesAndWritesNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("archiveThere");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password")
            << u"schedario_jet4_password.mdb"_s << QByteArray("quirella!\n") << false
            << u"Password errata"_s;
        // The input ends with no line at all, and the message is the same as for a wrong password.
        QTest::newRow("no password given")
            << u"schedario_jet4_password.mdb"_s << QByteArray() << false << u"Password errata"_s;
        QTest::newRow("folder holds an archive")
            << u"schedario_jet4.mdb"_s << QByteArray() << true << u"già un archivio"_s;
        QTest::newRow("not an Access file") << u"schedario_jet4.json"_s << QByteArray() << false
                                            << u"non è un archivio di Microsoft Access"_s;
        QTest::newRow("missing file")
            << u"nessuno.mdb"_s << QByteArray() << false << u"nessuno.mdb non esiste"_s;
        // Copies whose header says a later Access made them.
        const QString later = u"versione più recente di Microsoft Access (2007 o successiva)"_s;
        QTest::newRow("Access 2007 file")
            << u"ace:schedario_jet4.mdb:nuovo.accdb"_s << QByteArray() << false << later;
        QTest::newRow("later engine in a Jet header")
            << u"version3:schedario_jet4.mdb:nuovo.mdb"_s << QByteArray() << false << later;
        // The copy is not altered, as the word copy selects no change. The same content is refused
        // above as not being an Access file; here the extension accdb alone leads to the other
        // message.
        QTest::newRow("accdb that is no database")
            << u"copy:schedario_jet4.json:nuovo.accdb"_s << QByteArray() << false << later;
        // Refused after its folder was made: the folder goes again.
        QTest::newRow("damaged file")
            << u"cut:schedario_jet4.mdb:rotto.mdb"_s << QByteArray() << false << u"danneggiato"_s;
    }
    // Runs the tool on a source it must refuse and checks three things: exit code 1, the reason on
    // the error output, and a destination left as it was.
    void toolRefusesAndWritesNothing()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, input);
        QFETCH(bool, archiveThere);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // Two levels again, so that a folder made on the way and not removed would show at the
        // upper one.
        const QString target = dir.filePath(u"dest/cartella"_s);
        if (archiveThere) {
            QDir().mkpath(target);
            archive::createArchive(target + u"/schedario.mdb"_s, QString());
        }
        QString file = fixture(source);
        if (const QStringList made = source.split(u':'); made.size() == 3) {
            // The first two changes write over bytes in place: the text has 15 characters and
            // replaces 15, so the rest of the header stays where it was. The cut at 63488 is 15.5
            // pages of 4096 bytes, in the middle of a page.
            QByteArray bytes = readAll(fixture(made[1]));
            if (made[0] == u"ace")
                bytes.replace(4, 15, "Standard ACE DB");
            else if (made[0] == u"version3")
                bytes[0x14] = 3;
            else if (made[0] == u"cut")
                bytes.truncate(63488);
            file = dir.filePath(made[2]);
            writeAll(file, bytes);
        }
        // Where the test made no folder this is an empty map, so the same comparison serves both
        // cases.
        const auto before = snapshot(target);
        const Run run = runTool({u"importa"_s, file, target}, input);
        // Exactly 1: a tool that crashed gives -1 here and does not pass for a refusal.
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The upper folder may exist only where the test itself made it.
        QCOMPARE(QFileInfo::exists(dir.filePath(u"dest"_s)), archiveThere);
        QCOMPARE(snapshot(target), before);
    }

    // The fault is a word with its arguments: rename NAME, retype NAME, columns COUNT, column NAME
    // OFFSET VALUE, page FROM TO, cut LENGTH, or flip with one or more PAGE:OFFSET:BYTE. An empty
    // fault uses the fixture as it is.
    void faultyCopiesChangeNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Schema is expected where the file can be read but has not the tables and fields of a
        // card file, Damaged where its content contradicts itself or ends too early.
        const int schema = int(core::ErrorCode::Schema), damaged = int(core::ErrorCode::Damaged);
        const QString card = u"schedario_jet4.mdb"_s;
        QTest::newRow("table Zona missing")
            << card << u"rename Zona"_s << schema << u"manca la tabella Zona"_s;
        QTest::newRow("field Note_Prossimo missing")
            << card << u"rename Note_Prossimo"_s << schema << u"manca il campo Note_Prossimo"_s;
        // The column's type becomes a floating-point number, while its name and the rows stay.
        QTest::newRow("date field of another kind") << card << u"retype Primo_contatto"_s << schema
                                                    << u"Primo_contatto della tabella Anagrafica"_s;
        QTest::newRow("a Jet 3 file of another shape")
            << u"V1997_test.mdb"_s << QString() << schema << u"manca la tabella Anagrafica"_s;
        // Cut in the catalog, in the card pages, in the category pages.
        for (const int length : {2048, 20000, 40000, 63488, 110000, 122880})
            QTest::addRow("cut at %d", length)
                << card << u"cut %1"_s.arg(length) << damaged << u"danneggiato"_s;
        QTest::newRow("Jet 3 cut in half")
            << u"V1997_test.mdb"_s << u"cut 59392"_s << damaged << u"danneggiato"_s;
        // Damage the reader finds in the file itself. In the fixture, page 4 defines
        // Anagrafica, 10 to 26 hold its rows, 27 to 30 those of the category tables.
        QTest::newRow("167 bytes short")
            << card << u"cut 126809"_s << damaged << u"non è un numero intero di pagine"_s;
        // 122880 is exactly 30 pages, 0 to 29, so the size gives nothing away. The loss shows only
        // when table Quirella refers to page 30. The row above leaves 126809 of 126976 bytes,
        // which is no whole number of pages.
        QTest::newRow("last page missing")
            << card << u"cut 122880"_s << damaged
            << u"la tabella Quirella rimanda alla pagina 30, che è oltre la fine del file"_s;
        // The page put there is sound in itself but belongs to another table, so it has to be
        // refused by its owner and not by its form.
        QTest::newRow("card page overwritten by a category page")
            << card << u"page 27 12"_s << damaged
            << u"la pagina 12 della tabella Anagrafica non contiene i suoi dati"_s;
        // Column count of the card table: 300 (0x012c) where Jet allows 255.
        QTest::newRow("more columns than a table can have")
            << card << u"flip 4:45:2c 4:46:01"_s << damaged << u"indica 300 colonne"_s;
        // Unlike the row above, which changes only the count, here the entries and names for all
        // 300 columns are present. The count must be refused even though the definition is
        // consistent.
        QTest::newRow("300 columns defined whole")
            << card << u"columns 300"_s << damaged << u"indica 300 colonne"_s;
        // From here on one byte of a column's entry changes. The offsets are those listed at
        // patchColumn; 21, also used below, is the place of a fixed column inside the row.
        QTest::newRow("text column marked fixed")
            << card << u"column Tipologia 15 1"_s << damaged
            << u"colonna 9 della tabella Anagrafica non corrisponde"_s;
        QTest::newRow("text column of no size")
            << card << u"column Tipologia 23 0"_s << damaged << u"tabella Anagrafica"_s;
        // Gives the column variable number 0, which another column already has, so both would read
        // the same piece of the row.
        QTest::newRow("two texts in one place")
            << card << u"column Tipologia 7 0"_s << damaged << u"tabella Anagrafica"_s;
        QTest::newRow("date placed over the card number")
            << card << u"column Primo_contatto 21 0"_s << damaged << u"colonna 14 della"_s;
        QTest::newRow("date placed past the fixed part of the row")
            << card << u"column Primo_contatto 21 132"_s << damaged << u"colonna 14 della"_s;
        QTest::newRow("integer of a text's size")
            << card << u"column ID_Anagrafica 23 50"_s << damaged << u"colonna 1 della"_s;
        // Flipped bytes in the row tables of card data pages.
        QTest::newRow("row offset flagged")
            << card << u"flip 12:14:ff"_s << damaged << u"lette 118 righe su 120"_s;
        // Row tables are checked through the total as well: a page that gives fewer rows than it
        // should must end in an error, not in an archive with fewer cards.
        QTest::newRow("row count zeroed")
            << card << u"flip 10:12:00"_s << damaged << u"danneggiato"_s;
        QTest::newRow("two offsets zeroed")
            << card << u"flip 20:14:00 20:15:00"_s << damaged << u"danneggiato"_s;
    }
    // Applies one fault to a copy of the fixture and converts it in place. The conversion must
    // throw the expected code and message and leave the folder's files byte for byte as they were.
    void faultyCopiesChangeNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        JetFolder folder(source);
        QByteArray bytes = readAll(folder.archive());
        // An empty fault splits into one empty word, which matches no branch. The rename swaps the
        // last letter for an x, as Zona to Zonx, and so keeps the length that renameUtf16 needs.
        const QStringList words = fault.split(u' ');
        if (words[0] == u"rename")
            bytes = renameUtf16(bytes, words[1], words[1].chopped(1) + u'x', 0);
        else if (words[0] == u"retype")
            bytes = patchColumn(bytes, words[1], 0, jetstream::Float64);
        else if (words[0] == u"columns")
            bytes = withColumns(bytes, words[1].toInt());
        else if (words[0] == u"column")
            bytes = patchColumn(bytes, words[1], words[2].toInt(), quint8(words[3].toInt()));
        else if (words[0] == u"page") // page FROM TO: a copy of page FROM over page TO
            bytes.replace(words[2].toInt() * 4096, 4096, bytes.mid(words[1].toInt() * 4096, 4096));
        else if (words[0] == u"cut")
            bytes.truncate(words[1].toInt());
        else if (words[0] == u"flip")
            for (const QString &flip : words.mid(1)) {
                // Page and offset are decimal, the value hexadecimal: 12:14:ff sets byte 12 * 4096
                // + 14 = 49166 to 0xff.
                const QStringList p = flip.split(u':');
                bytes[p[0].toInt() * 4096 + p[1].toInt()] = char(p[2].toInt(nullptr, 16));
            }
        // Guards the test itself: a name not found or a byte that already had the value would
        // leave the fixture sound, and the row would then test nothing.
        QVERIFY(bytes != readAll(fixture(source)) || fault.isEmpty());
        writeAll(folder.archive(), bytes);
        const auto before = snapshot(folder.path());
        try {
            jetimport::convert(inPlace(folder));
            QFAIL("converted a faulty file");
        } catch (const core::Error &e) {
            QCOMPARE(int(e.code()), code);
            QVERIFY2(e.text().contains(message), qPrintable(e.text()));
            // The text of these errors has three spaces at each end, and a new message has to keep
            // them.
            QVERIFY2(e.text().startsWith(u"   ") && e.text().endsWith(u"   "),
                     qPrintable(e.text()));
        }
        QCOMPARE(snapshot(folder.path()), before);
    }

    // Cards that came damaged inside a file read whole otherwise: refused unless the user,
    // asked with the cards named, wants the rest; the Access file stays as it was.
    void damagedCardsOnlyAfterAQuestion_data()
    {
        // The two counts are what the result reports once the damage is accepted: cards given a
        // new number, and cards whose note came over empty.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("named"); // in the question
        QTest::addColumn<int>("renumbered");
        QTest::addColumn<int>("emptyNotes");
        // Page 12's 7 cards overwritten by a copy of page 13's: as many rows, 7 numbers twice.
        QTest::newRow("card page copied over another")
            << u"page 13 12"_s << u"7 schede hanno lo stesso numero interno di altre"_s << 7 << 0;
        // Page 9 holds the one long note stored on a page of its own.
        QTest::newRow("long-text page zeroed")
            << u"zero 9"_s << u"le note di 1 scheda non si possono leggere («Martini Giulia»)"_s
            << 0 << 1;
        QTest::newRow("long-text page overwritten by a card page")
            << u"page 10 9"_s << u"«Martini Giulia»"_s << 0 << 1;
    }
    // Converts the same damaged copy three times: with no callback, with one that says no, and
    // with one that says yes. The first two must leave the folder untouched, which is also what
    // lets the third start from the same files.
    void damagedCardsOnlyAfterAQuestion()
    {
        QFETCH(QString, fault);
        QFETCH(QString, named);
        QFETCH(int, renumbered);
        QFETCH(int, emptyNotes);
        JetFolder folder(u"schedario_jet4.mdb"_s);
        QByteArray bytes = readAll(folder.archive());
        const QStringList w = fault.split(u' ');
        if (w[0] == u"page")
            bytes.replace(w[2].toInt() * 4096, 4096, bytes.mid(w[1].toInt() * 4096, 4096));
        else
            bytes.replace(w[1].toInt() * 4096, 4096, QByteArray(4096, '\0'));
        writeAll(folder.archive(), bytes);
        const auto before = snapshot(folder.path());

        // Refused: with no one to ask, and when the answer is no.
        for (const bool ask : {false, true}) {
            // A request without the callback has no one to ask and has to count as a no.
            jetimport::ConversionRequest r = inPlace(folder);
            QStringList asked;
            if (ask)
                r.acceptDamage = [&asked](const QString &q) {
                    asked << q;
                    return false;
                };
            try {
                jetimport::convert(r);
                QFAIL("converted damaged cards without asking");
            } catch (const core::Error &e) {
                QCOMPARE(e.code(), core::ErrorCode::Damaged);
                QVERIFY2(e.text().contains(named), qPrintable(e.text()));
                QVERIFY2(e.text().contains(u"nessun file è stato modificato"_s),
                         qPrintable(e.text()));
            }
            // One question for the whole file, not one for each damaged card.
            QCOMPARE(asked.size(), ask ? 1 : 0);
            QCOMPARE(snapshot(folder.path()), before);
        }
        // Accepted: the rest comes over, and the summary says what did not.
        jetimport::ConversionRequest r = inPlace(folder);
        QString question;
        r.acceptDamage = [&question](const QString &q) {
            question = q;
            return true;
        };
        const jetimport::ConversionResult result = jetimport::convert(r);
        QVERIFY2(question.contains(named), qPrintable(question));
        // All 120 rows come over even where a page was copied: the 7 repeated cards stay as cards
        // of their own, under new numbers.
        QCOMPARE(result.cards, 120);
        QCOMPARE(result.renumbered, renumbered);
        QCOMPARE(result.unreadableNotes, emptyNotes);
        // The Access file is kept with its damage, byte for byte, under the name that the result
        // reports.
        QCOMPARE(readAll(folder.file(result.keptAs)), bytes);
    }

    // Fills the folder with files whose names the conversion would want and checks that each of
    // the user's files survives, under its own name or a new one.
    void swapKeepsEveryFile()
    {
        JetFolder folder(u"schedario_jet4_password.mdb"_s);
        const QByteArray jet = readAll(folder.archive());
        // Takes the first name that the kept Access file would get, so the next one, ending in _2,
        // has to be used.
        writeAll(folder.file(u"schedario_access.mdb"_s), "un altro file dell'utente");
        // The old program's backup, which the start-up would replace.
        const QByteArray backup = readAll(fixture(u"schedario_jet4.mdb"_s));
        // This backup is a Jet file too, so it has to be moved out of the way under a name of its
        // own.
        writeAll(folder.file(u"schedario_backup.mdb"_s), backup);
        // Left by an interrupted conversion.
        writeAll(folder.file(jetimport::temporaryName()), "resto");
        // The journal of the unfinished file goes with it: SQLite could apply an old journal to a
        // new database of the same name.
        writeAll(folder.file(jetimport::temporaryName() + u"-journal"_s), "resto");
        // Asked before the conversion, this must give the name that the conversion then really
        // uses.
        QCOMPARE(jetimport::keptNameFor(folder.path(), folder.archive()),
                 u"schedario_access_2.mdb"_s);

        const jetimport::ConversionResult result =
            jetimport::convert(inPlace(folder, u"Quirella!"_s));
        QCOMPARE(result.keptAs, u"schedario_access_2.mdb"_s);
        QCOMPARE(result.backupKeptAs, u"schedario_backup_access.mdb"_s);
        QCOMPARE(readAll(folder.file(u"schedario_backup_access.mdb"_s)), backup);
        QCOMPARE(result.cards, 40);
        QCOMPARE(result.categoryRows, 23);
        QVERIFY(result.leftOut.isEmpty());
        QCOMPARE(readAll(folder.file(u"schedario_access.mdb"_s)),
                 QByteArray("un altro file dell'utente"));
        QCOMPARE(readAll(folder.file(u"schedario_access_2.mdb"_s)), jet);
        // The full list, in the name order that entryList gives by default. It shows that both
        // leftovers are gone and that the backup was renamed, not copied.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 (QStringList{u"schedario.mdb"_s, u"schedario_access.mdb"_s,
                              u"schedario_access_2.mdb"_s, u"schedario_backup_access.mdb"_s}));
        compareWithJson(folder.archive(), u"Quirella!"_s,
                        fixture(u"schedario_jet4_password.json"_s));
        // Converting again is refused: the folder's archive is no Jet file any more.
        QVERIFY_THROWS_EXCEPTION(core::Error, jetimport::convert(inPlace(folder, u"Quirella!"_s)));
    }

    void stopChangesNothing()
    {
        JetFolder folder(u"schedario_jet4.mdb"_s);
        const auto before = snapshot(folder.path());
        jetimport::ConversionRequest r = inPlace(folder);
        // Returning false asks for a stop. The fixture has 120 cards, so this happens once
        // progress is reported against that total, with the work already under way.
        r.progress = [](qint64, qint64 total) { return total != 120; };
        QVERIFY_THROWS_EXCEPTION(jetimport::Stopped, jetimport::convert(r));
        QCOMPARE(snapshot(folder.path()), before);
    }

    // The real reader run by a script that makes its end go wrong in one way.
    void readerTroubleIsDamage_data()
    {
        // Each script passes its arguments on to the real reader through READER, which the test
        // sets in the line above the script.
        QTest::addColumn<QString>("script");
        // The shell kills itself after the reader has finished, so all the rows have arrived and
        // only the way the process ended tells of trouble.
        QTest::newRow("crash after the whole output") << u"\"$READER\" \"$@\"; kill -SEGV $$"_s;
        // The exit code of a pipe is that of its last command, here head, which succeeds. Only the
        // missing end of the stream can give the cut away.
        QTest::newRow("output cut short") << u"\"$READER\" \"$@\" | head -c 30000"_s;
        // The output is whole and the exit code is that of echo, 0, so the text on the error
        // output is the only sign.
        QTest::newRow("a word on the error output") << u"\"$READER\" \"$@\"; echo avviso >&2"_s;
        QTest::newRow("exit code") << u"\"$READER\" \"$@\"; exit 3"_s;
    }
    // Puts the script in the reader's place and expects the conversion to give up with Damaged.
    // Complete rows are not enough: the reader must also end well.
    void readerTroubleIsDamage()
    {
        QFETCH(QString, script);
        JetFolder folder(u"schedario_jet4.mdb"_s);
        QTemporaryDir bin;
        const QString wrapper = bin.filePath(u"lettore"_s);
        // Both arguments are put in by one call of arg, so a percent sign in the reader's path is
        // not taken for a place to fill.
        writeAll(wrapper, (u"#!/bin/sh\nREADER='%1'\n%2\n"_s.arg(reader(), script)).toUtf8());
        // A script needs to be readable as well as executable, since the shell opens it by its
        // name.
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::ExeOwner);
        const auto before = snapshot(folder.path());
        jetimport::ConversionRequest r = inPlace(folder);
        r.readerPath = wrapper;
        try {
            jetimport::convert(r);
            QFAIL("converted what its reader did not give whole");
        } catch (const core::Error &e) {
            QCOMPARE(e.code(), core::ErrorCode::Damaged);
        }
        QCOMPARE(snapshot(folder.path()), before);
    }

    // The tool killed at moments spread over a conversion: schedario.mdb is always the
    // untouched Jet file or the complete new archive, and the next try completes.
    void killedAtAnyMomentLosesNothing()
    {
        const QString card = u"schedario_jet4.mdb"_s;
        const QByteArray jet = readAll(fixture(card));
        // Length of one undisturbed run on this machine, in milliseconds, from which the moments
        // of the kills are derived.
        qint64 duration = 0;
        {
            JetFolder folder(card);
            QElapsedTimer timer;
            // Started after the folder is ready, so that copying the fixture does not count.
            timer.start();
            QCOMPARE(runTool({u"importa"_s, folder.archive(), folder.path()}).code, 0);
            duration = timer.elapsed();
        }
        int sawJet = 0, sawNew = 0;
        // Up to well past the measured time, so that a loaded machine still sees both sides.
        for (int step = 0; step <= 20; ++step) {
            JetFolder folder(card);
            QProcess p;
            p.start(QStringLiteral(QUIRELLA_BINARY_DIR "/quirella-archivio"),
                    {u"importa"_s, folder.archive(), folder.path()});
            QVERIFY(p.waitForStarted());
            // Moves on by an eighth of the measured time: for 400 ms the kills come at 0, 50, 100
            // and so on up to 1000 ms, two and a half times the length of a run. SIGKILL cannot be
            // caught, so the tool gets no chance to tidy up.
            QTest::qSleep(int(duration * step / 8));
            ::kill(pid_t(p.processId()), SIGKILL);
            // The files may be read only once the process is gone, or they could still change.
            p.waitForFinished();
            const QByteArray now = readAll(folder.archive());
            if (now == jet) {
                ++sawJet;
                QVERIFY(!QFileInfo::exists(folder.file(u"schedario_access_2.mdb"_s)));
            } else {
                ++sawNew;
                // A new archive in place means that the Jet file must already be safe under its
                // kept name, so the keeping has to come before the swap.
                QCOMPARE(readAll(folder.file(u"schedario_access.mdb"_s)), jet);
                compareWithJson(folder.archive(), QString(), fixture(u"schedario_jet4.json"_s));
                // There is nothing to try again here: converting a folder whose archive is already
                // new is refused.
                continue;
            }
            // The killed run may have left unfinished files behind. The next one has to get past
            // them and end with exactly two files, without keeping the Access file a second time
            // under another name.
            const Run again = runTool({u"importa"_s, folder.archive(), folder.path()});
            QVERIFY2(again.code == 0, qPrintable(again.err));
            compareWithJson(folder.archive(), QString(), fixture(u"schedario_jet4.json"_s));
            QCOMPARE(readAll(folder.file(u"schedario_access.mdb"_s)), jet);
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                     (QStringList{u"schedario.mdb"_s, u"schedario_access.mdb"_s}));
        }
        qInfo("killed before the swap %d times, after it %d times", sawJet, sawNew);
        // If all the kills fell on one side of the swap, the loop would have shown nothing about
        // the other.
        QVERIFY(sawJet > 0 && sawNew > 0);
    }

    // The rows of the two test tables of a fixture, one text each, sorted.
    static QStringList testTableRows(const QString &path)
    {
        // Has a parameter and a result, so Qt Test does not run it as a test although it stands
        // among the slots.
        jetimport::JetSource source(reader(), path);
        source.start({u"Table1"_s, u"table2"_s}, {});
        QStringList rows;
        for (;;) {
            const auto event = source.next();
            // Rows come as one kind of event among others. Done ends the loop, and whatever is not
            // a row is passed over.
            if (event == jetimport::JetSource::Event::Done)
                break;
            if (event != jetimport::JetSource::Event::Row)
                continue;
            // Every value is written with its tag and all three of its forms, whichever one the
            // tag uses, as in 1:abcdefg: followed by the two numbers. The 17 digits are enough to
            // tell any two doubles apart.
            QStringList values;
            for (const jetimport::JetValue &v : source.values())
                values << QString::number(v.tag) + u':' + v.text + u':' + QString::number(v.integer)
                              + u':' + QString::number(v.real, 'g', 17);
            rows << source.tables()[source.table()].name + u' ' + values.join(u'|');
        }
        // Events handled meanwhile (a progress dialog does so) let the reader's end be
        // noticed before finish() asks for it.
        QTest::qWait(200);
        source.finish();
        rows.sort();
        return rows;
    }

    // Jet 3 and Jet 4 copies of the same tables read the same values.
    void jet3AndJet4ReadAlike()
    {
        const QStringList jet3 = testTableRows(fixture(u"V1997_test.mdb"_s));
        const QStringList jet4 = testTableRows(fixture(u"V2000_test.mdb"_s));
        // Two empty lists would compare equal, so the reading must first be shown to give rows.
        QVERIFY(!jet3.isEmpty());
        // A known text from the table, so that both formats giving the same wrong text does not
        // pass.
        QVERIFY2(jet3.join(u'\n').contains(u"1:abcdefg:"_s), qPrintable(jet3.join(u'\n')));
        QCOMPARE(jet3, jet4);
    }

    // The catalog's property blobs (a table's and its columns' settings in Access, which the
    // program does not use) damaged: a name longer than its block, which the Jet library would
    // read past, and a block of no length, on which it would loop. The tables read as before.
    void damagedPropertiesAreNoHarm_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("fault");
        // One file of each format, because their property blobs begin with different marks.
        for (const QString &source : {u"V1997_test.mdb"_s, u"V2000_no-password.mdb"_s}) {
            QTest::addRow("%s, name past its block", qPrintable(source)) << source << u"name"_s;
            QTest::addRow("%s, block of no length", qPrintable(source)) << source << u"empty"_s;
        }
    }
    // Damages the first block of every property blob in a copy and expects the same rows as from
    // the untouched fixture.
    void damagedPropertiesAreNoHarm()
    {
        QFETCH(QString, source);
        QFETCH(QString, fault);
        QByteArray bytes = readAll(fixture(source));
        // Each blob starts with its format's mark, then blocks of a 32-bit length and a 16-bit
        // kind; the first is the list of names, each a 16-bit length and the name.
        int damaged = 0;
        // The length of 4 takes in the zero that ends the literal, so the letters followed by any
        // other byte are not found. Both marks are looked for in each file; the count below shows
        // whether either was there.
        for (const QByteArray &mark : {QByteArray("KKD", 4), QByteArray("MR2", 4)})
            for (qsizetype at = bytes.indexOf(mark); at >= 0; at = bytes.indexOf(mark, at + 1)) {
                // Goes through an unsigned byte, since a plain char above 0x7f would spread its
                // sign over the upper bits of the number.
                const auto u8 = [&](qsizetype i) { return quint32(quint8(bytes[at + i])); };
                // Lowest byte first: the bytes 20 01 00 00 give 0x120, which is 288.
                const quint32 length = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
                // Counted from the mark, the length is at 4 to 7, the kind at 8 and 9 and the
                // first name's length at 10 and 11, so 12 bytes are needed. Kind 0x80 is the list
                // of names.
                if (at + 12 > bytes.size() || length > 4096 || (u8(8) | u8(9) << 8) != 0x80)
                    continue; // the same letters in some text
                // The name then claims 0xf0f0 = 61680 bytes, far more than the 4096 that a block
                // accepted above can have. In the other case two zeros are enough: a length up to
                // 4096 has nothing in its upper two bytes.
                if (fault == u"name")
                    bytes[at + 10] = bytes[at + 11] = char(0xf0);
                else
                    bytes[at + 4] = bytes[at + 5] = char(0);
                ++damaged;
            }
        // With no blob found the copy would equal the fixture, and the comparison below would
        // prove nothing.
        QVERIFY(damaged > 0);
        QTemporaryDir dir;
        const QString copy = dir.filePath(u"danneggiato.mdb"_s);
        writeAll(copy, bytes);
        QCOMPARE(testTableRows(copy), testTableRows(fixture(source)));
    }
};

// Runs the tests under a QCoreApplication: the processes and the waiting have their event loop,
// and no display is needed.
QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
