/*
 * Lets a label act as a link. With ACHover on, enter and leave events swap the colour and, with
 * ACUnderline, the underline. A left press followed by a left release inside the label calls
 * OnClick.
 */
#include "scheduler/NV_Label.h"

#include <QMouseEvent>

TNV_Label::TNV_Label(QWidget* parent) : TNV_Label(QString(), parent) {}

// The inherited font is forced bold and plain, so the only styling is what is set here and by
// hover.
TNV_Label::TNV_Label(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont bold = font();
    bold.setBold(true);
    bold.setItalic(false);
    bold.setUnderline(false);
    bold.setStrikeOut(false);
    setFont(bold);
    SetFontColor(kBlue);
    setCursor(Qt::PointingHandCursor);
}

QColor TNV_Label::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TNV_Label::SetFontColor(const QColor& color) {
    QPalette p = palette();
    // Setting the colour in all three groups keeps it while the window is inactive or the label is
    // disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText, color);
    setPalette(p);
}

void TNV_Label::SetUnderline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void TNV_Label::MouseEnter() {
    // With ACHover off, entering and leaving change nothing, so a picture label keeps its look.
    if (!m_hover)
        return;
    if (m_underline)
        SetUnderline(true);
    SetFontColor(m_colorEnter);
}

void TNV_Label::MouseLeave() {
    if (!m_hover)
        return;
    if (m_underline)
        SetUnderline(false);
    SetFontColor(m_colorLeave);
}

void TNV_Label::enterEvent(QEnterEvent* event) {
    MouseEnter();
    QLabel::enterEvent(event);
}

void TNV_Label::leaveEvent(QEvent* event) {
    MouseLeave();
    QLabel::leaveEvent(event);
}

void TNV_Label::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TNV_Label::mouseReleaseEvent(QMouseEvent* event) {
    // A release with another button, outside the label or without a left press clears the press
    // and gives no click; OnClick runs last, after QLabel's own handling.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click && OnClick)
        OnClick(this);
}
