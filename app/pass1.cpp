/*
 * Shows a fixed-size password prompt and reports only accepted or rejected; whether the password
 * is right is not decided here. The constructor builds and wires the widgets, setServer swaps the
 * label's text for the one serverText composes, and each showing centres the window and puts the
 * cursor in the box. Enter and the OK button end in the same accept.
 */
#include "app/pass1.h"

#include "app/dialogs.h"
#include "platform/db/pgconnection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

Tfrm_pass::Tfrm_pass(QWidget *parent) : PasswordDialog(parent)
{
    setObjectName(u"frm_pass"_s);
    setUpFixedDialog(this, u"Password"_s);

    m_label =
        new QLabel(u"L'archivio è protetto !\nInserire la password per accedere ai dati"_s, this);
    m_label->setObjectName(u"Label1"_s);
    m_label->setAlignment(Qt::AlignCenter);

    m_pass = new QLineEdit(this);
    m_pass->setObjectName(u"pass"_s);
    m_pass->setEchoMode(QLineEdit::Password);
    m_pass->setAccessibleName(u"Password"_s);
    m_label->setBuddy(m_pass);
    m_pass->setMinimumWidth(220);

    m_cancel = makePictureButton(u"Annulla"_s, u"annulla.svg"_s, this);
    m_cancel->setObjectName(u"BitBtn2"_s);
    m_ok = makePictureButton(u"OK"_s, u"ok.svg"_s, this);
    m_ok->setObjectName(u"BitBtn1"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(m_label);
    layout->addWidget(m_pass);
    layout->addLayout(buttons);
    // The window keeps to the size of its content, so it adjusts when setServer puts in a longer
    // text.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The two calls give the chain OK, password, Annulla, unlike the order of creation.
    setTabOrder(m_ok, m_pass);
    setTabOrder(m_pass, m_cancel);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pass, &QLineEdit::returnPressed, this, &Tfrm_pass::passKeyPress);
}

QString Tfrm_pass::serverText(const db::PgParams &server)
{
    const QString where =
        db::isLocalHost(server.host) ? u"di questo computer"_s : u"«%1»"_s.arg(server.host);
    // One call to arg fills both places, so a "%2" inside the host name is not taken for a
    // placeholder.
    return u"L'archivio è sul server %1.\nInserire la password dell'utente «%2» del server"_s.arg(
        where, server.user);
}

void Tfrm_pass::setServer(const db::PgParams &server)
{
    m_label->setText(serverText(server));
}

void Tfrm_pass::showEvent(QShowEvent *event)
{
    PasswordDialog::showEvent(event);
    FormShow();
}

void Tfrm_pass::FormShow()
{
    centreOnScreen(this);
    m_pass->setFocus();
}

void Tfrm_pass::passKeyPress()
{
    // Going through the button means Enter does nothing while OK is disabled.
    m_ok->click();
}

} // namespace app
