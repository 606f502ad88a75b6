/*
 * Builds the about box at a fixed 390 by 152 on a white background. It holds a drawn picture on
 * the left, the title, a grey version label, a two-line notice, a decorative line on the right
 * kept behind the labels, a bevel and an OK button that accepts the dialog. ProgramPicture paints
 * the program's own 72-pixel picture over a soft radial glow; when that picture is null, it draws
 * a simple box figure instead.
 */
#include "archiver/window/About.h"

#include "components/NV_Line.h"
#include "packaging/ProgramPictures.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// The size is set in pixels, like the dialog's fixed coordinates, and the serif style hint lets
// another serif font stand in when Times New Roman is missing.
QFont TimesFont(int pixels, bool bold, bool italic) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// The program's picture, as its menu entry shows it, on a soft disc; a drawn box when it cannot
// be drawn.
QPixmap ProgramPicture() {
    // The pixmap is 100 by 97, the same size as Image1's rectangle, so the label shows it
    // unscaled.
    QPixmap pix(100, 97);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // The glow is centred at (50,48) with radius 48 and fades from pale blue to fully transparent
    // white, so the disc has no hard rim.
    QRadialGradient glow(50, 48, 48);
    glow.setColorAt(0, QColor(0xdd, 0xe8, 0xf6));
    glow.setColorAt(1, QColor(0xff, 0xff, 0xff, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QRectF(2, 1, 96, 95));
    // Drawn at (14,12), the 72-pixel picture ends at (86,84), which roughly centres it in the
    // pixmap.
    const QPixmap own = program_pictures::ProgramPicture(QStringLiteral("vandrel"), 72);
    if (!own.isNull()) {
        p.drawPixmap(14, 12, own);
    } else {
        // A brown-outlined rectangle with a trapezoid on top and a vertical line down its middle.
        p.setPen(QPen(QColor(0x6b, 0x45, 0x20), 2.5));
        p.setBrush(QColor(0xd9, 0xb3, 0x82));
        p.drawRect(QRectF(22, 38, 56, 40));
        p.drawLine(QPointF(22, 38), QPointF(32, 22));
        p.drawLine(QPointF(78, 38), QPointF(68, 22));
        p.drawLine(QPointF(32, 22), QPointF(68, 22));
        p.drawLine(QPointF(50, 38), QPointF(50, 78));
    }
    return pix;
}

} // namespace

TAPropos::TAPropos(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("APropos"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("A propos de ..."));
    setFixedSize(390, 152);
    // Without auto-fill, the palette's white Window colour would not be painted behind the
    // dialog's children.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // The 11-pixel base font is inherited by the labels created without their own font, such as
    // LabelNotice.
    QFont base = font();
    base.setPixelSize(11);
    setFont(base);

    Image1 = MakeLabel(this, "Image1", {}, QRect(8, 9, 100, 97));
    Image1->setPixmap(ProgramPicture());

    LabelTitle = MakeLabel(this, "LabelTitle", QStringLiteral("Vandrel"), QPoint(132, 6),
                           TimesFont(32, true, true));

    // Right of the title whatever width the serif font gives it.
    LabelVersion = MakeLabel(this, "LabelVersion", QStringLiteral("Version 3.00"),
                             QPoint(std::max(255, LabelTitle->geometry().right() + 6), 24),
                             TimesFont(11, true, false));
    // Only WindowText changes, so the label keeps the dialog's white background.
    QPalette grey = LabelVersion->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    LabelVersion->setPalette(grey);

    // The literal's CR is turned into LF so that the notice shows on two lines.
    LabelNotice = MakeLabel(this, "LabelNotice",
                            QStringLiteral("Sauvegarde et restauration de vos fichiers\r"
                                           "dans des archives compressées QMZ.")
                                .replace(QLatin1Char('\r'), QLatin1Char('\n')),
                            QPoint(132, 88));

    NV_Line1 = new TNV_Line(this);
    NV_Line1->setObjectName(QStringLiteral("NV_Line1"));
    // The line spans x 120 to the right edge and stops at y 118, where the bevel begins; lower()
    // puts it beneath its sibling widgets so that it never covers the title or notice.
    NV_Line1->setGeometry(390 - 270, 0, 270, 118);
    NV_Line1->SetBorderShape(TNV_Line::bsLeftLine);
    NV_Line1->lower();

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    // 152 - 34 = 118, which separates the content from the 34-pixel bottom bar.
    Bevel1->setGeometry(0, 152 - 34, 390, 2);

    // (390 - 75) / 2 = 157.5, so x 157 centres the button across the dialog.
    ButtonOk = MakeButton(this, "ButtonOk", QStringLiteral("&Ok"), QRect(157, 124, 75, 22),
                          EnterKey::Presses);
    // The hint has an empty short part: no tooltip, only the long text.
    ButtonOk->setStatusTip(QStringLiteral("Fermer la fiche à propos..."));
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);

    // Called after setFixedSize, so the centring uses the final size.
    platform::ui::CenterOnScreen(this);
}
