#pragma once

#include <QString>

#include <functional>

class QObject;

namespace ui {

enum class OpenFailure {
    NoOpener,  // xdg-open itself is not installed
    NoProgram, // no program is associated with the file or address
    NotFound,  // the file does not exist
    Failed,    // the associated program could not open it
};

// Asks the desktop (xdg-open) to open a file or a web address with its associated program.
// Returns at once; a failure reaches onFailure later on the event loop, while context lives.
// Where no desktop helper is at hand xdg-open runs the program itself and ends only with it:
// what it reports after the first seconds is that program's exit, not a failure to open.
void openExternally(const QString &target, QObject *context,
                    std::function<void(OpenFailure)> onFailure);

} // namespace ui
