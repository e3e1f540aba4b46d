/*
 * Builds the form for one card at fixed pixel positions and stretches its memo boxes when the page
 * grows. The constructor does nearly all the work: small lambdas create each widget, bind it to a
 * field of the shared data source and pass it to place(), which names it and records the ones that
 * stretch. Later steps in the constructor find widgets again by those object names, to attach
 * labels, accessible names and contact links, so creation has to come first. resizeEvent() then
 * works only from the recorded design rectangles.
 */
#include "cards/cardpage.h"

#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbdateedit.h"
#include "platform/dbwidgets/dbedit.h"
#include "platform/dbwidgets/dblookupcombo.h"
#include "platform/dbwidgets/dbmemo.h"
#include "platform/dbwidgets/dbtext.h"

#include <QDesktopServices>
#include <QHash>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace cards {

// Every widget is created with the page as parent, so Qt deletes it with the page. The card's
// values all come through `ds`; `categories` supplies only the lists behind the four combos.
CardPage::CardPage(dbw::DataSource *ds, const CategorySources &categories, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"CardPage"_s);
    // Keyed by the visible text, which the table of names below uses to find each label again. A
    // text changed in one place only leaves its field without a buddy, and two labels with equal
    // text would keep just the later one.
    QHash<QString, QLabel *> labels;
    auto label = [this, &labels](const QString &text, int left, int top, int width = 94) {
        auto *l = new QLabel(text, this);
        l->setGeometry(left, top, width, 15);
        labels.insert(text, l);
        return l;
    };
    auto edit = [&](const QString &name, const QString &field, QRect r) {
        auto *e = new dbw::DBEdit(this);
        e->setDataSource(ds);
        e->setDataField(field);
        return place(e, name, r);
    };
    // Memos always follow the page's right edge; `bottom` makes one follow the lower edge too.
    auto memo = [&](const QString &name, const QString &field, QRect r, bool bottom = false) {
        auto *m = new dbw::DBMemo(this);
        m->setDataSource(ds);
        m->setDataField(field);
        return place(m, name, r, true, bottom);
    };
    // Two bindings: the card's own field through `ds`, and the choices from `listField` of `list`.
    auto combo = [&](const QString &name, const QString &field, dbw::DataSource *list,
                     const QString &listField, QRect r) {
        auto *c = new dbw::DBLookupCombo(this);
        c->setDataSource(ds);
        c->setDataField(field);
        c->setListSource(list);
        c->setListField(listField);
        return place(c, name, r);
    };
    auto date = [&](const QString &name, const QString &field, QRect r) {
        auto *d = new dbw::DBDateEdit(this);
        d->setDataSource(ds);
        d->setDataField(field);
        return place(d, name, r);
    };
    auto text = [&](const QString &name, const QString &field, QRect r) {
        auto *t = new dbw::DBText(this);
        t->setDataSource(ds);
        t->setDataField(field);
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return place(t, name, r);
    };

    // Beside a one-line box the label sits 4 pixels below the box's top: Indirizzo is at 28, its
    // box at 24.
    label(u"Cliente"_s, 4, 4);
    label(u"Indirizzo"_s, 4, 28);
    label(u"Città"_s, 4, 52);
    label(u"Telefono"_s, 4, 76);
    label(u"Fax"_s, 4, 100);
    label(u"Cellulare"_s, 4, 124);
    label(u"Email"_s, 4, 148);
    label(u"Tipologia"_s, 368, 76, 52);
    label(u"Gruppo"_s, 368, 100, 52);
    label(u"Zona"_s, 368, 124, 52);
    label(u"Contatto"_s, 368, 148, 52);
    label(u"Annotazioni"_s, 4, 172);
    label(u"Primo contatto"_s, 4, 236);
    label(u"Prossimo appunt."_s, 4, 300);
    label(u"Acquisti fatti"_s, 4, 364);
    label(u"Possibilità future"_s, 4, 432);
    QLabel *created = label(u"Scheda creata il"_s, 496, 0, 105);
    created->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QLabel *modified = label(u"Scheda modificata"_s, 496, 32, 105);
    modified->setAlignment(Qt::AlignRight | Qt::AlignTop);

    // In tab order.
    QList<QWidget *> order;
    // The sequence of these statements is the Tab sequence, so moving a line changes how the
    // keyboard walks the card: down the left column to Email, then the four combos, then each date
    // before its notes.
    order << edit(u"DBEdit2"_s, u"Cognome_Nome"_s, {100, 0, 393, 21});
    order << edit(u"DBEdit3"_s, u"Indirizzo"_s, {100, 24, 393, 21});
    order << edit(u"DBEdit4"_s, u"Citta"_s, {100, 48, 393, 21});
    order << edit(u"DBEdit5"_s, u"Telefono"_s, {100, 72, 261, 21});
    order << edit(u"DBEdit6"_s, u"Fax"_s, {100, 96, 261, 21});
    order << edit(u"DBEdit7"_s, u"Cellulare"_s, {100, 120, 261, 21});
    order << edit(u"DBEdit8"_s, u"Email"_s, {100, 144, 261, 21});
    order << combo(u"RxDBLookupCombo1"_s, u"Tipologia"_s, categories.tipologia, u"Tipologia"_s,
                   {420, 72, 185, 21});
    order << combo(u"RxDBLookupCombo2"_s, u"Gruppo"_s, categories.gruppo, u"Gruppo"_s,
                   {420, 96, 185, 21});
    order << combo(u"RxDBLookupCombo3"_s, u"Zona"_s, categories.zona, u"Zona"_s,
                   {420, 120, 185, 21});
    order << combo(u"RxDBLookupCombo4"_s, u"Contatto"_s, categories.quirella, u"Contatto"_s,
                   {420, 144, 185, 21});
    order << memo(u"DBMemo1"_s, u"Note"_s, {100, 172, 505, 61});
    order << date(u"DBDateEdit2"_s, u"Primo_contatto"_s, {4, 252, 93, 21});
    order << memo(u"DBMemo2"_s, u"Esito_primo"_s, {100, 236, 505, 61});
    order << date(u"DBDateEdit1"_s, u"Prossimo_appuntamento"_s, {4, 316, 93, 21});
    order << memo(u"DBMemo3"_s, u"Note_Prossimo"_s, {100, 300, 505, 61});
    order << memo(u"DBMemo4"_s, u"Acquisti_fatti"_s, {100, 364, 505, 61});
    // The lowest box on the page, and the only one that grows downwards: nothing lies beneath it
    // to be covered.
    order << memo(u"DBMemo6"_s, u"Possibilita_future"_s, {100, 428, 505, 61}, true);
    // Each field is named by its label, for screen readers; the boxes beside "Primo
    // contatto" and "Prossimo appunt." hold the notes of that date.
    const struct
    {
        // Null where no label belongs to the box; `name` must then be given.
        const char16_t *label;
        // An object name set by place() above; it has to match exactly, as the widget found is
        // used directly.
        const char16_t *field;
        // Null when the label's text serves as the accessible name too.
        const char16_t *name;
    } named[] = {
        {u"Cliente", u"DBEdit2", nullptr},
        {u"Indirizzo", u"DBEdit3", nullptr},
        {u"Città", u"DBEdit4", nullptr},
        {u"Telefono", u"DBEdit5", nullptr},
        {u"Fax", u"DBEdit6", nullptr},
        {u"Cellulare", u"DBEdit7", nullptr},
        {u"Email", u"DBEdit8", nullptr},
        {u"Tipologia", u"RxDBLookupCombo1", nullptr},
        {u"Gruppo", u"RxDBLookupCombo2", nullptr},
        {u"Zona", u"RxDBLookupCombo3", nullptr},
        {u"Contatto", u"RxDBLookupCombo4", nullptr},
        {u"Annotazioni", u"DBMemo1", nullptr},
        {u"Primo contatto", u"DBDateEdit2", nullptr},
        {nullptr, u"DBMemo2", u"Esito del primo contatto"},
        {u"Prossimo appunt.", u"DBDateEdit1", u"Prossimo appuntamento"},
        {nullptr, u"DBMemo3", u"Note del prossimo appuntamento"},
        {u"Acquisti fatti", u"DBMemo4", nullptr},
        {u"Possibilità future", u"DBMemo6", nullptr},
    };
    for (const auto &n : named) {
        QWidget *w = findChild<QWidget *>(QString::fromUtf16(n.field));
        if (n.label)
            if (QLabel *l = labels.value(QString::fromUtf16(n.label)))
                l->setBuddy(w);
        w->setAccessibleName(QString::fromUtf16(n.name ? n.name : n.label));
        // A date box is a line edit with a calendar button: the reader meets the line edit.
        if (w->focusProxy())
            w->focusProxy()->setAccessibleName(w->accessibleName());
    }

    // m_openUrl is read when a link is opened, not here, so a handler set after construction still
    // takes effect.
    const auto openUrl = [this](const QUrl &url) {
        if (m_openUrl)
            m_openUrl(url);
        else
            QDesktopServices::openUrl(url);
    };
    addContactLink(findChild<QLineEdit *>(u"DBEdit5"_s), ContactLink::Phone, openUrl);
    addContactLink(findChild<QLineEdit *>(u"DBEdit7"_s), ContactLink::Phone, openUrl);
    addContactLink(findChild<QLineEdit *>(u"DBEdit8"_s), ContactLink::Email, openUrl);

    // This chain must precede the contact buttons' loop: setTabOrder() puts its second widget
    // directly after the first, so linking the boxes later would push each button behind the next
    // box.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // A contact link's button comes right after its box.
    for (const char16_t *name : {u"DBEdit5", u"DBEdit7", u"DBEdit8"}) {
        QWidget *box = findChild<QWidget *>(QString::fromUtf16(name));
        for (QToolButton *b : box->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
            if (b->focusPolicy() != Qt::NoFocus)
                setTabOrder(box, b);
    }
    // Tab and click give focus, the mouse wheel does not.
    for (QWidget *w : std::as_const(order))
        w->setFocusPolicy(Qt::StrongFocus);

    // Right-aligned to x = 601 (528 + 73), where their labels end as well (496 + 105). Left out of
    // `order` and given no focus, so Tab passes them by.
    QWidget *t1 = text(u"DBText1"_s, u"Scheda_creata"_s, {528, 16, 73, 17});
    QWidget *t2 = text(u"DBText2"_s, u"Scheda_modificata"_s, {528, 48, 73, 17});
    t1->setAccessibleName(u"Scheda creata il"_s);
    t2->setAccessibleName(u"Scheda modificata"_s);
    t1->setFocusPolicy(Qt::NoFocus);
    t2->setFocusPolicy(Qt::NoFocus);
}

// Returns the widget so that the lambdas can create, place and hand it on in one expression.
// Widgets with neither flag keep their design geometry for good.
QWidget *CardPage::place(QWidget *widget, const QString &name, QRect design, bool right,
                         bool bottom)
{
    widget->setObjectName(name);
    widget->setGeometry(design);
    if (right || bottom)
        m_anchored.push_back({widget, design, right, bottom});
    return widget;
}

void CardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Each pass starts from the design rectangle, not the current one, so repeated resizes never
    // add up.
    for (const Anchored &a : m_anchored) {
        QRect r = a.design;
        // Keeps the design's right margin. QRect::right() is left + width - 1, hence the extra 1:
        // a memo at 100, 505 wide, has right() 604 and a margin of DesignWidth - 605. On a page
        // 100 pixels wider than the design it becomes 605 wide; on a narrower page it stays at
        // 505.
        if (a.right)
            r.setWidth(std::max(a.design.width(),
                                width() - (DesignWidth - a.design.right() - 1) - r.left()));
        // The same for the lower margin: 40 pixels of extra height turn 61 into 101.
        if (a.bottom)
            r.setHeight(std::max(a.design.height(),
                                 height() - (DesignHeight - a.design.bottom() - 1) - r.top()));
        a.widget->setGeometry(r);
    }
}

} // namespace cards
