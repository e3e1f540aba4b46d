/*
 * Holds the shared look and key handling of the password dialogs, and the helpers for picture
 * buttons and for placing a window. The functions keep no state and work on the widget they are
 * given.
 */
#include "app/dialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace app {

void setUpFixedDialog(QDialog *dialog, const QString &caption)
{
    dialog->setWindowTitle(caption);
    // Replaces the whole set of window flags, so it belongs before the dialog is shown: changing
    // the flags of a visible window hides it.
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    dialog->setModal(true);
    QFont font = dialog->font();
    font.setBold(true);
    dialog->setFont(font);
}

QPushButton *makePictureButton(const QString &text, const QString &icon, QWidget *parent)
{
    auto *button = new QPushButton(QIcon(u":/icons/"_s + icon), text, parent);
    // Buttons in a dialog are auto-default from the start, so Enter would press one of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setIconSize(QSize(18, 18));
    button->setMinimumSize(88, 28);
    return button;
}

void PasswordDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepting the event without passing it on keeps QDialog from closing on Esc or pressing
        // a button on Enter.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void PasswordDialog::closeEvent(QCloseEvent *event)
{
    setResult(QDialog::Rejected);
    QDialog::closeEvent(event);
}

void centreOnScreen(QWidget *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The size is settled first, because the centre is worked out from the frame.
    window->adjustSize();
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace app
