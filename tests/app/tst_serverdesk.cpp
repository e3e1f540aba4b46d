// The program on a card file of the office's server: the login, two desks on one card file, the
// conflict's question and the password change. A real PostgreSQL of the test's own.

#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/passwordchange.h"
#include "archive/archive.h"
#include "archive/serverfile.h"
#include "archive/serverschema.h"
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/db/pgconnection.h"
#include "platform/db/table.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/messagebox.h"
#include "tests/support/pgserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

const QString role = u"ufficio"_s;
// The quote and the backslash make each path that carries the password, SQL statements included,
// prove its escaping.
const QString password = u"Pa'ss\\1"_s;
const QString database = u"schedario"_s;

// A desk: a working folder holding the connection file, and the program started in it.
struct Desk
{
    QTemporaryDir folder;
    QStringList entries; // what the login is told, one per question
    // Counts answers given; a question after the last entry is refused without being counted.
    int asked = 0;
    // Read when a box is shown, so a test may change it after the desk has started.
    int reply = ui::MessageBox::Yes;
    QStringList loginTexts; // what the program's own login dialog said, with loginDialog
    // Last member and so destroyed first: its callbacks reach entries, asked and reply through
    // this, and its files lie in folder. For the same reason a Desk has to stay at one address.
    std::unique_ptr<app::Tfrm_main> w;

    // loginDialog: the entries are typed in the program's own login dialog.
    Desk(const PgServer &server, QStringList typed = {password},
         const std::function<void(const QString &)> &prepare = {}, bool loginDialog = false)
        : entries(std::move(typed))
    {
        // The connection file must be there before the window is built. prepare runs after it is
        // written and can therefore add files beside it or read its time.
        archive::serverfile::write(folder.path(), server.params(role, database));
        if (prepare)
            prepare(folder.path());
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        if (!loginDialog)
            options.askPassword = [this]() -> std::optional<QString> {
                if (asked >= entries.size())
                    return std::nullopt;
                return entries[asked++];
            };
        // The login dialog is modal and runs inside the window's constructor, which does not
        // return until the dialog closes. The timer fires in the dialog's own event loop and plays
        // the user, so it has to be running before the window is made.
        QTimer typist;
        QObject::connect(&typist, &QTimer::timeout, [this] {
            auto *login = qobject_cast<app::Tfrm_pass *>(QApplication::activeModalWidget());
            // A tick that finds no login dialog on screen does nothing and leaves the work to the
            // next one, 20 ms later.
            if (!login || !login->isVisible())
                return;
            loginTexts << login->findChild<QLabel *>(u"Label1"_s)->text();
            // Cancelling when the entries run out lets the constructor return; otherwise the
            // dialog would wait forever.
            if (asked >= entries.size()) {
                login->cancelButton()->click();
                return;
            }
            login->pass()->setText(entries[asked++]);
            login->okButton()->click();
        });
        if (loginDialog)
            typist.start(20);
        w = std::make_unique<app::Tfrm_main>(options);
        // Installed once the window exists, so reply answers only the boxes shown after the start.
        w->mymsg().setAutoReply([this](const QString &, ui::MessageBox::Kind) { return reply; });
        QDir::setCurrent(previous);
    }
    db::Table &cards() { return w->archive().cards(); }
    QStringList said() const
    {
        QStringList texts;
        for (const auto &shown : w->mymsg().history())
            texts << shown.text;
        return texts;
    }
    bool goTo(const QString &name)
    {
        // Stops at the first match in the current order. If the name is missing, the current
        // record stays where it was.
        for (int i = 0; i < cards().recordCount(); ++i)
            if (cards().textAt(i, card::Cognome_Nome) == name) {
                cards().moveTo(i);
                return true;
            }
        return false;
    }
};

core::ErrorCode failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const core::Error &e) {
        return e.code();
    }
    // Stands for "nothing was thrown" and so differs from the code a caller expects. Exceptions
    // other than core::Error pass through to the test.
    return core::ErrorCode(-1);
}

int cardsIn(const QString &path)
{
    // Reads the backup as an ordinary local archive, protected with the role's password. The path
    // and password must be set before connecting, and the tables opened after; the archive goes
    // out of scope on return.
    archive::Archive local;
    local.database().setDatabase(path);
    local.database().setDatabasePassword(password);
    local.database().connectArchive();
    local.openTables();
    return local.cards().recordCount();
}

} // namespace

// One PostgreSQL server serves all the tests: initTestCase() creates the role, database and schema
// once, and init() puts the same two cards back before each test or data row. The role's password
// is not reset, so a test that changes it must restore it.
class TestServerDesk : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;

private slots:
    void initTestCase()
    {
        // A skip here skips every test of the class, so init() does not run without a server.
        if (const QString missing = PgServer::missingReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<PgServer>();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        m_server->createRole(role, password);
        m_server->createDatabase(database);
        // The tables are created before the grants that name them, and both run in the card file's
        // own database.
        auto admin = m_server->superuser(database);
        for (const QString &sql : archive::server::schemaStatements())
            admin->exec(sql);
        for (const QString &sql : archive::server::grantStatements(role))
            admin->exec(sql);
    }

    void init()
    {
        auto admin = m_server->superuser(database);
        // The second table is emptied as well, so its single format row has to be inserted again.
        admin->exec(u"TRUNCATE \"Anagrafica\", quirella_schedario"_s);
        admin->exec(u"INSERT INTO quirella_schedario (format) VALUES (1)"_s);
        for (const QString &name : {u"Rossi Mario"_s, u"Bianchi Anna"_s})
            admin->exec(u"INSERT INTO \"Anagrafica\" (\"Cognome_Nome\") VALUES ($1)"_s, {name});
    }

    void aWrongPasswordIsAskedAgainAndNothingIsDeleted()
    {
        // Four wrong answers and then the right one give five questions and four messages. The
        // fourth wrong one shows that three failures are not a limit; the second desk ends because
        // its fourth question gets no answer.
        Desk desk(*m_server, {u"no"_s, u"no"_s, u"no"_s, u"ancora no"_s, password});
        QVERIFY(!desk.w->endRequested());
        QCOMPARE(desk.asked, 5);
        QCOMPARE(desk.said().count(u"   Password errata: riprovate.   "_s), 4);
        QCOMPARE(desk.cards().recordCount(), 2);
        QVERIFY(desk.w->archive().tipologia().isOpen());

        // Given up after three wrong ones: the program ends, and the server's card file and
        // the desk's backup are where they were.
        Desk other(*m_server, {u"no"_s, u"no"_s, u"no"_s}, [](const QString &folder) {
            // The content is a dummy, as only the file's survival is checked.
            QFile backup(folder + u"/schedario_backup.mdb"_s);
            if (backup.open(QIODevice::WriteOnly))
                backup.write("copia");
        });
        QVERIFY(other.w->endRequested());
        QVERIFY(QFile::exists(other.folder.filePath(u"schedario_backup.mdb"_s)));
        QVERIFY(QFile::exists(other.folder.filePath(u"schedario.server"_s)));
        QCOMPARE(m_server->superuser(database)
                     ->exec(u"SELECT count(*) FROM \"Anagrafica\""_s)
                     .integer(0, 0),
                 2);
    }

    // The login of a card file on the server asks for the password of the server's user (the
    // file's own dialog would say the archive is protected).
    void theLoginAsksForTheServerUsersPassword()
    {
        // The last argument leaves askPassword unset, so the program shows its own dialog. The
        // wrong entry brings it up twice, and its text must be the same both times.
        Desk desk(*m_server, {u"no"_s, password}, {}, true);
        QVERIFY(!desk.w->endRequested());
        QCOMPARE(desk.asked, 2);
        QCOMPARE(desk.loginTexts.size(), 2);
        for (const QString &text : std::as_const(desk.loginTexts))
            QCOMPARE(text, u"L'archivio è sul server di questo computer.\nInserire la password "
                           u"dell'utente «ufficio» del server"_s);
        QCOMPARE(desk.cards().recordCount(), 2);

        // Only this copy of the parameters names a remote host, and no connection is made with it:
        // the text alone is compared.
        db::PgParams remote = m_server->params(role, database);
        remote.host = u"archivio.studio-rossi.it"_s;
        QCOMPARE(app::Tfrm_pass::serverText(remote),
                 u"L'archivio è sul server «archivio.studio-rossi.it».\nInserire la password "
                 u"dell'utente «ufficio» del server"_s);
    }

    void theConflictAsksWhetherToReload_data()
    {
        QTest::addColumn<int>("reply");
        QTest::newRow("Ricarica") << int(ui::MessageBox::Yes);
        QTest::newRow("Continua a modificare") << int(ui::MessageBox::No);
    }
    void theConflictAsksWhetherToReload()
    {
        QFETCH(int, reply);
        Desk one(*m_server), two(*m_server);
        two.reply = reply;
        QVERIFY(one.goTo(u"Rossi Mario"_s));
        QVERIFY(two.goTo(u"Rossi Mario"_s));
        // The order matters: desk two begins its edit on the original row, then desk one posts, so
        // two's post meets a row that has changed in the meantime.
        two.cards().setValue(card::Telefono, u"di due"_s);
        one.cards().setValue(card::Telefono, u"di uno"_s);
        one.cards().post();
        // The failure of post() is handed to the desk's own error report, which asks the question
        // and acts on the reply.
        core::guard(two.w->errorReport(), [&] { two.cards().post(); });
        const QString asked = two.w->mymsg().lastText();
        QVERIFY2(asked.contains(u"«Rossi Mario»"_s) && asked.contains(u"Ricarica"_s),
                 qPrintable(asked));
        QVERIFY(asked.startsWith(u"   "_s) && asked.endsWith(u"   "_s));
        // Yes drops the edit and shows the other desk's value; No keeps the edit open with the
        // text typed here.
        if (reply == ui::MessageBox::Yes) {
            QVERIFY(!two.cards().isEditing());
            QCOMPARE(two.cards().text(card::Telefono), u"di uno"_s);
        } else {
            QVERIFY(two.cards().isEditing());
            QCOMPARE(two.cards().text(card::Telefono), u"di due"_s);
        }
        // Nothing overwritten on the server.
        QCOMPARE(m_server->superuser(database)
                     ->exec(u"SELECT \"Telefono\" FROM \"Anagrafica\" WHERE \"Cognome_Nome\" = "
                            u"'Rossi Mario'"_s)
                     .text(0, 0),
                 u"di uno"_s);
    }

    void eachDayTheFirstStartWritesTheLocalCopy()
    {
        Desk desk(*m_server);
        const QString backup = desk.folder.filePath(u"schedario_backup.mdb"_s);
        QVERIFY(QFile::exists(backup));
        // A protected file archive of the program's own, with the role's password.
        {
            archive::Archive local;
            local.database().setDatabase(backup);
            local.database().setDatabasePassword(password);
            local.database().connectArchive();
            local.openTables();
            QCOMPARE(local.cards().recordCount(), 2);
        }
        // Opening the copy without a password must fail, which proves that it is encrypted.
        QCOMPARE(failureOf([&] { db::Database::probe(backup, QString()); }),
                 core::ErrorCode::WrongPassword);
        // Once a day: a second start the same day leaves it; one of a later day writes it again.
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        // The third card tells the outcomes apart below: a copy with 2 cards was left alone, one
        // with 3 was written again.
        m_server->superuser(database)->exec(
            u"INSERT INTO \"Anagrafica\" (\"Cognome_Nome\") VALUES ('Terzo')"_s);
        // Only the window closes; the folder stays, because the next desks copy their backup from
        // it.
        desk.w.reset();
        Desk again(*m_server, {password}, [&](const QString &folder) {
            QFile::copy(backup, folder + u"/schedario_backup.mdb"_s);
        });
        // The copy brought in is of today.
        QCOMPARE(cardsIn(again.folder.filePath(u"schedario_backup.mdb"_s)), 2);
        Desk later(*m_server, {password}, [&](const QString &folder) {
            const QString old = folder + u"/schedario_backup.mdb"_s;
            QFile::copy(backup, old);
            QFile f(old);
            // The file must be open for its time to be set. ReadWrite keeps the contents, where
            // WriteOnly would truncate them.
            if (f.open(QIODevice::ReadWrite))
                f.setFileTime(yesterday, QFileDevice::FileModificationTime);
        });
        QCOMPARE(cardsIn(later.folder.filePath(u"schedario_backup.mdb"_s)), 3);
        // A copy older than the connection file is the folder's archive of before the transfer.
        Desk transferred(*m_server, {password}, [&](const QString &folder) {
            const QString old = folder + u"/schedario_backup.mdb"_s;
            QFile::copy(backup, old);
            QFile f(old);
            // Two seconds older than the connection file is normally still today, so the
            // once-a-day rule alone would keep this copy; the count of 3 shows that its age
            // against that file decides.
            if (f.open(QIODevice::ReadWrite))
                f.setFileTime(QFileInfo(folder + u"/schedario.server"_s).lastModified().addSecs(-2),
                              QFileDevice::FileModificationTime);
        });
        QCOMPARE(cardsIn(transferred.folder.filePath(u"schedario_backup.mdb"_s)), 3);
    }

    void thePasswordChangeIsTheRoles()
    {
        Desk desk(*m_server);
        desk.w->changePassword({password, u"nuova'\\2"_s, u"nuova'\\2"_s});
        QCOMPARE(desk.w->mymsg().lastText(), u"   Impostazione nuova password OK   "_s);
        QCOMPARE(desk.w->currentPassword(), u"nuova'\\2"_s);
        // A connection of its own shows that the server took the new password, not just the
        // window.
        db::PgConnection again(m_server->params(role, database), u"nuova'\\2"_s);
        QCOMPARE(again.exec(u"SELECT count(*) FROM \"Anagrafica\""_s).integer(0, 0), 2);
        // An empty one is refused; the old one holds.
        desk.w->changePassword({u"nuova'\\2"_s, QString(), QString()});
        QVERIFY(desk.w->mymsg().lastText().contains(u"non può essere vuota"_s));
        // Giving the new password as the old one shows that the refused change left it in force.
        // This also restores the role's first password, which the other tests log in with and
        // init() does not reset.
        desk.w->changePassword({u"nuova'\\2"_s, password, password});
        db::PgConnection back(m_server->params(role, database), password);
    }
};

QTEST_MAIN(TestServerDesk)
#include "tst_serverdesk.moc"
