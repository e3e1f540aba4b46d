#pragma once

#include "import/conversion.h"

#include <QString>

#include <functional>
#include <optional>

namespace jetimport {

struct StartupImportCallbacks
{
    // The program's question box; 6 is Yes, every other reply is No.
    std::function<int(const QString &)> askYesNo;
    // The login dialog with an empty box; nullopt when it was closed with "Annulla".
    std::function<std::optional<QString>()> askPassword;
    std::function<void(const QString &)> showWarning;
    // The message of a completed conversion; empty: it goes to showWarning.
    std::function<void(const QString &)> showInformation;
    // Shows the cards read out of the total; false when the user stopped. May be empty.
    std::function<bool(qint64 read, qint64 total)> progress;
    // Called when the conversion has ended, however it ended, before any message.
    std::function<void()> progressDone;
    QString readerPath; // empty: the reader beside the program
};

// At start, when the working folder's schedario.mdb is a Jet 3 or Jet 4 file: asks whether to
// convert it, asks for its password when it has one (a wrong entry is said and asked again,
// and never leads to deleting anything), converts it and says what came over. On success
// currentPassword is the new archive's password. Returns false when the program must end;
// true when it goes on (converted, or no Jet file there).
bool runStartupImport(const QString &workFolder, QString &currentPassword,
                      const StartupImportCallbacks &callbacks);

// The final message of a conversion, also printed by the archive tool.
QString summaryText(const ConversionResult &result);

// Asks whether to keep the copies of a protected Access file that hold its cards in the clear
// (result.keptInClear; nothing is asked when there are none).
QString keepInClearQuestion(const ConversionResult &result);

// Removes the copies held in the clear; returns the names it could not remove.
QStringList removeKeptInClear(const QString &folder, const ConversionResult &result);

} // namespace jetimport
