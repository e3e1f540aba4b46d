#pragma once

#include "app/dialogs.h"

class QLabel;
namespace db {
struct PgParams;
}
class QLineEdit;
class QPushButton;

namespace app {

// The login dialog: asks for the archive password. Esc does nothing; the title bar's close
// box counts as "Annulla"; Enter in the box presses "OK".
class Tfrm_pass final : public PasswordDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfrm_pass)

public:
    explicit Tfrm_pass(QWidget *parent = nullptr);

    // For a card file on the office's server: the password asked is that of the server's user.
    void setServer(const db::PgParams &server);
    // What the dialog says for that server.
    static QString serverText(const db::PgParams &server);

    QLineEdit *pass() const { return m_pass; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void passKeyPress();

    QLabel *m_label;
    QLineEdit *m_pass;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};

} // namespace app
