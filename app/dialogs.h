#pragma once

#include <QDialog>

class QPushButton;

namespace app {

// The look shared by the small password dialogs: bold text, a fixed border, centred on the
// screen, buttons with pictures that are neither default nor cancel buttons.
void setUpFixedDialog(QDialog *dialog, const QString &caption);
QPushButton *makePictureButton(const QString &text, const QString &icon, QWidget *parent);
void centreOnScreen(QWidget *window);

} // namespace app
