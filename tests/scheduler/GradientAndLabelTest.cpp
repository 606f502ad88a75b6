/*
 * Tests the gradient panel and the hover label. The panel turns its begin and end colours into a
 * 256-entry table using MulDiv; DrawGradient then paints vertical bands of those entries across
 * the width. Painted renders onto a magenta image, so any pixel left unpainted shows. The label
 * tests set its switches, drive MouseEnter and MouseLeave, and check its colour and font.
 */
#include "scheduler/NV_Gradiant.h"
#include "scheduler/NV_Label.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage Painted(TNV_Gradiant& panel, int width, int height) {
    panel.resize(width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter canvas(&image);
    panel.DrawGradient(canvas, width, height);
    return image;
}

} // namespace

// 3*1/2 = 1.5 gives 2 and -1*1/2 = -0.5 gives -1, so halves go away from zero. 126/254 is just
// under a half and gives 0. A zero divisor gives -1. 2000000000*2 exceeds int, yet the result is
// still exact.
TEST(NV_Gradiant, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, result;
    } cases[] = {
        {1, 1, 2, 1},         {3, 1, 2, 2},
        {-1, 1, 2, -1},       {1, -3, 2, -2},
        {127, 1, 254, 1},     {126, 1, 254, 0},
        {254, 510, 255, 508}, {7, 3, 0, -1},
        {1, 254, 254, 1},     {2000000000, 2, 4, 1000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TNV_Gradiant::MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(NV_Gradiant, TableRunsFromBeginToEndAndOneStepPast) {
    TNV_Gradiant panel;
    panel.SetBeginColor(QColor(0, 0, 0));
    panel.SetEndColor(QColor(0xFE, 0, 0));
    const auto table = panel.BuildColors();
    // With end 0xFE the red step is one per entry, so entry i is red i, and entry 255, one step
    // past the end, is 0xFF.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[std::size_t(i)], qRgb(i, 0, 0)) << i;

    // One colour falling, one rising; the step past the end wraps within 8 bits.
    panel.SetBeginColor(QColor(0xFF, 0x00, 0x80));
    panel.SetEndColor(QColor(0x00, 0xFF, 0x80));
    const auto across = panel.BuildColors();
    EXPECT_EQ(across[0], qRgb(0xFF, 0x00, 0x80));
    // Halfway, at entry 127, the falling red has lost 0x80 and the rising green has gained 0x80.
    EXPECT_EQ(across[127], qRgb(0x7F, 0x80, 0x80));
    EXPECT_EQ(across[254], qRgb(0x00, 0xFF, 0x80));
    EXPECT_EQ(across[255], qRgb(0xFF, 0x00, 0x80));
}

TEST(NV_Gradiant, DefaultsAreButtonShadowToSilverResolvedAtPaint) {
    TNV_Gradiant panel;
    // The default begin colour is a palette role, looked up in the panel's current palette each
    // time the table is built.
    EXPECT_EQ(panel.BeginColor(), TNV_Gradiant::TColor(QPalette::Dark));
    EXPECT_EQ(panel.EndColor(), TNV_Gradiant::TColor(QColor(0xC0, 0xC0, 0xC0)));
    QPalette p = panel.palette();
    p.setColor(QPalette::Dark, QColor(0x11, 0x22, 0x33));
    panel.setPalette(p);
    EXPECT_EQ(panel.BuildColors()[0], qRgb(0x11, 0x22, 0x33));
}

TEST(NV_Gradiant, BandsCoverTheWidthWithTheVisibleEntries) {
    TNV_Gradiant panel;
    panel.SetBeginColor(QColor(0, 0, 0));
    panel.SetEndColor(QColor(0xFE, 0, 0));
    const auto table = panel.BuildColors();

    // 510 pixels: 255 bands of two pixels, entries 0 to 254.
    const QImage wide = Painted(panel, 510, 3);
    for (int x = 0; x < 510; ++x) {
        ASSERT_EQ(wide.pixel(x, 0), table[std::size_t(x / 2)]) << x;
        ASSERT_EQ(wide.pixel(x, 2), wide.pixel(x, 0)) << x;
    }

    // Narrower than the band count: some bands are empty, the colours still run end to end.
    const QImage narrow = Painted(panel, 100, 1);
    // At 100 pixels most of the 255 bands get no pixel, yet the ends stay near entries 0 and 254
    // and red never decreases.
    EXPECT_LE(qRed(narrow.pixel(0, 0)), 1);
    EXPECT_GE(qRed(narrow.pixel(99, 0)), 253);
    EXPECT_EQ(qGreen(narrow.pixel(50, 0)), 0);
    for (int x = 1; x < 100; ++x)
        EXPECT_GE(qRed(narrow.pixel(x, 0)), qRed(narrow.pixel(x - 1, 0))) << x;

    panel.SetEndColor(QColor(0, 0, 0));
    // 37 does not divide evenly among 255 bands, yet with one colour no pixel stays magenta.
    const QImage uniform = Painted(panel, 37, 2);
    for (int x = 0; x < 37; ++x)
        EXPECT_EQ(uniform.pixel(x, 1), qRgb(0, 0, 0)) << x;
}

TEST(NV_Gradiant, WidgetPaintsOnlyTheGradient) {
    TNV_Gradiant panel;
    panel.SetBeginColor(QColor(0x20, 0x40, 0x60));
    panel.SetEndColor(QColor(0x20, 0x40, 0x60));
    panel.resize(40, 20);
    // grab renders the widget itself, so corners and centre in the gradient colour show that no
    // frame or background is painted over it.
    const QImage grabbed = panel.grab().toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(39, 19), QPoint(20, 10)})
        EXPECT_EQ(grabbed.pixel(at), qRgb(0x20, 0x40, 0x60));
}

TEST(NV_Label, NewLabelIsBoldBlueWithTheHand) {
    TNV_Label label(QStringLiteral("Changer"));
    EXPECT_TRUE(label.font().bold());
    EXPECT_FALSE(label.font().underline());
    EXPECT_EQ(label.FontColor(), QColor(0, 0, 255));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(label.ACHover());
    EXPECT_TRUE(label.ACUnderline());
    EXPECT_EQ(label.ACColorEnter(), QColor(0, 0, 255));
    EXPECT_EQ(label.ACColorLeave(), QColor(0, 0, 255));
}

// With hover on, entering takes the enter colour and underlines only when that switch is set, and
// leaving sets the leave colour. With hover off the colour stays and nothing is underlined.
TEST(NV_Label, HoverFollowsItsSwitches) {
    struct Case {
        bool hover, underline;
        QColor during;
        bool underlinedDuring;
        QColor after;
    } cases[] = {
        {true, true, QColor(0, 0, 255), true, QColor(Qt::black)},
        {true, false, QColor(0, 0, 255), false, QColor(Qt::black)},
        {false, true, QColor(Qt::darkGreen), false, QColor(Qt::darkGreen)},
    };
    for (const Case& c : cases) {
        TNV_Label label(QStringLiteral("Aucune"));
        QFont italic = label.font();
        italic.setItalic(true);
        label.setFont(italic);
        label.SetFontColor(Qt::darkGreen);
        label.SetACHover(c.hover);
        label.SetACUnderline(c.underline);
        label.SetACColorEnter(QColor(0, 0, 255));
        label.SetACColorLeave(Qt::black);

        label.MouseEnter();
        EXPECT_EQ(label.FontColor(), c.during);
        EXPECT_EQ(label.font().underline(), c.underlinedDuring);
        label.MouseLeave();
        EXPECT_EQ(label.FontColor(), c.after);
        EXPECT_FALSE(label.font().underline());
        // Other styles stay as they were.
        EXPECT_TRUE(label.font().italic());
        EXPECT_TRUE(label.font().bold());
    }
}
