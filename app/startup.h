#pragma once

#include "app/upkeep.h"
#include "platform/core/errorsink.h"

#include <QString>

#include <functional>
#include <optional>

namespace archive {
class Archive;
}
namespace db {
class Database;
struct PgParams;
} // namespace db

namespace app {

// Outcome of the login: 0 cancelled (or the archive cannot be opened for a cause other than
// the password), 1 archive opened, 2 third wrong password.
enum LoginResult : int { LoginCancelled = 0, LoginOpened = 1, LoginThirdWrong = 2 };

struct StartupCallbacks
{
    // Shows the login dialog with an empty box; nullopt when it was closed with "Annulla".
    std::function<std::optional<QString>()> askPassword;
    // The same for a card file on the office's server, whose login asks the password of the
    // server's user; empty: askPassword.
    std::function<std::optional<QString>(const db::PgParams &)> askServerPassword;
    std::function<void(const QString &)> showWarning;
    // Before the login: brings an Access archive in the working folder over (may set the
    // current password); false ends the program. Empty: nothing is converted.
    std::function<bool(const QString &workFolder, QString &currentPassword)> importAccess;
    // Runs the upkeep, a long step that reports its progress from 0 to 1, and returns when it
    // is done, rethrowing what it threw; it may run it on another thread and show the progress
    // meanwhile. Empty: the step runs here.
    using Progress = std::function<void(double)>;
    std::function<void(const std::function<void(const Progress &)> &)> runLong;
    // The message for a damaged archive, with the choice of salvaging it; true for "Recupera".
    // Empty: the message is shown and nothing is salvaged.
    std::function<bool(const QString &)> offerSalvage;
    // The day's local copy of the server's card file; empty: none is made.
    std::function<void(const QString &workFolder, const QString &password)> serverBackup;
};

// Copies sourceFolder + sourceName over targetFolder + targetName (an empty target name means
// the source name) through a temporary file in the target folder, synced and then renamed, so
// that a failed or killed copy never leaves a half-written target. Returns whether the copy
// succeeded.
bool trasferisci(const QString &sourceFolder, const QString &sourceName,
                 const QString &targetFolder, QString targetName);

// The login against the archive password. Leaves the database disconnected with
// DatabasePassword equal to currentPassword in every outcome. Only entries the archive refuses
// as wrong passwords count toward the three attempts.
// The damaged archive's message with the offer of its salvage.
QString salvageOffer(const QString &damagedMessage);

// Shown after the second refused entry: the third deletes the archive and its backup.
QString secondRefusalWarning();

// With a salvage, a damaged archive is offered to it (the message that tells the damage, the
// password that proved right); true when the salvaged archive took its place.
using SalvageOffer = std::function<bool(const QString &message, const QString &password)>;
int runLogin(db::Database &database, const QString &workFolder, QString &currentPassword,
             const StartupCallbacks &callbacks, const SalvageOffer &salvage = {});

// The login on a card file of the office's server: the role's password asked until the server
// takes it or the user gives up. A wrong one is told and asked again, as often as needed, and
// nothing is ever deleted for it: the card file is the whole office's. Leaves the database
// connected on LoginOpened.
int runServerLogin(db::Database &database, const db::PgParams &server, QString &currentPassword,
                   const StartupCallbacks &callbacks);

// Everything of the start-up after the layout restore: archive path (or the server's card file
// when the working folder holds its connection file), login, upkeep (for a server: the day's
// local backup instead), connection. Returns true when the program must end.
struct StartupState
{
    QString workFolder;
    QString currentPassword;
    int loginResult = LoginCancelled;
    // The day and the retention of the upkeep's dated copy.
    DatedCopies datedCopies;
    // The damaged archive was salvaged at this start.
    bool salvaged = false;
    // The backup's copy left to be checked once the window is up.
    PendingCheck pendingCheck;
    // The archive is checked before the window (an earlier check after it found damage), and
    // was found sound or salvaged.
    bool checkBeforeWindow = false;
    bool checkedBeforeWindow = false;
};
// A failure that nobody handles goes to errors (the application's error report).
bool runStartup(archive::Archive &archive, StartupState &state, const StartupCallbacks &callbacks,
                core::ErrorSink &errors);

// The current directory with a separator appended without looking at its last character.
QString resolveWorkFolder();

// The archive's password handed over by the launcher that just made the archive (a pipe named
// by QUIRELLA_PASSWORD_FD), read once and closed; empty when there is none. The login tries
// it first, like any current password, before it asks.
QString takeHandedPassword();

} // namespace app
