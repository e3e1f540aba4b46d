#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QSize>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;

namespace ui {

// A row of flat picture buttons from the left edge, transparent over whatever lies below
// (the header's gradient): the toolbar and the logo button. The buttons take the focus only
// from the keyboard (Tab), so clicking one leaves the input focus, and a pending edit, where
// they are.
class ButtonPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonPanel)

public:
    explicit ButtonPanel(QWidget *parent = nullptr);
    ~ButtonPanel() override;

    // Appends a button; the hint is its tooltip. The picture is drawn at iconSize, shrunk
    // to fit the button if larger. Returns the new button's index, counting from 0. The
    // button's object name is "Buttons<index>".
    int addButton(const QIcon &icon, const QString &hint, QSize buttonSize = QSize(40, 40),
                  QSize iconSize = QSize(24, 24));

    int count() const { return static_cast<int>(m_buttons.size()); }
    // Owned by the panel; nullptr for an index out of range.
    QToolButton *button(int index) const;
    QString hint(int index) const;
    // A key that clicks the button while its window is active and the button is enabled;
    // the tooltip names it after the hint.
    void setShortcut(int index, const QKeySequence &key);

signals:
    void buttonClicked(int index);

private:
    QHBoxLayout *m_layout;
    QList<QToolButton *> m_buttons;
};

} // namespace ui
