#include "platform/ui/messagebox.h"

#include "platform/ui/accessible.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <memory>

using namespace Qt::StringLiterals;

namespace ui {

namespace {

constexpr int BoxHeight = 100;

// The box itself. Not a QMessageBox: that one answers Escape and the close box with its
// "escape button", while the question here has no cancel button, ignores Escape and tells
// the close box apart from No.
class BoxDialog final : public QDialog
{
public:
    BoxDialog(MessageBox::Kind kind, const QString &text, const QStringList &captions,
              QWidget *parent)
        : QDialog(parent), m_kind(kind)
    {
        setObjectName(u"mymsgDialog"_s);
        setWindowTitle(QApplication::applicationDisplayName());
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                       | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
        setModal(true);

        auto *icon = new QLabel(this);
        icon->setObjectName(u"icon"_s);
        const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        const auto which = kind == MessageBox::Kind::Warning    ? QStyle::SP_MessageBoxWarning
                           : kind == MessageBox::Kind::Question ? QStyle::SP_MessageBoxQuestion
                                                                : QStyle::SP_MessageBoxInformation;
        icon->setPixmap(style()->standardIcon(which, nullptr, this).pixmap(iconSize, iconSize));
        icon->setAlignment(Qt::AlignCenter);

        // Plain text: messages may quote values from the archive.
        auto *label = new QLabel(this);
        label->setObjectName(u"text"_s);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignCenter);
        wrapIfTooWide(label, iconSize);

        auto *top = new QHBoxLayout;
        top->addStretch();
        top->addWidget(icon);
        top->addSpacing(10);
        top->addWidget(label);
        top->addStretch();

        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch();
        QPushButton *first = nullptr;
        const auto add = [&](const QString &name, const QString &caption, int reply) {
            auto *button = new QPushButton(caption, this);
            button->setObjectName(name);
            button->setMinimumWidth(75);
            connect(button, &QPushButton::clicked, this, [this, reply] {
                m_reply = reply;
                accept();
            });
            buttons->addWidget(button);
            if (!first)
                first = button;
        };
        if (kind != MessageBox::Kind::Question) {
            add(u"ok"_s, u"OK"_s, 0); // a warning has no reply
        } else {
            add(u"yes"_s, captions.size() == 2 ? captions[0] : u"&Yes"_s, MessageBox::Yes);
            add(u"no"_s, captions.size() == 2 ? captions[1] : u"&No"_s, MessageBox::No);
        }
        buttons->addStretch();
        first->setDefault(true);
        first->setFocus();

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->addLayout(top);
        layout->addStretch();
        layout->addLayout(buttons);

        // Read as an alert: its caption and its message.
        markAsAlert(this, label);
        fitToScreen();
    }

    int reply() const { return m_reply; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The question has no cancel button, so Escape has nothing to press.
        if (m_kind == MessageBox::Kind::Question && event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    QRect screenArea() const
    {
        const QScreen *screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    }

    // A long text wraps at about seventy characters a line, as a letter would, and never
    // pushes the box off the screen.
    void wrapIfTooWide(QLabel *label, int iconSize)
    {
        const int widest = std::min(screenArea().width() * 4 / 5 - iconSize - 40,
                                    label->fontMetrics().averageCharWidth() * 70);
        if (label->sizeHint().width() > widest) {
            label->setWordWrap(true);
            label->setFixedWidth(widest);
        }
    }

    void fitToScreen()
    {
        const QSize size = sizeHint();
        setFixedSize(size.width(), std::max(BoxHeight, size.height()));
        move(screenArea().center() - QPoint(width() / 2, height() / 2));
    }

    MessageBox::Kind m_kind;
    int m_reply = MessageBox::Closed;
};

} // namespace

MessageBox::MessageBox(QObject *parent) : QObject(parent)
{
    initResources();
}

MessageBox::~MessageBox() = default;

void MessageBox::showWarning(const QString &text)
{
    ask(Kind::Warning, text);
}

void MessageBox::showInformation(const QString &text)
{
    ask(Kind::Information, text);
}

int MessageBox::askYesNo(const QString &text)
{
    return ask(Kind::Question, text);
}

int MessageBox::askChoice(const QString &text, const QString &yesCaption, const QString &noCaption)
{
    return ask(Kind::Question, text, {yesCaption, noCaption});
}

void MessageBox::setAutoReply(AutoReply reply)
{
    m_autoReply = std::move(reply);
}

QString MessageBox::lastText() const
{
    return m_history.isEmpty() ? QString() : m_history.constLast().text;
}

int MessageBox::ask(Kind kind, const QString &text, const QStringList &captions)
{
    m_history.append({kind, text});
    if (m_autoReply)
        return m_autoReply(text, kind);

    auto dialog = std::make_unique<BoxDialog>(kind, text, captions, parentWidget());
    QPointer<BoxDialog> alive = dialog.get();
    dialog->exec();
    if (!alive) {
        // Its parent window was destroyed while the box was open and took the box along.
        (void)dialog.release();
        return Closed;
    }
    return dialog->reply();
}

QWidget *MessageBox::parentWidget() const
{
    // A box asked while a modal window is open (the preview, the designer, a dialog) goes over
    // that window: over its owner it could open behind it, with every window blocked.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    auto *widget = qobject_cast<QWidget *>(parent());
    return widget ? widget->window() : nullptr;
}

} // namespace ui
