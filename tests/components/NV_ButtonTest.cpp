/*
 * Checks the TNV_Button widget by rendering it into a transparent ARGB image and reading pixel
 * colours, so each look (normal, over, down, disabled, transparent) is judged by what it actually
 * paints. Helpers send enter and leave events to put the button in its over look, build solid
 * pictures, and locate ink by comparing pixels with a ground colour. The paint-count tests place
 * the button in a shown parent and count paint events through a PaintCounter filter. The click
 * test feeds raw mouse events and watches the OnClick callback. Each test builds its own button,
 * so no state passes between tests.
 */
#include "components/NV_Button.h"
#include "common/PaintCounter.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Distinct colours, so that a sampled pixel tells which brush or frame drew it; kGrey is the
// default normal and over colour that the first test expects.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kOver(0x20, 0xA0, 0x20);
const QColor kDown(0xFF, 0xFF, 0xFF);
const QColor kFrame(0x00, 0x00, 0xC0);
const QColor kCadre(0xFF, 0x00, 0x00);

// The button as it paints itself over a transparent ground.
QImage render(TNV_Button& button) {
    // A fresh image filled with transparent separates pixels the button painted from pixels it
    // left alone, which the Transparent tests read as alpha 0.
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void enter(TNV_Button& button) {
    // Sending the enter event straight to the widget gives it the over look without a real pointer
    // or a shown window; the local, window and screen positions are all (5, 5).
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &e);
}

void leave(TNV_Button& button) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&button, &e);
}

QImage solid(int w, int h, const QColor& colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A crisp font, so that glyph pixels carry exactly the font colour.
TTextFont crispFont(const QColor& colour) {
    TTextFont f;
    f.Font.setPixelSize(14);
    f.Font.setBold(true);
    // With antialiasing off, glyph edges are not blended, so hasPixel can find the text colour by
    // exact equality.
    f.Font.setStyleStrategy(QFont::NoAntialias);
    f.Color = colour;
    return f;
}

// Bounding box of the pixels that differ from the ground colour.
QRect inkBox(const QImage& image, const QColor& ground) {
    // Starts as a null QRect and grows with each differing pixel; if no pixel differs it stays
    // invalid, which callers assert against.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != ground)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Stops at the first exact match; false means no pixel has that colour.
bool hasPixel(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

TEST(NV_Button, NewButtonIsAGreyCaptionedButton) {
    TNV_Button button;
    EXPECT_EQ(button.size(), QSize(75, 25));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button.Caption(), QStringLiteral("NV_Button"));
    EXPECT_EQ(button.Margin(), 10);
    EXPECT_EQ(button.ImageLeft(), 2);
    EXPECT_EQ(button.NormalColor(), kGrey);
    EXPECT_EQ(button.OverColor(), kGrey);
    EXPECT_EQ(button.DownColor(), QColor(Qt::white));
    EXPECT_EQ(button.CadreColor(), QColor(Qt::red));
    EXPECT_EQ(button.BorderColor(), QColor(Qt::black));
    EXPECT_EQ(button.ImageMask(), QColor(Qt::black));
    EXPECT_TRUE(button.CadreOver());
    EXPECT_FALSE(button.Border() || button.Down() || button.Enfoncement() || button.Transparent());
    EXPECT_TRUE(button.Image().isNull());

    // Corners (0,0) and (74,24) of the default 75 by 25 button carry the normal colour, so no
    // frame is drawn by default.
    const QImage image = render(button);
    EXPECT_EQ(image.pixelColor(0, 0), kGrey);
    EXPECT_EQ(image.pixelColor(74, 24), kGrey);
    // The caption starts at the margin and is centred on the height.
    const QRect ink = inkBox(image, kGrey);
    // Without any ink the bounds checks below would mean nothing, so the test stops here if the
    // caption drew nothing.
    ASSERT_TRUE(ink.isValid());
    // A left edge from 10 to 12 allows for the glyph's side bearing past the margin of 10; the
    // ink's vertical middle must lie within 2 pixels of row 12, half of 25.
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.left(), 12);
    EXPECT_LE(std::abs((ink.top() + ink.bottom()) / 2 - 12), 2);
}

TEST(NV_Button, SettingAPictureMovesTheCaptionRightOfIt) {
    const struct {
        int width;
        int margin;
    } cases[] = {{16, 20}, {0, 2}, {300, 48}}; // 304 keeps its low 8 bits
    // Expected margins are the picture width plus 4 (16 gives 20; 300 gives 304, which keeps 48 in
    // its low 8 bits), and 2 for a null picture.
    for (const auto& c : cases) {
        TNV_Button button;
        // A width of 0 stands for a null QImage, not a zero-sized one.
        button.SetImage(c.width ? solid(c.width, 8, Qt::red) : QImage());
        EXPECT_EQ(button.Margin(), c.margin) << c.width;
        button.SetImageLeft(40);
        EXPECT_EQ(button.Margin(), c.margin) << "ImageLeft does not move the caption again";
    }
}

TEST(NV_Button, EachLookPaintsItsColoursFrameFontAndPicture) {
    const QColor normalText(0xC0, 0x00, 0xC0), overText(0x00, 0x60, 0xFF),
        downText(0xFF, 0x80, 0x00);
    const QColor picNormal(0x10, 0x20, 0x30), picOver(0x40, 0x50, 0x60), picDown(0x70, 0x80, 0x90);
    // The rows show that a disabled button still takes the over ground but keeps the normal text
    // and picture and no cadre. An enabled button that is over shows the cadre colour with
    // CadreOver set, and no frame without it even when Border is on. Down beats over, and down
    // without a down picture falls back to Image.
    const struct {
        const char* name;
        bool down, over, enabled, border, cadreOver, withDownImage;
        QColor ground;
        std::optional<QColor> frame;
        QColor text, picture;
    } cases[] = {
        {"normal", false, false, true, false, true, true, kGrey, {}, normalText, picNormal},
        {"normal with border", false, false, true, true, true, true, kGrey, kFrame, normalText,
         picNormal},
        {"over", false, true, true, false, true, true, kOver, kCadre, overText, picOver},
        {"over without cadre", false, true, true, true, false, true, kOver, {}, overText, picOver},
        {"over disabled", false, true, false, false, true, true, kOver, {}, normalText, picNormal},
        {"over disabled with border", false, true, false, true, true, true, kOver, kFrame,
         normalText, picNormal},
        {"down beats over", true, true, true, true, true, true, kDown, kFrame, downText, picDown},
        {"down falls back to Image",
         true,
         false,
         true,
         false,
         true,
         false,
         kDown,
         {},
         downText,
         picNormal},
    };
    // Each row starts from a fresh 120 by 30 button with the same colours, fonts and pictures;
    // only the row's flags differ, and enter comes last so the over look applies to the final
    // state.
    for (const auto& c : cases) {
        TNV_Button button;
        button.resize(120, 30);
        button.SetOverColor(kOver);
        button.SetBorderColor(kFrame);
        button.SetCadreColor(kCadre);
        button.SetNormalTextColor(crispFont(normalText));
        button.SetOverTextColor(crispFont(overText));
        button.SetDownTextColor(crispFont(downText));
        button.SetImage(solid(6, 6, picNormal));
        button.SetImageOver(solid(6, 6, picOver));
        if (c.withDownImage)
            button.SetImageDown(solid(6, 6, picDown));
        button.SetCaption(QStringLiteral("WWW"));
        button.SetBorder(c.border);
        button.SetCadreOver(c.cadreOver);
        button.setEnabled(c.enabled);
        button.SetDown(c.down);
        if (c.over)
            enter(button);

        const QImage image = render(button);
        // (0,0) and (119,15) lie on the outer edge, where a frame shows if one is drawn; (100,15)
        // is inside the button and right of the short caption, so it shows the ground.
        EXPECT_EQ(image.pixelColor(0, 0), c.frame.value_or(c.ground)) << c.name;
        EXPECT_EQ(image.pixelColor(119, 15), c.frame.value_or(c.ground)) << c.name;
        EXPECT_EQ(image.pixelColor(100, 15), c.ground) << c.name;
        EXPECT_TRUE(hasPixel(image, c.text)) << c.name;
        // The 6 by 6 picture spans columns 2 to 7 and rows 12 to 17, since (30 - 6) div 2 = 12.
        EXPECT_EQ(image.pixelColor(4, 14), c.picture) << c.name; // ImageLeft 2, (30 - 6) div 2
    }
}

TEST(NV_Button, EnfoncementShiftsOnlyTheOverAndDownLooks) {
    const QColor pic(0x12, 0x34, 0x56);
    // Returns the top-left of the pixels in the picture's colour; the caption is emptied so that
    // only the picture can carry that colour.
    auto picturePlace = [&](bool down, bool over, bool enfoncement) {
        TNV_Button button;
        button.SetCaption(QString());
        button.SetImage(solid(5, 5, pic));
        button.SetEnfoncement(enfoncement);
        button.SetDown(down);
        if (over)
            enter(button);
        const QImage image = render(button);
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == pic)
                    box |= QRect(x, y, 1, 1);
        return box.topLeft();
    };
    // A 5 by 5 picture on the 25-high button sits at (2, (25 - 5) div 2) = (2, 10). Enfoncement
    // moves it by (1,1) in the down and over looks, and down without Enfoncement leaves it in
    // place.
    EXPECT_EQ(picturePlace(false, false, false), QPoint(2, 10));
    EXPECT_EQ(picturePlace(false, false, true), QPoint(2, 10));
    EXPECT_EQ(picturePlace(true, false, true), QPoint(3, 11));
    EXPECT_EQ(picturePlace(false, true, true), QPoint(3, 11));
    EXPECT_EQ(picturePlace(true, false, false), QPoint(2, 10));

    auto captionBox = [](bool enfoncement) {
        TNV_Button button;
        // The down colour equals the grey ground, so the only ink is the caption, whose box must
        // move by exactly (1,1) with Enfoncement.
        button.SetDownColor(kGrey);
        button.SetDown(true);
        button.SetEnfoncement(enfoncement);
        return inkBox(render(button), kGrey);
    };
    EXPECT_EQ(captionBox(true), captionBox(false).translated(1, 1));
}

TEST(NV_Button, APictureTallerThanTheButtonIsCentredTruncatingTowardZero) {
    // 28 rows on a 25-pixel button: (25 - 28) div 2 = -1, so the button's row 0 shows row 1.
    QImage picture(4, 28, QImage::Format_ARGB32);
    // Each row's red channel is its index plus 1, so a sampled pixel tells which source row is
    // shown: button row 24 shows source row 25, red 26.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(y + 1, 0x40, 0x40));
    TNV_Button button;
    button.SetCaption(QString());
    button.SetImage(picture);
    const QImage image = render(button);
    EXPECT_EQ(image.pixelColor(2, 0), QColor(2, 0x40, 0x40));
    EXPECT_EQ(image.pixelColor(2, 24), QColor(26, 0x40, 0x40));
}

TEST(NV_Button, MaskColourTakesTheBrushOfTheMomentOrShowsBeneath) {
    const QColor key(0xFF, 0x00, 0xFF);
    // The rows show what is painted in place of a key pixel: the brush last used (clear brush
    // after a caption, the frame colour, or the background colour), or nothing at all when a
    // transparent button draws a caption.
    const struct {
        const char* name;
        bool caption, border, transparent;
        QColor expected; // at the masked pixel; transparent = shows what lies beneath
    } cases[] = {
        {"caption drawn: clear brush", true, true, false, kGrey},
        {"frame drawn: frame colour", false, true, false, kFrame},
        {"nothing drawn: background colour", false, false, false, kGrey},
        {"transparent still gives the background colour", false, false, true, kGrey},
        {"transparent with a caption shows the ground", true, false, true, QColor(Qt::transparent)},
    };
    for (const auto& c : cases) {
        TNV_Button button;
        button.SetBorderColor(kFrame);
        button.SetImageMask(key);
        button.SetBorder(c.border);
        button.SetTransparent(c.transparent);
        if (!c.caption)
            button.SetCaption(QString());
        QImage picture = solid(6, 6, Qt::darkGreen);
        // The key sits in the picture's top-left pixel, which lands on button pixel (2, 9).
        picture.setPixelColor(0, 0, key);
        button.SetImage(picture); // the caption moves right of it

        const QImage image = render(button);
        const QColor at = image.pixelColor(2, 9); // (25 - 6) div 2 = 9
        // An expected alpha of 0 means the ground should show through, so only the alpha is
        // compared there.
        if (c.expected.alpha() == 0)
            EXPECT_EQ(at.alpha(), 0) << c.name;
        else
            EXPECT_EQ(at, c.expected) << c.name;
        // (3,10) is picture pixel (1,1), not the key, so it keeps the picture's own colour in each
        // case.
        EXPECT_EQ(image.pixelColor(3, 10), QColor(Qt::darkGreen)) << c.name;
    }
}

TEST(NV_Button, TransparentFillsNoBackgroundInAnyLook) {
    // Look 0 is normal, 1 is over with the cadre off, 2 is down; (30,12) is an inner pixel with no
    // caption or picture on it.
    for (int look = 0; look < 3; ++look) {
        TNV_Button button;
        button.SetCaption(QString());
        button.SetTransparent(true);
        button.SetDown(look == 2);
        if (look == 1) {
            button.SetCadreOver(false);
            enter(button);
        }
        EXPECT_EQ(render(button).pixelColor(30, 12).alpha(), 0) << look;
    }
}

TEST(NV_Button, EnterAndLeavePaintAtOnceAlsoWhenDisabled) {
    // A shown parent gives the button a real paint path; events pending from show and setEnabled
    // are drained before counting starts.
    QWidget parent;
    parent.resize(100, 40);
    auto* button = new TNV_Button(&parent);
    parent.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    button->installEventFilter(&counter);
    button->setEnabled(false);
    QCoreApplication::processEvents();
    counter.paints = 0;

    // No processEvents call follows enter or leave, so the counts show that the repaint happens
    // inside the event itself, even though the button is disabled.
    enter(*button);
    EXPECT_TRUE(button->IsOver());
    EXPECT_EQ(counter.paints, 1);
    leave(*button);
    EXPECT_FALSE(button->IsOver());
    EXPECT_EQ(counter.paints, 2);
}

TEST(NV_Button, WritersRepaintOnlyOnChangeButAlwaysCopyAnotherPicture) {
    QWidget parent;
    parent.resize(100, 40);
    auto* button = new TNV_Button(&parent);
    parent.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    button->installEventFilter(&counter);
    // Counts the paints caused by one change, draining the event queue so that deferred updates
    // are counted too.
    auto paintsAfter = [&](auto change) {
        counter.paints = 0;
        change();
        QCoreApplication::processEvents();
        return counter.paints;
    };
    // The first two writers are given values the button already holds; SetEnfoncement(true)
    // changes a flag the first test showed false, and is still expected to paint nothing.
    EXPECT_EQ(paintsAfter([&] { button->SetNormalColor(kGrey); }), 0);
    EXPECT_EQ(paintsAfter([&] { button->SetCaption(QStringLiteral("NV_Button")); }), 0);
    // No paint is expected when the button's own Image() is passed back, while a separately made
    // null image with the same content paints.
    EXPECT_EQ(paintsAfter([&] { button->SetImage(button->Image()); }), 0);
    EXPECT_EQ(paintsAfter([&] { button->SetEnfoncement(true); }), 0);
    EXPECT_GE(paintsAfter([&] { button->SetNormalColor(Qt::blue); }), 1);
    EXPECT_GE(paintsAfter([&] { button->SetImage(QImage()); }), 1); // another object, same content

    // The button keeps its own copy.
    QImage mine = solid(4, 4, Qt::red);
    button->SetImage(mine);
    mine.fill(Qt::blue);
    EXPECT_EQ(button->Image().pixelColor(0, 0), QColor(Qt::red));
}

TEST(NV_Button, ClickNeedsALeftPressAndReleaseOverTheButton) {
    TNV_Button button;
    TNV_Button* sender = nullptr;
    int clicks = 0;
    // Records the sender and counts the calls, so the test checks both that a click happened and
    // which button reported it.
    button.OnClick = [&](TNV_Button* s) {
        sender = s;
        ++clicks;
    };
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton b) {
        // The buttons held during the event: the pressed button on a press, none on a release.
        QMouseEvent e(type, at, button.mapToGlobal(at), b,
                      type == QEvent::MouseButtonPress ? b : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &e);
    };
    // The release at (12,12) is still inside the 75 by 25 button, so this press and release make
    // one click.
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {12, 12}, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, &button);

    // None of these may click: the release at x 200 is outside the button, the right button does
    // not click, and the last left release has no left press before it.
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {200, 12}, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton); // no press before it
    EXPECT_EQ(clicks, 1);
}
