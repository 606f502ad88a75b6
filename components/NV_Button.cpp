/*
 * Paints a flat button in one of three looks: normal, over or down. Each look can have a frame, a
 * caption and a picture, and left clicks are reported through OnClick. Setters go through Store,
 * which compares by value, or Assign, which compares by identity, and both schedule a repaint.
 * Enter and leave set m_over and repaint at once. paintEvent picks the background, frame, font and
 * picture from m_down, m_over and isEnabled. Press and release track m_pressed to tell a click
 * from a release elsewhere.
 */
#include "components/NV_Button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <optional>

TNV_Button::TNV_Button(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    // Opaque painting stays on unless SetTransparent turns it off, because paintEvent fills the
    // whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    resize(75, 25);
}

// Plain values repaint only when they change.
template <typename T> void TNV_Button::Store(T& field, const T& value) {
    if (field == value)
        return;
    field = value;
    update();
}

// Fonts and pictures are copied in whenever they are another object than the owned one.
template <typename T> void TNV_Button::Assign(T& field, const T& value) {
    if (&field == &value)
        return;
    field = value;
    update();
}

void TNV_Button::SetBorder(bool value) {
    Store(m_border, value);
}
void TNV_Button::SetBorderColor(const QColor& value) {
    Store(m_borderColor, value);
}
void TNV_Button::SetNormalColor(const QColor& value) {
    Store(m_normalColor, value);
}
void TNV_Button::SetNormalTextColor(const TTextFont& value) {
    Assign(m_normalText, value);
}
void TNV_Button::SetDown(bool value) {
    Store(m_down, value);
}
void TNV_Button::SetDownColor(const QColor& value) {
    Store(m_downColor, value);
}
void TNV_Button::SetDownTextColor(const TTextFont& value) {
    Assign(m_downText, value);
}
void TNV_Button::SetOverColor(const QColor& value) {
    Store(m_overColor, value);
}
void TNV_Button::SetOverTextColor(const TTextFont& value) {
    Assign(m_overText, value);
}
void TNV_Button::SetCadreColor(const QColor& value) {
    Store(m_cadreColor, value);
}
void TNV_Button::SetCadreOver(bool value) {
    Store(m_cadreOver, value);
}
void TNV_Button::SetCaption(const QString& value) {
    Store(m_caption, value);
}
void TNV_Button::SetMargin(int value) {
    // The margin is stored as a byte, so 300 is kept as 44.
    Store(m_margin, static_cast<std::uint8_t>(value));
}
void TNV_Button::SetImageOver(const QImage& value) {
    Assign(m_imageOver, value);
}
void TNV_Button::SetImageDown(const QImage& value) {
    Assign(m_imageDown, value);
}
void TNV_Button::SetImageLeft(int value) {
    // Also a byte; a later SetImage adds it to the picture width to place the caption.
    Store(m_imageLeft, static_cast<std::uint8_t>(value));
}
void TNV_Button::SetImageMask(const QColor& value) {
    Store(m_imageMask, value);
}

void TNV_Button::SetImage(const QImage& value) {
    if (&value == &m_image)
        return;
    m_image = value;
    // The caption starts right of the picture; the margin is a byte.
    m_margin = m_image.isNull() ? 2 : static_cast<std::uint8_t>(m_image.width() + m_imageLeft + 2);
    update();
}

void TNV_Button::SetTransparent(bool value) {
    if (value == m_transparent)
        return;
    m_transparent = value;
    // Without the opaque flag Qt paints the parent under the button, which paintEvent then leaves
    // unfilled.
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
}

QImage TNV_Button::MaskCopy(const QImage& picture, const QColor& mask, const QColor& fill) {
    // ARGB32 lets a transparent replacement be stored whatever the picture's own format.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off both the key and each pixel, so only the colour channels are compared.
    const QRgb key = mask.rgb() & 0xFFFFFF;
    const QRgb replacement = fill.isValid() ? fill.rgba() : qRgba(0, 0, 0, 0);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = replacement;
    }
    return out;
}

void TNV_Button::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    const bool enabled = isEnabled();
    const int s = m_enfoncement ? 1 : 0;

    QColor background;
    std::optional<QColor> frame;
    const TTextFont* font = nullptr;
    const QImage* picture = nullptr;
    int shift = 0;
    // Down takes precedence over the mouse being over the button; the down look frames only with
    // Border and falls back to Image when ImageDown is null.
    if (m_down) {
        background = m_downColor;
        if (m_border)
            frame = m_borderColor;
        font = &m_downText;
        picture = m_imageDown.isNull() ? &m_image : &m_imageDown;
        shift = s;
    } else if (m_over) {
        background = m_overColor;
        // Without CadreOver the over look has no frame at all, even with Border set; when
        // disabled, it uses the normal font and picture.
        if (m_cadreOver && enabled)
            frame = m_cadreColor;
        else if (m_cadreOver && m_border)
            frame = m_borderColor;
        font = enabled ? &m_overText : &m_normalText;
        picture = !m_imageOver.isNull() && enabled ? &m_imageOver : &m_image;
        shift = s;
    } else {
        background = m_normalColor;
        if (m_border)
            frame = m_borderColor;
        font = &m_normalText;
        picture = &m_image;
    }

    QPainter p(this);
    // The brush the picture's masked pixels receive: the last colour given in this paint,
    // none once the caption has been drawn.
    QColor brush = background;
    if (!m_transparent)
        p.fillRect(0, 0, w, h, background);
    if (frame) {
        p.fillRect(0, 0, w, 1, *frame);
        p.fillRect(0, h - 1, w, 1, *frame);
        p.fillRect(0, 0, 1, h, *frame);
        p.fillRect(w - 1, 0, 1, h, *frame);
        brush = *frame;
    }
    if (!m_caption.isEmpty()) {
        brush = QColor();
        p.setFont(font->Font);
        p.setPen(font->Color);
        const QFontMetrics metrics(font->Font);
        // The caption is centred vertically: with h = 25 and a font height of 16, y = 12 - 8 = 4,
        // plus the shift; text is drawn at its baseline, y + ascent.
        const int y = shift + h / 2 - metrics.height() / 2;
        p.drawText(QPoint(m_margin + shift, y + metrics.ascent()), m_caption);
    }
    if (!picture->isNull()) {
        // The picture is centred the same way: a 16-pixel picture in a 25-pixel button sits at 4,
        // plus the shift.
        const QPoint at(m_imageLeft + shift, (h - picture->height()) / 2 + shift);
        p.drawImage(at, MaskCopy(*picture, m_imageMask, brush));
    }
}

void TNV_Button::enterEvent(QEnterEvent* event) {
    m_over = true;
    // repaint rather than update, so the look changes before the event returns.
    repaint();
    QWidget::enterEvent(event);
}

void TNV_Button::leaveEvent(QEvent* event) {
    m_over = false;
    repaint();
    QWidget::leaveEvent(event);
}

void TNV_Button::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    QWidget::mousePressEvent(event);
}

void TNV_Button::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press and a left release inside the button; releasing after dragging
    // out cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    // OnClick is optional and runs last, after the base class has handled the release.
    if (click && OnClick)
        OnClick(this);
}
