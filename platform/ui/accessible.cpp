/*
 * Replaces what Qt tells screen readers about combo boxes, captioned labels and alert dialogs, and
 * words key sequences in Italian. Once installAccessibility has registered it, factory picks an
 * interface by class name and returns nullptr for whatever Qt should describe itself. The
 * interfaces keep no state of their own: each answer is read from the live widget, so a changed
 * text needs no refresh here. For alerts the link is a dynamic property that markAsAlert sets on
 * the dialog and both factory and AlertAccessible read.
 */
#include "platform/ui/accessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace ui {

namespace {

constexpr char kAlertMessage[] = "quirellaAlertMessage";

QString stripped(QString text)
{
    // "&Tipologia" reads "Tipologia"; "&&" is a literal ampersand.
    text.replace(u"&&"_s, u"\x01"_s);
    // Works only because "&&" is already parked as \x01: "R&&D &x" becomes "R\x01D &x", then
    // "R\x01D x", and last "R&D x".
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text.trimmed();
}

// The text of the label whose buddy the widget is, in the widget's window.
QString buddyText(const QWidget *widget)
{
    // Searching from the window finds labels at any depth, also outside the widget's own parent.
    // The first label with this buddy wins.
    const QWidget *top = widget->window();
    for (const QLabel *label : top->findChildren<QLabel *>())
        if (label->buddy() == widget)
            return stripped(label->text());
    return {};
}

// A combo box named by its accessible name or its label; its value stays its value. Its
// children are the drop-down list and, when editable, its line edit.
class ComboAccessible final : public QAccessibleWidget
{
public:
    explicit ComboAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ComboBox)
    {
        addControllingSignal(u"activated(int)"_s);
    }

    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            QString name = combo()->accessibleName();
            // Each source is tried only while the name is still empty: accessible name, buddy
            // label, tooltip, and at last the value, so that a combo box without any caption is
            // not left nameless unless its value is empty too.
            if (name.isEmpty())
                name = buddyText(combo());
            if (name.isEmpty())
                name = combo()->toolTip();
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value:
            return value();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // childCount, child and indexOfChild must agree on one numbering: 0 is the drop-down view, 1
    // the line edit, which exists only while the combo box is editable.
    int childCount() const override { return combo()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == combo()->view())
            return 0;
        if (combo()->lineEdit() && child->object() == combo()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        // Both actions toggle the list, so pressing again closes it; the others go to the base
        // class.
        if (action == showMenuAction() || action == pressAction()) {
            if (combo()->view()->isVisible())
                combo()->hidePopup();
            else
                combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QString value() const
    {
        return combo()->lineEdit() ? combo()->lineEdit()->text() : combo()->currentText();
    }
};

// A label given a caption as its name: the name is the caption, the text what it shows.
class CaptionedLabelAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit CaptionedLabelAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QLabel *label() const { return static_cast<QLabel *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast is needed before the pointer becomes void *: with two base classes, the text
        // interface lies at a different address from the object's first base.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return label()->accessibleName();
        case QAccessible::Value:
        case QAccessible::Description:
            return shown();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The text interface over what the label shows; it has no caret and no selection.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        // The end is exclusive: 2 to 5 gives three characters. An end before the start gives
        // length 0 and an empty text; passed on as a negative length, it would make mid() return
        // everything up to the end.
        return shown().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as a single run without attributes, whatever offset is asked about.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QString shown() const { return label()->text(); }
};

// The program's message box: an alert, named by its title, its message its description.
class AlertAccessible final : public QAccessibleWidget
{
public:
    explicit AlertAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return widget()->windowTitle();
        case QAccessible::Description:
        case QAccessible::Value: {
            const auto *message = widget()->property(kAlertMessage).value<QObject *>();
            // Anything but a QLabel, a null pointer included, leaves the alert with an empty
            // description.
            if (const auto *label = qobject_cast<const QLabel *>(message))
                return label->text().trimmed();
            return {};
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// Qt calls this with the object's class name and then with those of its base classes until an
// interface comes back, so subclasses of QComboBox, QLabel and QDialog are matched too. Qt keeps
// the interface it gets for an object; a caption or an alert mark must therefore be set before the
// object is first asked about.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == u"QComboBox")
        return new ComboAccessible(widget);
    if (className == u"QLabel") {
        const auto *label = static_cast<QLabel *>(widget);
        // Only a text label whose caption differs from its text needs the special interface. One
        // showing "12" and named "Totale" gets it; one both showing and named "Totale" stays with
        // Qt, as does a picture.
        if (!label->accessibleName().isEmpty() && label->pixmap().isNull()
            && label->accessibleName() != label->text())
            return new CaptionedLabelAccessible(widget);
        return nullptr;
    }
    if (className == u"QDialog" && widget->property(kAlertMessage).isValid())
        return new AlertAccessible(widget);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

QString keyName(const QKeySequence &key)
{
    static const std::pair<const char16_t *, const char16_t *> words[] = {
        {u"Home", u"Inizio"},  {u"End", u"Fine"},    {u"PgUp", u"PagSu"}, {u"PgDown", u"PagGiù"},
        {u"Del", u"Canc"},     {u"Ins", u"Ins"},     {u"Esc", u"Esc"},    {u"Shift", u"Maiusc"},
        {u"Return", u"Invio"}, {u"Enter", u"Invio"}, {u"Ctrl", u"Ctrl"},  {u"Alt", u"Alt"},
    };
    QStringList parts;
    for (int i = 0; i < key.count(); ++i) {
        // PortableText gives the English names in any locale, which the table's first column
        // relies on.
        QStringList keys = QKeySequence(key[i]).toString(QKeySequence::PortableText).split(u'+');
        // "Ctrl++" splits into two empty pieces: the key is the plus.
        if (keys.size() > 1 && keys.back().isEmpty()) {
            // "Ctrl++" arrives as "Ctrl", "", "" and leaves as "Ctrl", "+". A lone "+" arrives as
            // two empty pieces and leaves as one "+".
            keys.removeLast();
            keys.back() = u"+"_s;
        }
        // The search goes on after a match, so a translation must not equal a different English
        // name further down the table, or it would be translated again. Names not in the table,
        // such as letters, stay as they are.
        for (QString &k : keys)
            for (const auto &[from, to] : words)
                if (k == QStringView(from))
                    k = QString::fromUtf16(to);
        parts << keys.join(u'+');
    }
    return parts.join(u", "_s);
}

void markAsAlert(QWidget *dialog, QWidget *message)
{
    // Stored as QObject *, the type AlertAccessible asks the property for.
    dialog->setProperty(kAlertMessage, QVariant::fromValue<QObject *>(message));
}

} // namespace ui
