/*
 * Builds the store of toolbar pictures. For each entry of kPictures, a theme icon is looked up and
 * rendered at 32 and at 16 pixels. Where the theme gives nothing at a size, a vector glyph is
 * painted in the entry's colour instead. The large form is stored under the name plus "C" and the
 * small form under the bare name. Names() lists the base names in table order and builds that list
 * only once.
 */
#include "archiver/window/Bitmap.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

enum class Glyph { Page, Folder, Box, Program, Plus, Restore, Minus, Lens, Screen, Printer, Check };

// Name is the store key and Theme the icon-theme name. Fallback and Colour describe the picture
// drawn when the theme has no icon.
struct PictureDef {
    const char* Name;
    const char* Theme;
    Glyph Fallback;
    QRgb Colour;
};

// Symbolic names first: the theme's full-colour set is incomplete, and a toolbar of one style
// reads better than a mix.
const std::array<PictureDef, 11> kPictures{{
    {"ImageNew", "document-new", Glyph::Page, 0x2a6cb0},
    {"ImageOpen", "document-open", Glyph::Folder, 0xc08a1e},
    {"ImageArch", "package-x-generic", Glyph::Box, 0x8a5a2b},
    {"ImageSelf", "application-x-executable", Glyph::Program, 0x3c7d3c},
    {"ImageAdd", "list-add", Glyph::Plus, 0x2e8b57},
    {"ImageExtract", "document-revert", Glyph::Restore, 0x2a6cb0},
    {"ImageDell", "list-remove", Glyph::Minus, 0xb03030},
    {"ImageSearch", "edit-find", Glyph::Lens, 0x505a64},
    {"ImageEcran", "video-display", Glyph::Screen, 0x505a64},
    {"ImagePrint", "document-print", Glyph::Printer, 0x505a64},
    {"ImageTest", "emblem-default", Glyph::Check, 0x2e8b57},
}};

// Tries the symbolic variant first, then the plain name, and returns a null icon when neither
// exists. For example, "list-add" is looked up as "list-add-symbolic", then as "list-add".
QIcon ThemeIcon(const char* name) {
    const QString n = QString::fromLatin1(name);
    QIcon icon = QIcon::fromTheme(n + QStringLiteral("-symbolic"));
    if (icon.isNull())
        icon = QIcon::fromTheme(n);
    return icon;
}

// Every glyph is drawn on a 32-unit grid and scaled to the requested size. At size 16 the factor
// is 0.5, so the page corner (8, 3) lands at (4, 1.5). Outlines use a darker pen and fills a
// lighter brush of the same colour.
QPixmap Drawn(Glyph glyph, QColor colour, int size) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QPen pen(colour.darker(130), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(colour.lighter(170));
    switch (glyph) {
    case Glyph::Page: {
        QPainterPath page;
        page.moveTo(8, 3);
        page.lineTo(19, 3);
        page.lineTo(25, 9);
        page.lineTo(25, 29);
        page.lineTo(8, 29);
        page.closeSubpath();
        p.drawPath(page);
        p.drawLine(QPointF(19, 3), QPointF(19, 9));
        p.drawLine(QPointF(19, 9), QPointF(25, 9));
        break;
    }
    case Glyph::Folder:
        p.drawRoundedRect(QRectF(3, 9, 26, 18), 2, 2);
        p.drawRect(QRectF(3, 6, 10, 4));
        break;
    case Glyph::Box:
        p.drawRect(QRectF(4, 10, 24, 18));
        p.drawLine(QPointF(4, 10), QPointF(9, 4));
        p.drawLine(QPointF(28, 10), QPointF(23, 4));
        p.drawLine(QPointF(9, 4), QPointF(23, 4));
        p.drawLine(QPointF(16, 10), QPointF(16, 28));
        break;
    case Glyph::Program:
        p.drawRoundedRect(QRectF(3, 5, 26, 22), 2, 2);
        p.drawLine(QPointF(3, 10), QPointF(29, 10));
        p.drawLine(QPointF(9, 15), QPointF(14, 19));
        p.drawLine(QPointF(14, 19), QPointF(9, 23));
        break;
    case Glyph::Plus:
    case Glyph::Minus:
        // Plus and minus use a thick pen in the base colour with no outline; the plus adds the
        // vertical bar over the shared horizontal one.
        p.setPen(QPen(colour, 5.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
        if (glyph == Glyph::Plus)
            p.drawLine(QPointF(16, 6), QPointF(16, 26));
        break;
    case Glyph::Restore: {
        p.setBrush(Qt::NoBrush);
        // Qt angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
        // clockwise, leaving a gap at the upper left. The filled head sits at the top, where the
        // arc begins.
        p.drawArc(QRectF(6, 6, 20, 20), 90 * 16, -270 * 16);
        QPainterPath head;
        head.moveTo(16, 1);
        head.lineTo(16, 11);
        head.lineTo(10, 6);
        head.closeSubpath();
        p.setBrush(colour);
        p.drawPath(head);
        break;
    }
    case Glyph::Lens:
        p.drawEllipse(QRectF(4, 4, 17, 17));
        p.setPen(QPen(colour.darker(130), 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 19), QPointF(28, 28));
        break;
    case Glyph::Screen:
        p.drawRoundedRect(QRectF(3, 4, 26, 18), 2, 2);
        p.drawLine(QPointF(16, 22), QPointF(16, 27));
        p.drawLine(QPointF(10, 28), QPointF(22, 28));
        break;
    case Glyph::Printer:
        p.drawRect(QRectF(9, 3, 14, 9));
        p.drawRoundedRect(QRectF(3, 12, 26, 11), 2, 2);
        // The white brush gives the paper sheet, drawn over the printer body, a fill of its own.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 19, 14, 10));
        break;
    case Glyph::Check:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
        break;
    }
    return pix;
}

} // namespace

TFormBitmap::TFormBitmap() {
    for (const PictureDef& def : kPictures) {
        const QIcon icon = ThemeIcon(def.Theme);
        const QString name = QString::fromLatin1(def.Name);
        // Each size is tried separately. A null theme icon, or a null pixmap at that size, falls
        // back to the drawn glyph, so every key gets a picture.
        for (const int size : {32, 16}) {
            QPixmap pix = icon.isNull() ? QPixmap() : icon.pixmap(size, size);
            if (pix.isNull())
                pix = Drawn(def.Fallback, QColor(def.Colour), size);
            m_pictures[size == 32 ? name + QLatin1Char('C') : name] = pix;
        }
    }
}

QPixmap TFormBitmap::Picture(const QString& name) const {
    const auto it = m_pictures.find(name);
    return it == m_pictures.end() ? QPixmap() : it->second;
}

const QStringList& TFormBitmap::Names() {
    // This static local is built on the first call and shared afterwards.
    static const QStringList names = [] {
        QStringList list;
        for (const PictureDef& def : kPictures)
            list << QString::fromLatin1(def.Name);
        return list;
    }();
    return names;
}
