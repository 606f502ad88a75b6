/*
 * Paints the program's pictures with QPainter onto transparent pixmaps: a clock over an archive
 * box laid out on a 64-unit grid and scaled to any size, an icon built from it at seven sizes, and
 * three fixed 16 × 16 link pictures.
 */
#include "scheduler/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace orlimet {

namespace {

// Filled transparent because a new pixmap's contents are undefined; whatever no shape covers stays
// see-through.
QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap OrlimetPicture(int size) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 64 × 64 grid; size 16 gives a scale of 0.25, so the box at x
    // 6 starts at 1.5 pixels.
    p.scale(size / 64.0, size / 64.0);

    // The archive box.
    p.setPen(QPen(QColor(0x5A, 0x3E, 0x1B), 2));
    p.setBrush(QColor(0xD9, 0xA5, 0x5B));
    p.drawRoundedRect(QRectF(6, 34, 52, 26), 3, 3);
    p.setBrush(QColor(0xC4, 0x8A, 0x3C));
    p.drawRect(QRectF(4, 30, 56, 8));
    p.setBrush(QColor(0x5A, 0x3E, 0x1B));
    p.drawRoundedRect(QRectF(24, 44, 16, 5), 2, 2);

    // The clock, set at eight.
    p.setPen(QPen(QColor(0x1F, 0x3F, 0x8F), 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 24), 19, 19);
    p.setPen(QPen(QColor(0x1F, 0x3F, 0x8F), 1.5));
    // Twelve ticks 30 degrees apart, each from radius 13.5 to 16 inside the face of radius 19;
    // save and restore undo each rotation.
    for (int hour = 0; hour < 12; ++hour) {
        p.save();
        p.translate(32, 24);
        p.rotate(hour * 30.0);
        p.drawLine(QPointF(0, -16), QPointF(0, -13.5));
        p.restore();
    }
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 24), QPointF(32, 11));
    p.save();
    p.translate(32, 24);
    // Qt turns clockwise with y pointing down, so 240 degrees from straight up points the hour
    // hand at 240 / 30 = 8.
    p.rotate(240.0);
    p.drawLine(QPointF(0, 0), QPointF(0, -9));
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC0, 0x20, 0x20));
    p.drawEllipse(QPointF(32, 24), 2.2, 2.2);
    return pixmap;
}

QIcon OrlimetIcon() {
    QIcon icon;
    // Each size is painted afresh rather than scaled from one pixmap.
    for (const int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(OrlimetPicture(size));
    return icon;
}

QPixmap ChangePicture() {
    QPixmap pixmap = blank(16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8A, 0x6A, 0x10), 1));
    p.setBrush(QColor(0xE8, 0xC0, 0x4A));
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(13.5, 5);
    back.lineTo(13.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(0xF8, 0xDA, 0x78));
    QPainterPath front;
    front.moveTo(1.5, 13.5);
    front.lineTo(4, 7.5);
    front.lineTo(15, 7.5);
    front.lineTo(13.5, 13.5);
    front.closeSubpath();
    p.drawPath(front);
    return pixmap;
}

QPixmap ClearPicture() {
    QPixmap pixmap = blank(16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC8, 0x1E, 0x1E), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
    return pixmap;
}

QPixmap JournalPicture() {
    QPixmap pixmap = blank(16);
    QPainter p(&pixmap);
    p.setPen(QColor(0x50, 0x50, 0x50));
    p.setBrush(Qt::white);
    p.drawRect(2, 1, 11, 14);
    p.setPen(QColor(0x30, 0x60, 0xB0));
    for (int y = 4; y <= 12; y += 2)
        p.drawLine(4, y, 11, y);
    return pixmap;
}

} // namespace orlimet
