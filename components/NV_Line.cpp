/*
 * Paints a one-pixel box or a single edge line in one colour, and can dock itself to an edge of
 * its parent. Choosing an Align other than alNone installs this object as an event filter on the
 * parent. Each parent resize then reapplies the geometry through ApplyAlign, and going back to
 * alNone removes the filter.
 */
#include "components/NV_Line.h"

#include <QEvent>
#include <QPainter>

TNV_Line::TNV_Line(QWidget* parent) : QWidget(parent) {
    // m_borderColor starts as an invalid QColor, so this always differs and stores the grey
    // default.
    SetBorderColor(kDefaultColor);
}

void TNV_Line::SetBorderColor(const QColor& color) {
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    update();
}

void TNV_Line::SetBorderShape(TBorder_Shape shape) {
    if (shape == m_borderShape)
        return;
    m_borderShape = shape;
    update();
}

void TNV_Line::SetAlign(TAlign align) {
    if (align == m_align)
        return;
    if (parentWidget()) {
        // The filter is installed only when leaving alNone and removed only when returning to it,
        // so moving between two docked values keeps a single filter.
        if (m_align == alNone)
            parentWidget()->installEventFilter(this);
        else if (align == alNone)
            parentWidget()->removeEventFilter(this);
    }
    m_align = align;
    ApplyAlign();
}

void TNV_Line::ApplyAlign() {
    const QWidget* p = parentWidget();
    if (!p || m_align == alNone)
        return;
    const int pw = p->width();
    const int ph = p->height();
    switch (m_align) {
    case alTop:
        // Top and bottom keep the line's own height and take the parent's width; left and right
        // keep the width and take the parent's height.
        setGeometry(0, 0, pw, height());
        break;
    case alBottom:
        // For example, a 1-pixel line in a 200-pixel-high parent sits at y = 199.
        setGeometry(0, ph - height(), pw, height());
        break;
    case alLeft:
        setGeometry(0, 0, width(), ph);
        break;
    case alRight:
        setGeometry(pw - width(), 0, width(), ph);
        break;
    case alClient:
        setGeometry(0, 0, pw, ph);
        break;
    case alNone:
        break;
    }
}

bool TNV_Line::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        ApplyAlign();
    return QWidget::eventFilter(watched, event);
}

void TNV_Line::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    // A control with no area paints nothing, and h - 1 or w - 1 would be out of range.
    if (w <= 0 || h <= 0)
        return;
    // Each line covers its first point up to, not including, its second: one-pixel strips.
    QPainter p(this);
    // Source mode writes the colour, alpha included, instead of blending it over what is below.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    switch (m_borderShape) {
    case bsBox:
        p.fillRect(0, 0, w, 1, m_borderColor);
        p.fillRect(0, h - 1, w, 1, m_borderColor);
        p.fillRect(0, 0, 1, h, m_borderColor);
        p.fillRect(w - 1, 0, 1, h, m_borderColor);
        break;
    case bsTopLine:
        p.fillRect(0, 0, w, 1, m_borderColor);
        break;
    case bsBottomLine:
        p.fillRect(0, h - 1, w, 1, m_borderColor);
        break;
    case bsLeftLine:
        p.fillRect(0, 0, 1, h, m_borderColor);
        break;
    case bsRightLine:
        p.fillRect(w - 1, 0, 1, h, m_borderColor);
        break;
    }
}
