#pragma once

#include "app/dialogs.h"

class QLineEdit;
class QPushButton;

namespace app {

// The change-password dialog. Its boxes keep what was typed from one showing to the next in
// the same run. Enter confirms nothing, Esc does nothing, the close box counts as "Annulla".
class Tfrm_pass2 final : public PasswordDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfrm_pass2)

public:
    explicit Tfrm_pass2(QWidget *parent = nullptr);

    QLineEdit *old_pass() const { return m_old; }
    QLineEdit *pass1() const { return m_pass1; }
    QLineEdit *pass2() const { return m_pass2; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();

    QLineEdit *m_old;
    QLineEdit *m_pass1;
    QLineEdit *m_pass2;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};

} // namespace app
