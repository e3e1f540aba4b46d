#include "platform/ui/buttonpanel.h"

#include "platform/ui/accessible.h"
#include "platform/ui/resources.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStyleOptionToolButton>

using namespace Qt::StringLiterals;

namespace ui {

namespace {

// Flat button in the explorer manner: only its picture until the mouse is over it, then a
// light veil over the background; pressed, a slightly darker one.
class FlatButton final : public QToolButton
{
public:
    explicit FlatButton(QWidget *parent) : QToolButton(parent)
    {
        setAutoRaise(true);
        // Reached by Tab only: a click leaves the focus, and a pending edit, where they are.
        setFocusPolicy(Qt::TabFocus);
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);

        const bool enabled = option.state & QStyle::State_Enabled;
        const bool sunken = option.state & (QStyle::State_Sunken | QStyle::State_On);
        const bool hover = enabled && (option.state & QStyle::State_MouseOver);
        if (enabled && (sunken || hover)) {
            QPainterPath frame;
            frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            painter.fillPath(frame, sunken ? QColor(0, 0, 0, 40) : QColor(255, 255, 255, 90));
            painter.setPen(sunken ? QColor(0, 0, 0, 90) : QColor(255, 255, 255, 170));
            painter.drawPath(frame);
        }

        if (option.state & QStyle::State_HasFocus) {
            QPainterPath frame;
            frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawPath(frame);
        }

        QSize size = iconSize().boundedTo(rect().size());
        if (size != iconSize())
            size = iconSize().scaled(size, Qt::KeepAspectRatio);
        QRect target(QPoint(), size);
        target.moveCenter(rect().center());
        if (sunken)
            target.translate(1, 1);
        icon().paint(&painter, target, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    }
};

} // namespace

ButtonPanel::ButtonPanel(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    initResources();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch();
}

ButtonPanel::~ButtonPanel() = default;

int ButtonPanel::addButton(const QIcon &icon, const QString &hint, QSize buttonSize, QSize iconSize)
{
    const int index = count();
    auto *button = new FlatButton(this);
    button->setObjectName(u"Buttons%1"_s.arg(index));
    button->setIcon(icon);
    button->setIconSize(iconSize);
    button->setFixedSize(buttonSize);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    connect(button, &QToolButton::clicked, this, [this, index] { emit buttonClicked(index); });
    // Before the closing stretch, so the buttons stay at the left edge.
    m_layout->insertWidget(index, button, 0, Qt::AlignTop);
    m_buttons.append(button);
    return index;
}

QToolButton *ButtonPanel::button(int index) const
{
    return index >= 0 && index < count() ? m_buttons.at(index) : nullptr;
}

QString ButtonPanel::hint(int index) const
{
    const QToolButton *b = button(index);
    return b ? b->accessibleName() : QString();
}

void ButtonPanel::setShortcut(int index, const QKeySequence &key)
{
    QToolButton *b = button(index);
    if (!b || key.isEmpty())
        return;
    // On the button itself: Qt lets it work only while the button is visible and enabled.
    auto *shortcut = new QShortcut(key, b);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, b, &QToolButton::click);
    b->setToolTip(u"%1 (%2)"_s.arg(b->accessibleName(), keyName(key)));
}

} // namespace ui
