#include "cards/contactlinks.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace cards {

namespace {

// A number as typed is written for people ("+39 02/1234567", "333 1234567 (ufficio)"): what a
// dialler needs is the leading plus and the digits. The number ends at the first character
// that is not a digit or one of the separators people put in it (a word, an extension sign).
QString dialledNumber(const QString &text)
{
    static const QString separators = u" /.-()"_s;
    QString number;
    for (const QChar c : text.trimmed()) {
        if (c.isDigit() && c.unicode() < 128)
            number += c;
        else if (c == u'+' && number.isEmpty())
            number += c;
        else if (!separators.contains(c) && number.size() > (number.startsWith(u'+') ? 1 : 0))
            break;
    }
    return number == u"+" ? QString() : number;
}

} // namespace

QUrl contactUrl(ContactLink kind, const QString &text)
{
    const QString target = kind == ContactLink::Phone ? dialledNumber(text) : text.trimmed();
    if (target.isEmpty())
        return {};
    QUrl url;
    url.setScheme(kind == ContactLink::Email ? u"mailto"_s : u"tel"_s);
    // Decoded mode: every character is the address's own, none is taken as URL syntax.
    url.setPath(target, QUrl::DecodedMode);
    return url;
}

void addContactLink(QLineEdit *edit, ContactLink kind, OpenUrl open)
{
    const bool email = kind == ContactLink::Email;
    auto *action = new QAction(
        QIcon(email ? u":/icons/link_email.svg"_s : u":/icons/link_telefono.svg"_s),
        email ? u"Scrivi un messaggio a questo indirizzo"_s : u"Chiama questo numero"_s, edit);
    action->setObjectName(edit->objectName() + (email ? u"_scrivi"_s : u"_chiama"_s));
    edit->addAction(action, QLineEdit::TrailingPosition);
    // Its button is reached by Tab as the other buttons, and named by the action's text.
    for (QToolButton *b : edit->findChildren<QToolButton *>())
        if (b->defaultAction() == action) {
            b->setFocusPolicy(Qt::TabFocus);
            b->setAccessibleName(action->text());
        }
    const auto update = [edit, action, kind] {
        action->setVisible(contactUrl(kind, edit->text()).isValid());
    };
    QObject::connect(edit, &QLineEdit::textChanged, action, update);
    update();
    QObject::connect(action, &QAction::triggered, edit, [edit, kind, open] {
        if (const QUrl url = contactUrl(kind, edit->text()); url.isValid())
            open(url);
    });

    // The standard menu with the link's entry on top.
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit,
                     [edit, action](const QPoint &pos) {
                         std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
                         if (action->isVisible()) {
                             QAction *first = menu->actions().value(0);
                             menu->insertAction(first, action);
                             menu->insertSeparator(first);
                         }
                         menu->exec(edit->mapToGlobal(pos));
                     });
}

} // namespace cards
