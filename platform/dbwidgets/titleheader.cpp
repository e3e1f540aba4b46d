/*
 * Draws column titles as raised or sunken buttons and lets the right mouse button move columns
 * with the header view's own machinery. A right press switches section moving on and sets
 * m_rightDrag; from then until the right release, mouse events are passed to the base class
 * rewritten as left-button ones. A left press only records the title under it in m_pressed, which
 * painting reads to show it sunken. Clicks come from the base class and are passed on as
 * titleClicked unless a right drag is running.
 */
#include "platform/dbwidgets/titleheader.h"

#include <QMouseEvent>
#include <QPainter>

namespace dbw {
namespace {

// The header's own moving works with the left button; a right-button drag is handed to it
// as a left-button one.
QMouseEvent asLeftButton(const QMouseEvent *e)
{
    // A move event carries no button of its own, so button() stays NoButton and only the mask is
    // rewritten: Right and Middle held become Left and Middle.
    const Qt::MouseButton button = e->button() == Qt::RightButton ? Qt::LeftButton : e->button();
    Qt::MouseButtons buttons = e->buttons();
    if (buttons & Qt::RightButton)
        buttons = (buttons & ~Qt::MouseButtons(Qt::RightButton)) | Qt::LeftButton;
    return QMouseEvent(e->type(), e->position(), e->scenePosition(), e->globalPosition(), button,
                       buttons, e->modifiers(), e->pointingDevice());
}

} // namespace

TitleHeader::TitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    // Moving stays off outside a right-button drag, so dragging a title with the left button does
    // not move it.
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumSectionSize(8);
    connect(this, &QHeaderView::sectionClicked, this, [this](int logical) {
        // The release that ends a right-button drag is no click.
        if (m_titleButtons && !m_rightDrag)
            emit titleClicked(logical);
    });
}

void TitleHeader::setTitleButtons(bool on)
{
    m_titleButtons = on;
}

void TitleHeader::setTitleColor(int logical, const QColor &color)
{
    m_colors.insert(logical, color);
    viewport()->update();
}

QColor TitleHeader::titleColor(int logical) const
{
    // The fallback is read from the palette at each call, so titles without a colour of their own
    // follow a palette change.
    return m_colors.value(logical, palette().color(QPalette::Button));
}

void TitleHeader::clearTitleColors()
{
    m_colors.clear();
    viewport()->update();
}

void TitleHeader::paintSection(QPainter *painter, const QRect &rect, int logical) const
{
    if (!rect.isValid())
        return;
    painter->save();
    const bool sunken = m_titleButtons && m_pressed == logical && !m_rightDrag;
    painter->fillRect(rect, titleColor(logical));
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QRect r = rect.adjusted(0, 0, -1, -1);
    painter->setPen(sunken ? dark : light);
    painter->drawLine(r.topLeft(), r.topRight());
    painter->drawLine(r.topLeft(), r.bottomLeft());
    painter->setPen(sunken ? light : dark);
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    QRect textRect = rect.adjusted(3, 1, -3, -1);
    if (sunken)
        textRect.translate(1, 1);
    const QString title =
        model() ? model()->headerData(logical, orientation()).toString() : QString();
    // The title's own colour decides the text's: a light grey title under a dark desktop
    // palette keeps dark text.
    const QColor fill = titleColor(logical);
    const QColor text = palette().color(QPalette::ButtonText);
    const bool fillLight = fill.lightnessF() > 0.5;
    // The palette's text colour is kept only if it lies on the other side of 0.5 from the fill: on
    // a fill of 0.7, text of 0.1 stays, while text of 0.9 turns black.
    painter->setPen(fillLight == (text.lightnessF() > 0.5) ? (fillLight ? Qt::black : Qt::white)
                                                           : text);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      fontMetrics().elidedText(title, Qt::ElideRight, textRect.width()));
    painter->restore();
}

void TitleHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        if (!m_movable || m_rightDrag)
            return;
        m_rightDrag = true;
        // This must come before the press is handed on: the base class begins a move only if
        // sections are movable at that moment.
        setSectionsMovable(true);
        QMouseEvent left = asLeftButton(event);
        QHeaderView::mousePressEvent(&left);
        return;
    }
    if (event->button() == Qt::LeftButton && !m_rightDrag) {
        const int pos = event->position().toPoint().x();
        const int section = logicalIndexAt(pos);
        // A press on a separator resizes; elsewhere it presses the title button.
        const bool onHandle =
            section >= 0
            && (pos < sectionViewportPosition(section) + 3
                || pos > sectionViewportPosition(section) + sectionSize(section) - 4);
        // For a section at 100 with width 80, positions 100 to 102 and 177 to 179 count as
        // separator, 103 to 176 as title.
        m_pressed = onHandle ? -1 : section;
        viewport()->update();
    }
    QHeaderView::mousePressEvent(event);
}

void TitleHeader::mouseMoveEvent(QMouseEvent *event)
{
    if (m_rightDrag) {
        QMouseEvent left = asLeftButton(event);
        QHeaderView::mouseMoveEvent(&left);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

bool TitleHeader::viewportEvent(QEvent *event)
{
    // On X11 a right-button press is followed by a context-menu request, on which the
    // header view would drop the move it has just begun.
    if (event->type() == QEvent::ContextMenu && m_rightDrag) {
        event->accept();
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

void TitleHeader::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_rightDrag) {
        if (event->button() != Qt::RightButton)
            return;
        QMouseEvent left = asLeftButton(event);
        // The base class may emit sectionClicked inside this call, so m_rightDrag must still be
        // set for the click to be ignored. Moving and the flag are switched off only afterwards.
        QHeaderView::mouseReleaseEvent(&left);
        setSectionsMovable(false);
        m_rightDrag = false;
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        // The title comes up again wherever the pointer was released.
        m_pressed = -1;
        viewport()->update();
    }
}

} // namespace dbw
