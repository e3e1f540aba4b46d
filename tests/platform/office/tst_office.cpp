/*
 * Runs the office bridge against a real word processor process and checks what comes back. Tests
 * write small flat ODF templates into one temporary folder, open them through an Office, replace
 * placeholders, save, and compare the text, the file bytes or the error. One Office is started
 * before the tests and shared; tests that need an office to fail, end, die or be refused build
 * their own with a separate profile folder. The last test deliberately reuses the shared profile,
 * so it depends on the shared office still running. A listening socket set up at a pipe's path
 * stands in for a foreign program.
 */
#include "platform/office/document.h"
#include "platform/office/error.h"
#include "platform/office/office.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A flat ODF text document: paragraphs of plain text in the body, optionally a header, a
// table cell and a text frame.
QByteArray flatOdt(const QStringList &paragraphs, const QString &header = {},
                   const QString &cell = {}, const QString &frame = {})
{
    // Escaping keeps test text such as "<[Anagrafica.Email]>" as characters of the paragraph;
    // unescaped, the angle brackets would be read as an XML tag and the template would not parse.
    auto p = [](const QString &t) { return u"<text:p>"_s + t.toHtmlEscaped() + u"</text:p>"_s; };
    QString body;
    for (const QString &t : paragraphs)
        body += p(t);
    if (!cell.isEmpty())
        body += u"<table:table table:name=\"T1\"><table:table-column/><table:table-row>"
                "<table:table-cell office:value-type=\"string\">"_s
                + p(cell) + u"</table:table-cell></table:table-row></table:table>"_s;
    // The frame hangs on a paragraph of its own but keeps its text in a text box, apart from the
    // running text of the body.
    if (!frame.isEmpty())
        body += u"<text:p><draw:frame draw:name=\"F1\" text:anchor-type=\"paragraph\" "
                "svg:width=\"5cm\" svg:height=\"2cm\"><draw:text-box>"_s
                + p(frame) + u"</draw:text-box></draw:frame></text:p>"_s;
    // The header belongs to the master page, outside the body. With no header text the element is
    // left out altogether, so the page has no empty header paragraph.
    const QString headerXml =
        header.isEmpty() ? QString() : u"<style:header>"_s + p(header) + u"</style:header>"_s;
    // The raw string is cut in two places to let in the header and the body. The master page
    // refers to the page layout by the name pm1, so the two must be changed together.
    return (uR"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:page-layout style:name="pm1"/></office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">)"_s
            + headerXml + uR"(</style:master-page></office:master-styles>
<office:body><office:text>)"_s
            + body + u"</office:text></office:body></office:document>\n"_s)
        .toUtf8();
}

// A file that cannot be opened gives the same empty array as an empty file, so callers that look
// for certain bytes in the result fail in both cases.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and the whole array was accepted; a short write counts as
// failure. Earlier content is dropped, which lets table-driven tests reuse one file name.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The binary container of Word 97 files begins with these bytes, which tells a real .doc from an
// ODF file that merely carries the extension.
const QByteArray kOle2Magic("\xD0\xCF\x11\xE0", 4);

// A socket another program listens on at an office pipe's path: counts who connects and what
// they send, and hangs up on them.
class Planted
{
public:
    // The path is built from the user id and the pipe name: user 1000 and name "quirella-7-0" give
    // /tmp/OSL_PIPE_1000_quirella-7-0. A leftover socket file there is removed first, because bind
    // fails on a path that exists.
    explicit Planted(const QString &pipeName)
        : m_path("/tmp/OSL_PIPE_" + QByteArray::number(::getuid()) + '_' + pipeName.toUtf8())
    {
        ::unlink(m_path.constData());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the structure supplies the terminator that memcpy does not copy. The path must
        // therefore be shorter than sun_path, which limits how long a pipe name a test may use.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.constData(), std::size_t(m_path.size()));
        // Set before the thread starts and not written afterwards, so a plain bool is enough. From
        // listen on, the kernel completes connections by itself, even before the thread accepts
        // them.
        listening = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                    && ::listen(m_fd, 16) == 0;
        // Without a listening socket no thread is started; the destructor allows for that by
        // asking joinable first.
        if (!listening)
            return;
        m_thread = std::thread([this] {
            while (!m_stop) {
                // The 50 ms limit lets the loop look at m_stop again when nobody connects; a
                // blocking accept would keep the destructor waiting in join.
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0)
                    continue;
                // Counted before reading, so a peer that connects and sends nothing still shows up
                // in connections while bytes stays at 0.
                ++connections;
                char buffer[4096];
                pollfd q{peer, POLLIN, 0};
                // Peers are served one at a time. Reading ends when the peer closes, on an error,
                // or after 200 ms of silence, so a silent peer cannot hold up the thread for good.
                while (::poll(&q, 1, 200) > 0) {
                    const ssize_t n = ::read(peer, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    bytes += int(n);
                }
                ::close(peer);
            }
        });
    }
    ~Planted()
    {
        // The order matters: the thread uses m_fd until it is joined, so the descriptor may be
        // closed only after the join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        ::unlink(m_path.constData());
    }
    Planted(const Planted &) = delete;
    Planted &operator=(const Planted &) = delete;

    bool listening = false; // false: the socket could not be made, for the test's QVERIFY
    // Atomic because the test thread reads the counters while the listening thread may still be
    // adding to them.
    std::atomic<int> connections{0};
    std::atomic<int> bytes{0};

private:
    QByteArray m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestOffice : public QObject
{
    Q_OBJECT

private:
    // Declared before m_office, so it is destroyed after it: the folder holding the profile is not
    // removed while the bridge still exists.
    QTemporaryDir m_dir;
    std::unique_ptr<office::Office> m_office;

    // The profile name decides which tests share an office. Different names keep the offices
    // apart; using the same name twice makes the second start hand over to the first, as the last
    // test does on purpose.
    office::Settings testSettings(const QString &profile) const
    {
        office::Settings s;
        s.headless = true;
        s.profileDir = m_dir.filePath(profile);
        return s;
    }
    // Writes a file of the test's folder and gives its path; false when it cannot be written,
    // for the caller's QVERIFY.
    [[nodiscard]] bool fixture(const QString &name, const QByteArray &content, QString &path) const
    {
        // Set before writing, so the path is filled in even when the result is false.
        path = m_dir.filePath(name);
        return writeFile(path, content);
    }

private slots:
    // Qt Test runs this before the other slots and skips the tests if it fails. Requiring
    // startedByUs ensures the shared office is a process of our own, whose id cleanupTestCase can
    // follow.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_office = std::make_unique<office::Office>(testSettings(u"profilo"_s));
        m_office->connect();
        QVERIFY(m_office->isConnected());
        QVERIFY(m_office->startedByUs());
    }
    void cleanupTestCase()
    {
        // The id has to be read before the reset destroys the object. Afterwards the process must
        // either be missing from /proc or be a zombie: its stat line then reads like "4711 (name)
        // Z ...", which is what the search for ") Z" matches.
        const qint64 pid = m_office->processId();
        m_office.reset();
        // The office we started is gone with the bridge.
        QVERIFY(!QFile::exists(u"/proc/%1"_s.arg(pid))
                || readAll(u"/proc/%1/stat"_s.arg(pid)).contains(") Z"));
    }

    // Each row gives the paragraph, the text to look for, its replacement, the text expected
    // afterwards and the number of replacements replaceAll must report.
    void replaceAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("count");
        const QString ph = u"[Anagrafica.Email]"_s;
        QTest::newRow("every occurrence") << u"a [Anagrafica.Email] b [Anagrafica.Email]"_s << ph
                                          << u"x@y.it"_s << u"a x@y.it b x@y.it"_s << 2;
        QTest::newRow("other letter case")
            << u"[ANAGRAFICA.email] e [anagrafica.EMAIL]"_s << ph << u"x"_s << u"x e x"_s << 2;
        // As a pattern the search would be a character class and eat letters of "Ciao".
        QTest::newRow("brackets and dots literal")
            << u"Ciao [Anagrafica Email] AnagraficaXEmail"_s << ph << u"x"_s
            << u"Ciao [Anagrafica Email] AnagraficaXEmail"_s << 0;
        // The doubled backslashes put a real backslash followed by a letter into the replacement.
        // It must arrive as those two characters, and $1 must not be taken as a reference to a
        // captured group.
        QTest::newRow("replacement literal")
            << u"<[Anagrafica.Email]>"_s << ph << u"$1 & \\n \\t"_s << u"<$1 & \\n \\t>"_s << 1;
        QTest::newRow("empty replacement")
            << u"a[Anagrafica.Email]b"_s << ph << QString() << u"ab"_s << 1;
        // The break is seen through text(), which joins paragraphs with a newline: one paragraph
        // holding the placeholder becomes "<uno" and "due>".
        QTest::newRow("carriage return is a paragraph break")
            << u"<[Anagrafica.Email]>"_s << ph << u"uno\rdue"_s << u"<uno\ndue>"_s << 1;
        QTest::newRow("absent") << u"niente"_s << ph << u"x"_s << u"niente"_s << 0;
    }
    void replaceAll()
    {
        QFETCH(QString, text);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QFETCH(int, count);
        QString path;
        QVERIFY(fixture(u"replace.fodt"_s, flatOdt({text}), path));
        auto doc = m_office->newDocument(path);
        QCOMPARE(doc->replaceAll(search, replacement), count);
        QCOMPARE(doc->text(), expected);
        doc->close();
    }

    void replaceAllReachesEveryPart()
    {
        const QString ph = u"[Anagrafica.Citta]"_s;
        QString path;
        QVERIFY(fixture(
            u"parts.fodt"_s,
            flatOdt({u"corpo "_s + ph}, u"testata "_s + ph, u"cella "_s + ph, u"cornice "_s + ph),
            path));
        auto doc = m_office->newDocument(path);
        // Four is one hit each in the body, the header, the table cell and the frame; a part the
        // search missed would lower the count. The second call must find 0, which shows the
        // placeholders were really replaced and not just counted.
        QCOMPARE(doc->replaceAll(ph, u"Udine"_s), 4);
        QCOMPARE(doc->replaceAll(ph, u"Udine"_s), 0);
        doc->close();
    }

    void templateUnchangedAndSavedAsWord97()
    {
        QString path;
        QVERIFY(
            fixture(u"modello.fodt"_s, flatOdt({u"Gentile [Anagrafica.Cognome_Nome],"_s}), path));
        // Kept so that the template can be compared byte for byte after the document made from it
        // was changed, saved twice and closed.
        const QByteArray before = readAll(path);
        auto doc = m_office->newDocument(path);
        doc->replaceAll(u"[Anagrafica.Cognome_Nome]"_s, u"Rossi Mario"_s);
        const QString out = m_dir.filePath(u"uscita.doc"_s);
        // The target already exists with other content, so the first save has to replace a file
        // the document did not write. If it were left alone, the check for the leading bytes below
        // would fail.
        QVERIFY(writeFile(out, "vecchio"));
        doc->saveAs(out);
        doc->saveAs(out); // replacing its own earlier file
        doc->close();
        QCOMPARE(readAll(path), before);
        QVERIFY(readAll(out).startsWith(kOle2Magic));

        // The .doc opens again as a template with the filled text.
        auto again = m_office->newDocument(out);
        QCOMPARE(again->text(), u"Gentile Rossi Mario,"_s);
        again->close();
    }

    void closeByUserIsReportedForItsOwnDocument()
    {
        QString path;
        QVERIFY(fixture(u"chiusura.fodt"_s, flatOdt({u"[Anagrafica.Zona]"_s}), path));
        // Both documents come from one template but get different text, Nord and Sud, so a signal
        // or a save that reached the wrong one would show.
        auto first = m_office->newDocument(path);
        auto second = m_office->newDocument(path);
        first->replaceAll(u"[Anagrafica.Zona]"_s, u"Nord"_s);
        second->replaceAll(u"[Anagrafica.Zona]"_s, u"Sud"_s);
        first->setVisible(true);
        second->setVisible(true);
        // The spies are attached before the close so that no signal is missed. Both are needed:
        // one must fire, the other must stay at 0.
        QSignalSpy firstClosed(first.get(), &office::Document::closedByUser);
        QSignalSpy secondClosed(second.get(), &office::Document::closedByUser);

        first->closeAsUser();
        // wait runs the event loop for up to 10 seconds and counts only signals emitted while it
        // waits, so the report has to arrive after closeAsUser has returned.
        QVERIFY(firstClosed.wait(10000));
        QVERIFY(first->isClosed());
        QVERIFY(!second->isClosed());
        QCOMPARE(secondClosed.count(), 0);

        // What the document held when it closed can still be saved.
        const QString out = m_dir.filePath(u"chiuso.doc"_s);
        first->saveAs(out);
        QVERIFY(readAll(out).startsWith(kOle2Magic));
        auto reopened = m_office->newDocument(out);
        QCOMPARE(reopened->text(), u"Nord"_s);
        reopened->close();
        first->close(); // closed already: nothing happens
        // Like the second close, this must pass quietly on a closed document: an exception here
        // would fail the test.
        first->setVisible(false);

        // Our own close is not the user's.
        second->close();
        // Gives a late signal time to be delivered; checking the count straight after close could
        // pass merely because the events had not been handled yet.
        QTest::qWait(200);
        QCOMPARE(secondClosed.count(), 0);
        QVERIFY(second->isClosed());
    }

    void unreadableTemplates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        // Empty content marks the row for which no file is written; the test function checks for
        // it.
        QTest::newRow("missing") << u"manca.doc"_s << QByteArray()
                                 << int(core::ErrorCode::NotFound);
        // The length is given because the data holds a zero byte: without it the array would stop
        // there, after 12 bytes. 14 takes in that zero and the terminator of the literal.
        QTest::newRow("garbage") << u"rotto.doc"_s << QByteArray("\x01\x02\xff garbage \x00", 14)
                                 << int(core::ErrorCode::Damaged);
        // The office reads what it cannot place as plain text: not a template either.
        QByteArray noise(4096, '\0');
        // A xorshift generator with a fixed start gives the same noise on each run, so a failure
        // can be repeated. The start must not be zero, since shifts and exclusive ors would then
        // yield only zeros.
        quint32 x = 2463534242u;
        for (char &c : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x & 0xff);
        }
        QTest::newRow("random bytes") << u"casuale.doc"_s << noise << int(core::ErrorCode::Damaged);
        QTest::newRow("plain text")
            << u"testo.doc"_s << QByteArray("Gentile [Anagrafica.Cognome_Nome],\nsaluti.\n")
            << int(core::ErrorCode::Damaged);
    }
    void unreadableTemplates()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        // Set here as well as in fixture, because the row for a missing file does not call fixture
        // but still needs a path to open.
        QString path = m_dir.filePath(name);
        if (!content.isEmpty())
            QVERIFY(fixture(name, content, path));
        // QFAIL is reached only when the file was opened as a template after all. Errors of
        // another type are not caught here, so they fail the test too.
        try {
            m_office->newDocument(path);
            QFAIL("no error");
        } catch (const office::Error &e) {
            QCOMPARE(int(e.code()), code);
            // The text of an error is expected to be padded with three spaces at both ends; a
            // change to that format has to be made here as well.
            QVERIFY(e.text().startsWith(u"   "_s) && e.text().endsWith(u"   "_s));
        }
        // The office goes on working.
        QString dopo;
        QVERIFY(fixture(u"dopo.fodt"_s, flatOdt({u"ok"_s}), dopo));
        auto doc = m_office->newDocument(dopo);
        QCOMPARE(doc->text(), u"ok"_s);
        doc->close();
    }

    // With no program at the configured path, connect must throw and leave the object unconnected,
    // and newDocument must throw too instead of returning a document.
    void noWordProcessor()
    {
        office::Settings s = testSettings(u"nessuno"_s);
        s.sofficePath = m_dir.filePath(u"non/esiste/soffice"_s);
        office::Office none(s);
        QVERIFY_THROWS_EXCEPTION(office::Error, none.connect());
        QVERIFY(!none.isConnected());
        QString x;
        QVERIFY(fixture(u"x.fodt"_s, flatOdt({u"x"_s}), x));
        QVERIFY_THROWS_EXCEPTION(office::Error, none.newDocument(x));
    }

    // An office installed where the build did not expect it is found through the search path.
    void sofficeIsFoundWhereTheOfficeIs()
    {
        const QString installed = office::defaultSofficePath();
        QVERIFY2(QFileInfo(installed).isExecutable(), qPrintable(installed));
        const QString elsewhere = QFileInfo(installed).absolutePath();
        const QString missing = m_dir.filePath(u"non/esiste/soffice"_s);
        // An executable at the given path wins, although the folder list passed along does not
        // contain it.
        QCOMPARE(office::findSoffice(installed, {m_dir.path()}), installed);
        // The folders are tried in order: the temporary one holds no soffice, so the search goes
        // on to the second.
        QCOMPARE(office::findSoffice(missing, {m_dir.path(), elsewhere}),
                 QDir(elsewhere).filePath(u"soffice"_s));
        // When nothing is found the given path comes back unchanged, not an empty one.
        QCOMPARE(office::findSoffice(missing, {m_dir.path()}), missing);
    }

    // A start script that ends at once is seen at once, not at the end of the wait.
    void officeThatEndsAtOnceFailsAtOnce()
    {
        QString script;
        QVERIFY(fixture(u"soffice-che-esce"_s, "#!/bin/sh\nexit 1\n", script));
        // writeFile does not make the script executable. Without this the start itself would fail,
        // and the case of a program that starts and then exits would not be tested.
        QVERIFY(
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        office::Settings s = testSettings(u"esce"_s);
        s.sofficePath = script;
        // The wait allowed is two minutes while the test accepts less than one, so passing shows
        // that connect noticed the exit and did not run into the timeout.
        s.startTimeout = std::chrono::minutes(2);
        office::Office failing(s);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(office::Error, failing.connect());
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!failing.isConnected());
    }

    // Ended when unused: it goes, and the next request starts another.
    void endedWhenUnusedAndStartedAgain()
    {
        office::Office own(testSettings(u"finisce"_s));
        QString finisce;
        QVERIFY(fixture(u"finisce.fodt"_s, flatOdt({u"uno"_s}), finisce));
        // There is no call to connect: newDocument starts the office when none is connected. The
        // second half of the test relies on the same behaviour.
        auto doc = own.newDocument(finisce);
        const qint64 first = own.processId();
        QVERIFY(own.startedByUs());
        doc->close();
        QVERIFY(own.endIfUnused());
        QVERIFY(!own.isConnected());
        // The process may need a while to shut down after endIfUnused returns, so this is polled
        // for up to 15 seconds. A zombie counts as ended, as in cleanupTestCase.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(u"/proc/%1"_s.arg(first))
                                     || readAll(u"/proc/%1/stat"_s.arg(first)).contains(") Z"),
                                 15000);
        QVERIFY(!own.endIfUnused()); // nothing left to end
        QString secondo;
        QVERIFY(fixture(u"secondo.fodt"_s, flatOdt({u"due"_s}), secondo));
        auto again = own.newDocument(secondo);
        QCOMPARE(again->text(), u"due"_s);
        QVERIFY(own.startedByUs());
        // Together with startedByUs this shows that a new process answered and that the first one
        // was not picked up again.
        QVERIFY(own.processId() != first);
        again->close();
    }

    void startsAgainWhenTheOfficeDied()
    {
        office::Settings settings = testSettings(u"rinasce"_s);
        // A pipe name chosen here lets the test find the office by its command line; our process
        // id in it keeps test runs going on at the same time apart.
        settings.pipeName = u"quirella-rinasce-%1"_s.arg(QCoreApplication::applicationPid());
        office::Office own(settings);
        own.connect();
        const qint64 starter = own.processId();
        // The start script waits for the office proper, its child: end that one, found
        // by our pipe on its command line.
        qint64 officePid = 0;
        // The closing semicolon ends the name, so a pipe ending in 12 does not match one ending in
        // 123.
        const QByteArray accept = "pipe,name=" + settings.pipeName.toLatin1() + ';';
        for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            const QByteArray cmdline = readAll(u"/proc/"_s + entry + u"/cmdline"_s);
            // The starter is left out because it is only the parent. Entries of /proc that are not
            // processes have no readable command line, give an empty array and drop out by
            // themselves.
            if (entry.toLongLong() != starter && cmdline.contains("soffice.bin")
                && cmdline.contains(accept))
                officePid = entry.toLongLong();
        }
        QVERIFY(officePid > 0);
        // SIGKILL cannot be handled, so the office gets no chance to say goodbye and the bridge
        // has to notice the loss by itself.
        QCOMPARE(::kill(pid_t(officePid), SIGKILL), 0);
        // The starter ends only after its child is gone, so the change is waited for with the
        // event loop running.
        QTRY_VERIFY(!own.startedByUs());

        QString rinasce;
        QVERIFY(fixture(u"rinasce.fodt"_s, flatOdt({u"di nuovo"_s}), rinasce));
        auto doc = own.newDocument(rinasce);
        QCOMPARE(doc->text(), u"di nuovo"_s);
        QVERIFY(own.startedByUs());
        QVERIFY(own.processId() != starter);
        doc->close();
    }

    // Another program listening where the pipe used to be, at names made of our process
    // id and a count, gets nothing: the pipe's name cannot be guessed.
    void pipeAtAPredictableNameIsNotUsed()
    {
        // Held by pointer because a Planted can be neither copied nor moved: its thread keeps the
        // address of the object.
        std::vector<std::unique_ptr<Planted>> planted;
        for (int n = 0; n < 32; ++n) {
            planted.push_back(std::make_unique<Planted>(
                u"quirella-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(n)));
            QVERIFY2(planted.back()->listening, "the planted socket listens");
        }
        // No pipe name is set here, unlike in the tests around it, so the Office has to choose its
        // own while the 32 sockets are already listening.
        office::Office own(testSettings(u"nascosto"_s));
        QString nascosto;
        QVERIFY(fixture(u"nascosto.fodt"_s, flatOdt({u"solo nostro"_s}), nascosto));
        auto doc = own.newDocument(nascosto);
        QCOMPARE(doc->text(), u"solo nostro"_s);
        doc->close();
        // Connections are compared, not bytes: even a connection without data would mean that a
        // predictable name had been tried.
        for (const auto &p : planted)
            QCOMPARE(p->connections.load(), 0);
    }

    // A program that took the pipe's name first is asked who it is before anything is sent,
    // and gets not a byte: the request is refused with a message.
    void strangerOnThePipeGetsNothing()
    {
        office::Settings settings = testSettings(u"occupato"_s);
        settings.pipeName = u"quirella-occupato-%1"_s.arg(QCoreApplication::applicationPid());
        settings.startTimeout = std::chrono::seconds(20);
        // Must exist before connect is called, so that the name is already taken when the office
        // is started.
        Planted planted(settings.pipeName);
        QVERIFY2(planted.listening, "the planted socket listens");
        office::Office own(settings);
        try {
            own.connect();
            QFAIL("connected to a stranger");
        } catch (const office::Error &e) {
            // The wording is checked because connect can also fail for other reasons, such as a
            // timeout; only this message shows that the stranger was recognised.
            QVERIFY2(e.text().contains(u"occupato da un altro programma"_s), qPrintable(e.text()));
        }
        QVERIFY(!own.isConnected());
        // A connection is allowed here, since the peer can be asked for its identity only once
        // connected; what must stay at 0 is the data sent.
        QCOMPARE(planted.bytes.load(), 0);
    }

    // The user's own office runs with the profile we would use: the office we start hands
    // our request over to it and exits. That office is not ours to end.
    void handsOverToARunningOfficeWithoutOwningIt()
    {
        {
            // The inner block destroys this Office before the shared one is used again. The
            // document opened after it shows that neither endIfUnused nor the destructor took the
            // running office down.
            office::Office other(testSettings(u"profilo"_s));
            other.connect();
            QVERIFY(other.isConnected());
            // Right after connect the process we started may still be handing over; once it has
            // exited, nothing is left that we own, so this is waited for.
            QTRY_VERIFY(!other.startedByUs());
            QString altro;
            QVERIFY(fixture(u"altro.fodt"_s, flatOdt({u"altro"_s}), altro));
            auto doc = other.newDocument(altro);
            QCOMPARE(doc->text(), u"altro"_s);
            doc->close();
            QVERIFY(!other.endIfUnused());
        }
        QString attach;
        QVERIFY(fixture(u"attach.fodt"_s, flatOdt({u"ok"_s}), attach));
        auto doc = m_office->newDocument(attach);
        QCOMPARE(doc->text(), u"ok"_s);
        doc->close();
    }
};

// Runs with a QCoreApplication, which supplies the event loop the spies and waits need without
// asking for a display.
QTEST_GUILESS_MAIN(TestOffice)
#include "tst_office.moc"
