#include "app/startup.h"

#include "app/startuptimes.h"
#include "app/upkeep.h"

#include "archive/archive.h"
#include "archive/restore.h"
#include "archive/serverfile.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/database.h"
#include "platform/db/lockfile.h"
#include "platform/db/upkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace app {

QString takeHandedPassword()
{
    const QByteArray name = qgetenv("QUIRELLA_PASSWORD_FD");
    qunsetenv("QUIRELLA_PASSWORD_FD");
    bool ok = false;
    const int fd = name.toInt(&ok);
    struct stat st
    {};
    if (!ok || fd <= STDERR_FILENO || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return {};
    QByteArray bytes;
    char buffer[1024];
    for (ssize_t n; bytes.size() <= 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes.size() > 4096 ? QString() : QString::fromUtf8(bytes);
}

QString resolveWorkFolder()
{
    return QDir::currentPath() + u'/';
}

bool trasferisci(const QString &sourceFolder, const QString &sourceName,
                 const QString &targetFolder, QString targetName)
{
    if (targetName.isEmpty())
        targetName = sourceName;
    const QString temp = db::Upkeep::copyToTemporary(sourceFolder + sourceName, targetFolder);
    return !temp.isEmpty() && db::Upkeep::replaceWith(temp, targetFolder + targetName);
}

namespace {

enum class Attempt { Opened, Wrong, Damaged, OtherCause };

Attempt tryConnect(db::Database &database, const QString &password, QString *message)
{
    database.setDatabasePassword(password);
    try {
        database.connectArchive();
        database.disconnectArchive();
        return Attempt::Opened;
    } catch (const core::Error &e) {
        try {
            database.disconnectArchive();
        } catch (...) {
            // The connect's own failure is the one that tells the cause.
        }
        if (e.code() == core::ErrorCode::WrongPassword)
            return Attempt::Wrong;
        *message = e.text();
        return e.code() == core::ErrorCode::Damaged ? Attempt::Damaged : Attempt::OtherCause;
    }
}

// A damaged salt makes every key look wrong, and nothing in the file alone tells it from a
// wrong password. The backup carries the archive's password, so an entry that opens it is
// taken as right, and the archive as damaged. An empty entry proves nothing: it opens any
// plain backup, also one made before the password was set.
bool backupOpensWith(const QString &workFolder, const QString &password)
{
    const QString backup = workFolder + archive::files::Backup.toString();
    if (password.isEmpty() || !QFileInfo::exists(backup))
        return false;
    try {
        db::Database::probe(backup, password);
        return true;
    } catch (const core::Error &) {
        return false;
    }
}

// Why a refused entry proves no wrong password here, or empty when it does. The record of the
// last successful open tells a damaged or replaced file from the archive that a password is
// refused by. A password change gives the backup the new password too, so a backup that opens
// without one beside an encrypted archive is the archive as it was before it looked encrypted.
QString whyNoRefusalCounts(const QString &workFolder)
{
    const QString archivePath = workFolder + archive::files::Archive.toString();
    const db::ArchiveIdentity now = db::archiveIdentity::of(archivePath);
    const std::optional<db::ArchiveIdentity> before = db::archiveIdentity::recorded(archivePath);
    if (!now.encrypted)
        return {};
    if (before && !before->encrypted)
        return u"l'ultima volta si apriva senza password, ora non si legge senza"_s;
    if (before && before->salt != now.salt)
        return u"la sua intestazione (i primi 16 byte) non è più quella dell'ultima apertura "
               u"riuscita"_s;
    if (before && before->plainBackupLeft)
        return {};
    const QString backup = workFolder + archive::files::Backup.toString();
    if (db::inspectFile(backup) != db::FileShape::Plain)
        return {};
    try {
        db::Database::probe(backup, {});
    } catch (const core::Error &) {
        return {};
    }
    return u"la copia di sicurezza schedario_backup.mdb, fatta all'ultimo avvio, si apre senza "
           u"password, l'archivio no"_s;
}

QString backupHint(const QString &workFolder)
{
    if (QFileInfo::exists(workFolder + archive::files::Backup.toString()))
        return u"La copia di sicurezza schedario_backup.mdb è l'ultima copia integra "
               u"dell'archivio: per tornare ad essa chiudete il programma e copiatela al posto di "
               u"schedario.mdb."_s;
    return u"Non c'è una copia di sicurezza (schedario_backup.mdb) da cui riprenderlo."_s;
}

// What an attempt means for the login: an outcome, or nothing when the entry was wrong. A
// damaged archive may be salvaged, and then the login tries the salvaged one.
std::optional<int> outcomeOf(Attempt attempt, const QString &message,
                             const StartupCallbacks &callbacks, const SalvageOffer &salvage,
                             db::Database &database, const QString &password)
{
    switch (attempt) {
    case Attempt::Opened:
        return LoginOpened;
    case Attempt::Damaged:
        if (salvage) {
            QString again;
            return salvage(message, password)
                           && tryConnect(database, password, &again) == Attempt::Opened
                       ? LoginOpened
                       : LoginCancelled;
        }
        callbacks.showWarning(message);
        return LoginCancelled;
    case Attempt::OtherCause:
        callbacks.showWarning(message);
        return LoginCancelled;
    case Attempt::Wrong:
        break;
    }
    return std::nullopt;
}

// Linux lets an open file be deleted: while another process has the archive open, its lock
// file is held and nothing is deleted. The lock is held across the deletion, so nobody opens
// the archive half-way; a lock file left by a dead process is not in the way and stays.
void deleteAfterThirdWrong(const QString &workFolder, const StartupCallbacks &callbacks)
{
    const QString lockPath = workFolder + archive::files::Lock.toString();
    const bool lockExisted = QFileInfo::exists(lockPath);
    db::LockFile lock;
    try {
        lock.acquire(lockPath, true);
        if (lockExisted)
            lock.keepFileOnRelease();
    } catch (const core::Error &e) {
        if (e.code() == core::ErrorCode::InUse) {
            callbacks.showWarning(u"   L'archivio è aperto in un altro programma: non è stato "
                                  u"cancellato. Il programma viene chiuso.   "_s);
            return;
        }
        // No lock can be made here (a read-only folder): the deletion fails the same way.
    }
    QFile::remove(workFolder + archive::files::Archive.toString());
    QFile::remove(workFolder + archive::files::Backup.toString());
}

// Offers to salvage the damaged archive with the message that tells the damage; true when the
// salvaged archive is in its place.
bool salvageAtStart(StartupState &state, const StartupCallbacks &callbacks, const QString &message,
                    const QString &password)
{
    if (!callbacks.offerSalvage) {
        callbacks.showWarning(message);
        return false;
    }
    if (!callbacks.offerSalvage(salvageOffer(message)))
        return false;
    const QDate today =
        state.datedCopies.today.isValid() ? state.datedCopies.today : QDate::currentDate();
    archive::SalvageResult result;
    try {
        auto step = [&](const StartupCallbacks::Progress &) {
            result = archive::salvage(state.workFolder, password, today);
        };
        if (callbacks.runLong)
            callbacks.runLong(step);
        else
            step({});
    } catch (const core::Error &e) {
        callbacks.showWarning(e.text());
        return false;
    }
    callbacks.showWarning(archive::salvageReport(result));
    state.salvaged = true;
    return true;
}

} // namespace

QString salvageOffer(const QString &damagedMessage)
{
    return u"   "_s + damagedMessage.trimmed()
           + u"\n\n«Recupera» copia in un nuovo archivio tutte le schede che si possono ancora "
             u"leggere; il file danneggiato resta conservato accanto. «Chiudi» chiude il "
             u"programma.   "_s;
}

QString secondRefusalWarning()
{
    return u"   Password errata per la seconda volta. Se anche la prossima è errata, l'archivio "
           u"schedario.mdb e la sua copia di sicurezza schedario_backup.mdb saranno cancellati; "
           u"le copie datate della cartella copie restano.   "_s;
}

int runLogin(db::Database &database, const QString &workFolder, QString &currentPassword,
             const StartupCallbacks &callbacks, const SalvageOffer &salvage)
{
    QString message;
    const Attempt first = tryConnect(database, currentPassword, &message);
    // A damaged archive that needs no password, beside a backup that opens the same way.
    if (first == Attempt::Damaged && currentPassword.isEmpty()) {
        const QString backup = workFolder + archive::files::Backup.toString();
        bool opens = QFileInfo::exists(backup);
        if (opens) {
            try {
                db::Database::probe(backup, {});
            } catch (const core::Error &) {
                opens = false; // damaged too, or protected: nothing to point to
            }
        }
        if (opens)
            message = u"   "_s + message.trimmed()
                      + u" La copia di sicurezza schedario_backup.mdb si apre: chiudete il "
                        u"programma e sostituite schedario.mdb con schedario_backup.mdb. Nessun "
                        u"file è stato modificato.   "_s;
    }
    if (const auto outcome =
            outcomeOf(first, message, callbacks, salvage, database, currentPassword))
        return *outcome;
    const QString noRefusalCounts = whyNoRefusalCounts(workFolder);
    if (!noRefusalCounts.isEmpty())
        callbacks.showWarning(
            u"   L'archivio schedario.mdb non è quello aperto l'ultima volta: %1. È danneggiato, "
            u"oppure è stato sostituito da un altro archivio: se è un archivio protetto scrivete "
            u"la sua password. Una password che non lo apre non cancella nessun file. %2   "_s.arg(
                noRefusalCounts, backupHint(workFolder)));
    int refused = 0;
    for (;;) {
        // Every try leaves DatabasePassword equal to CurrentPassword.
        const std::optional<QString> entry = callbacks.askPassword();
        if (!entry)
            return LoginCancelled;
        currentPassword = *entry;
        const Attempt attempt = tryConnect(database, currentPassword, &message);
        // The one who knows the password learns where the good copy is.
        if (attempt == Attempt::Damaged && backupOpensWith(workFolder, currentPassword))
            message = u"   "_s + message.trimmed()
                      + u" La copia di sicurezza schedario_backup.mdb si apre con questa password: "
                        u"potete sostituire con essa l'archivio.   "_s;
        if (const auto outcome =
                outcomeOf(attempt, message, callbacks, salvage, database, currentPassword))
            return *outcome;
        if (backupOpensWith(workFolder, currentPassword)) {
            callbacks.showWarning(
                u"   La password non apre l'archivio schedario.mdb ma apre la copia di sicurezza "
                u"schedario_backup.mdb: l'archivio è danneggiato, oppure la password è stata "
                u"cambiata dopo l'ultima copia. Se avete cambiato la password usate quella nuova, "
                u"altrimenti sostituite schedario.mdb con la copia schedario_backup.mdb. Nessun "
                u"file "
                u"è stato cancellato.   "_s);
            return LoginCancelled;
        }
        // Without the record of a successful open nothing tells a wrong password from a
        // damaged header: the archive is kept (it is recorded at its first open).
        const bool refusalsDelete =
            noRefusalCounts.isEmpty()
            && db::archiveIdentity::recorded(workFolder + archive::files::Archive.toString());
        if (++refused < 3) {
            // Only where a third refusal would delete.
            if (refused == 2 && refusalsDelete)
                callbacks.showWarning(secondRefusalWarning());
            continue;
        }
        if (noRefusalCounts.isEmpty() && !refusalsDelete) {
            callbacks.showWarning(
                u"   La password non apre l'archivio schedario.mdb. Non c'è il riscontro "
                u"dell'ultima apertura riuscita (schedario.id) per sapere se la password è "
                u"sbagliata o l'archivio è danneggiato: nessun file è stato cancellato. %1 Il "
                u"programma viene chiuso.   "_s.arg(backupHint(workFolder)));
            return LoginCancelled;
        }
        if (noRefusalCounts.isEmpty())
            return LoginThirdWrong;
        callbacks.showWarning(u"   La password non apre l'archivio schedario.mdb, che è "
                              u"danneggiato o è stato sostituito: non è stato cancellato. %1 Il "
                              u"programma viene chiuso.   "_s.arg(backupHint(workFolder)));
        return LoginCancelled;
    }
}

int runServerLogin(db::Database &database, const db::PgParams &server, QString &currentPassword,
                   const StartupCallbacks &callbacks)
{
    for (;;) {
        const std::optional<QString> entry = callbacks.askServerPassword
                                                 ? callbacks.askServerPassword(server)
                                                 : callbacks.askPassword();
        if (!entry)
            return LoginCancelled;
        database.setDatabasePassword(*entry);
        try {
            database.connectArchive();
            currentPassword = *entry;
            return LoginOpened;
        } catch (const core::Error &e) {
            database.setDatabasePassword(QString());
            if (e.code() != core::ErrorCode::WrongPassword) {
                callbacks.showWarning(e.text());
                return LoginCancelled;
            }
            callbacks.showWarning(u"   Password errata: riprovate.   "_s);
        }
    }
}

namespace {

bool startOnServer(archive::Archive &archive, StartupState &state,
                   const StartupCallbacks &callbacks)
{
    db::Database &database = archive.database();
    // Where the files of this desk are (the day's copy among them).
    database.setDatabase(state.workFolder + archive::files::Archive.toString());
    db::PgParams server;
    try {
        server = archive::serverfile::read(state.workFolder);
        database.setServer(server);
    } catch (const core::Error &e) {
        callbacks.showWarning(e.text());
        return true;
    }
    state.loginResult = runServerLogin(database, server, state.currentPassword, callbacks);
    startupTimes::mark("login");
    if (state.loginResult != LoginOpened)
        return true;
    // The server keeps itself (autovacuum); this desk keeps the day's copy of it, the way back
    // when the server is gone.
    if (callbacks.serverBackup)
        callbacks.serverBackup(state.workFolder, state.currentPassword);
    try {
        archive.openTables();
        startupTimes::mark("tables");
    } catch (const core::Error &e) {
        callbacks.showWarning(e.text());
        return true;
    }
    return false;
}

} // namespace

bool runStartup(archive::Archive &archive, StartupState &state, const StartupCallbacks &callbacks,
                core::ErrorSink &errors)
{
    if (archive::serverfile::exists(state.workFolder))
        return startOnServer(archive, state, callbacks);
    db::Database &database = archive.database();
    const QString archivePath = state.workFolder + archive::files::Archive.toString();
    database.setDatabase(archivePath);
    if (callbacks.importAccess && !callbacks.importAccess(state.workFolder, state.currentPassword))
        return true;
    state.loginResult = runLogin(database, state.workFolder, state.currentPassword, callbacks,
                                 [&](const QString &message, const QString &password) {
                                     return salvageAtStart(state, callbacks, message, password);
                                 });
    startupTimes::mark("login");
    if (state.loginResult == LoginCancelled)
        return true;
    if (state.loginResult == LoginThirdWrong) {
        deleteAfterThirdWrong(state.workFolder, callbacks);
        return true;
    }
    // What the archive is, for the next login; and again after the compaction, which may
    // give it a new salt. A record that cannot be written only leaves the next login as
    // careful as before.
    const QString backupPath = state.workFolder + archive::files::Backup.toString();
    db::archiveIdentity::record(archivePath, backupPath);
    // Once more, checked before the window, when the tables of an archive not yet checked do not
    // open: the check tells damage (and offers the salvage) from another failure.
    for (;;) {
        // A salvaged archive may hold fewer cards than the backup: this start does not replace
        // it.
        if (!state.salvaged
            && !QFileInfo::exists(state.workFolder + archive::files::Lock.toString())) {
            // The backup is replaced only by a copy of a sound archive, and only once that copy
            // is complete: never deleted first, never by a copy of damage.
            UpkeepOutcome outcome = UpkeepOutcome::Done;
            try {
                auto step = [&](const StartupCallbacks::Progress &progress) {
                    outcome = runUpkeep(state.workFolder, state.currentPassword, progress,
                                        state.datedCopies,
                                        state.checkBeforeWindow ? nullptr : &state.pendingCheck);
                };
                if (callbacks.runLong)
                    callbacks.runLong(step);
                else
                    step({});
            } catch (...) {
                // Stopped by a terminate or hang-up: the copies are gone, the program ends
                // quietly.
                if (db::upkeepStopRequested())
                    return true;
                // Not the start-up's to handle: reported, and the window comes up disconnected.
                errors.reportCurrent();
                return false;
            }
            if (db::upkeepStopRequested())
                return true;
            if (outcome == UpkeepOutcome::Damaged
                && !salvageAtStart(state, callbacks, damagedArchiveMessage(state.workFolder),
                                   state.currentPassword))
                return true;
            state.checkedBeforeWindow = outcome == UpkeepOutcome::Done
                                        || outcome == UpkeepOutcome::Checked || state.salvaged;
            if (state.checkedBeforeWindow || outcome == UpkeepOutcome::Copied)
                db::archiveIdentity::record(archivePath, backupPath);
        }
        try {
            database.connectArchive();
            archive.openTables();
            startupTimes::mark("tables");
            return false;
        } catch (...) {
            const bool unchecked = !state.pendingCheck.copy.isEmpty();
            // A program that cannot go on as it is does not check its copy.
            discardPendingCheck(state.pendingCheck);
            if (!unchecked) {
                callbacks.showWarning(u"   Errore di connessione al DB.   "_s);
                return true;
            }
            archive.closeTables();
            database.disconnectArchive();
            state.checkBeforeWindow = true;
        }
    }
}

} // namespace app
