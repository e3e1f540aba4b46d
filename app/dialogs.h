#pragma once

#include <QDialog>

class QPushButton;

namespace app {

// The look shared by the small password dialogs: bold text, a fixed border, centred on the
// screen, buttons with pictures that are neither default nor cancel buttons.
void setUpFixedDialog(QDialog *dialog, const QString &caption);

// A password dialog: neither Esc nor Enter closes it (its buttons are neither default nor
// cancel buttons), and the title bar's close box counts as "Annulla".
class PasswordDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordDialog)

public:
    explicit PasswordDialog(QWidget *parent = nullptr) : QDialog(parent) {}

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
QPushButton *makePictureButton(const QString &text, const QString &icon, QWidget *parent);
void centreOnScreen(QWidget *window);

} // namespace app
