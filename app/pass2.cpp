/*
 * Collects the old password and the new one typed twice, and closes as accepted or rejected. It
 * compares nothing itself: the caller reads the three boxes after OK, and changeArchivePassword
 * checks them and tells the user what is wrong. The constructor lays everything out once; each
 * later showing only centres the window and returns the cursor to the first box.
 */
#include "app/pass2.h"

#include "app/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

Tfrm_pass2::Tfrm_pass2(QWidget *parent) : PasswordDialog(parent)
{
    setObjectName(u"frm_pass2"_s);
    setUpFixedDialog(this, u"Password"_s);

    // Both helpers make the dialog the parent, which deletes the widgets with it; the labels
    // therefore need no members.
    auto label = [this](const QString &name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        return l;
    };
    auto box = [this](const QString &name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(name);
        e->setEchoMode(QLineEdit::Password);
        e->setMinimumWidth(240);
        return e;
    };
    QLabel *label1 = label(u"Label1"_s, u"Se lo desiderate potete proteggere l'archivio."_s);
    QLabel *label2 = label(u"Label2"_s, u"Riscrivete la vecchia password"_s);
    m_old = box(u"old_pass"_s);
    QLabel *label3 = label(u"Label3"_s, u"Scrivete DUE volte la nuova password"_s);
    m_pass1 = box(u"pass1"_s);
    m_pass2 = box(u"pass2"_s);
    label2->setBuddy(m_old);
    // A label has one buddy, so this one serves the first of the two new-password boxes; the
    // second has no label and relies on its accessible name.
    label3->setBuddy(m_pass1);
    m_old->setAccessibleName(u"Vecchia password"_s);
    m_pass1->setAccessibleName(u"Nuova password"_s);
    m_pass2->setAccessibleName(u"Nuova password, di nuovo"_s);
    QLabel *label6 = label(u"Label6"_s, u"campo vuoto = nessuna password"_s);
    // Starts from the label's own font, so that family and size stay and only the bold goes.
    QFont normal = label6->font();
    normal.setBold(false);
    label6->setFont(normal);
    m_cancel = makePictureButton(u"Annulla"_s, u"annulla.svg"_s, this);
    m_cancel->setObjectName(u"BitBtn2"_s);
    m_ok = makePictureButton(u"OK"_s, u"ok.svg"_s, this);
    m_ok->setObjectName(u"BitBtn1"_s);
    // Only a warning: the dialog counts no attempts and deletes nothing.
    QLabel *label5 = label(u"Label5"_s, u"Attenzione! Se attivate la password di accesso,\n"
                                        u"sbagliarla tre volte successive provoca la\n"
                                        u"cancellazione dell'archivio !"_s);
    label5->setStyleSheet(u"color: #a00000;"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(6);
    layout->addWidget(label1);
    layout->addSpacing(6);
    layout->addWidget(label2);
    layout->addWidget(m_old);
    layout->addSpacing(6);
    layout->addWidget(label3);
    layout->addWidget(m_pass1);
    layout->addWidget(m_pass2);
    layout->addWidget(label6);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->addSpacing(6);
    layout->addWidget(label5);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Follows the layout from top to bottom, and holds even if the widgets above come to be
    // created in another order.
    setTabOrder(m_old, m_pass1);
    setTabOrder(m_pass1, m_pass2);
    setTabOrder(m_pass2, m_cancel);
    setTabOrder(m_cancel, m_ok);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Tfrm_pass2::showEvent(QShowEvent *event)
{
    PasswordDialog::showEvent(event);
    FormShow();
}

void Tfrm_pass2::FormShow()
{
    centreOnScreen(this);
    m_old->setFocus();
}

} // namespace app
