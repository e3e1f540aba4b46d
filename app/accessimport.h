#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace ui {
class MessageBox;
}

namespace app {

// The conversion of an Access card file at start, with the program's message box, the login
// dialog (through askPassword) and a progress dialog with a stop button over parent. Returns
// false when the program must end; true when the start-up goes on.
bool importAccessAtStart(QWidget *parent, ui::MessageBox &box,
                         const std::function<std::optional<QString>()> &askPassword,
                         const QString &readerPath, const QString &workFolder,
                         QString &currentPassword);

} // namespace app
