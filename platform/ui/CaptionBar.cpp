/*
 * Draws a frameless window's caption and drags the window by it. Watching the parent repaints the
 * strip when the title or activation changes; a left press stores the cursor's offset from the
 * window, moves keep that offset while the button is held, and any release ends the drag.
 */
#include "platform/ui/CaptionBar.h"

#include <qdrawutil.h>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

CaptionBar::CaptionBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Caption"));
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // One line of the bold font plus 6 pixels of margin.
    setFixedHeight(fontMetrics().height() + 6);
    // The parent must not be null; it is dereferenced here.
    parent->installEventFilter(this);
}

void CaptionBar::PaintBorder(QWidget& window) {
    QPainter painter(&window);
    qDrawWinPanel(&painter, window.rect(), window.palette());
}

bool CaptionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() &&
        (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ActivationChange))
        update();
    return QWidget::eventFilter(watched, event);
}

void CaptionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool active = window()->isActiveWindow();
    painter.fillRect(rect(), palette().color(active ? QPalette::Highlight : QPalette::Dark));
    painter.setPen(palette().color(active ? QPalette::HighlightedText : QPalette::Light));
    const QRect text = rect().adjusted(6, 0, -6, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(Text(), Qt::ElideRight, text.width()));
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // For example, a cursor at (300,120) over a window at (250,100) gives an offset of (50,20), so
    // a cursor at (400,200) puts the window at (350,180).
    m_dragFrom = event->globalPosition().toPoint() - window()->pos();
}

void CaptionBar::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragFrom && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - *m_dragFrom);
}

void CaptionBar::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

} // namespace platform::ui
