/*
 * Checks TNV_Line by rendering it over a transparent image and collecting its opaque pixels as a
 * set, which is compared with sets built from whole rows and columns. Other tests reach its
 * properties through Qt's property system, count paint events with a PaintCounter filter on a
 * shown parent, and check that Align keeps the line fitted to one edge of its parent as the parent
 * is resized.
 */
#include "common/PaintCounter.h"

#include "components/NV_Line.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;

// The pixels the line paints, over a transparent ground (nothing beneath is drawn).
Pixels painted(TNV_Line& line, QColor* colour = nullptr) {
    // Any pixel with nonzero alpha counts as painted; when colour is given, it receives the colour
    // of the last such pixel scanned, which is enough while all painted pixels share one colour.
    QImage image(line.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    line.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    Pixels out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) {
                out.insert({x, y});
                if (colour)
                    *colour = image.pixelColor(x, y);
            }
    return out;
}

Pixels row(int y, int w) {
    Pixels p;
    for (int x = 0; x < w; ++x)
        p.insert({x, y});
    return p;
}

Pixels column(int x, int h) {
    Pixels p;
    for (int y = 0; y < h; ++y)
        p.insert({x, y});
    return p;
}

// a is taken by value, so the union is built on a copy.
Pixels join(Pixels a, const Pixels& b) {
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace

TEST(NV_Line, NewShapeIsAGreyFrame) {
    TNV_Line line;
    EXPECT_EQ(line.BorderShape(), TNV_Line::bsBox);
    EXPECT_EQ(line.BorderColor(), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(line.Align(), TNV_Line::alNone);
    line.resize(6, 4);
    QColor colour;
    // A 6 by 4 box is its outline only: rows 0 and 3, columns 0 and 5, and nothing inside.
    EXPECT_EQ(painted(line, &colour),
              join(join(row(0, 6), row(3, 6)), join(column(0, 4), column(5, 4))));
    EXPECT_EQ(colour, QColor(0x80, 0x80, 0x80));
}

TEST(NV_Line, EachShapeDrawsOnlyItsEdge) {
    const int w = 7;
    const int h = 4;
    // Each single-edge shape must paint exactly one full row or column of a 7 by 4 line, in the
    // set colour.
    const struct {
        TNV_Line::TBorder_Shape shape;
        Pixels expected;
    } cases[] = {
        {TNV_Line::bsTopLine, row(0, w)},
        {TNV_Line::bsBottomLine, row(h - 1, w)},
        {TNV_Line::bsLeftLine, column(0, h)},
        {TNV_Line::bsRightLine, column(w - 1, h)},
    };
    for (const auto& c : cases) {
        TNV_Line line;
        line.resize(w, h);
        line.SetBorderShape(c.shape);
        line.SetBorderColor(Qt::red);
        QColor colour;
        EXPECT_EQ(painted(line, &colour), c.expected) << c.shape;
        EXPECT_EQ(colour, QColor(Qt::red)) << c.shape;
    }
}

TEST(NV_Line, PropertiesAreReachableByName) {
    TNV_Line line;
    // setProperty returns true for declared properties, so true shows both names are registered;
    // the enum goes in through QVariant::fromValue.
    EXPECT_TRUE(line.setProperty("BorderShape", QVariant::fromValue(TNV_Line::bsLeftLine)));
    EXPECT_TRUE(line.setProperty("BorderColor", QColor(Qt::blue)));
    EXPECT_EQ(line.BorderShape(), TNV_Line::bsLeftLine);
    EXPECT_EQ(line.property("BorderColor").value<QColor>(), QColor(Qt::blue));
}

TEST(NV_Line, RepaintsOnlyWhenAValueChanges) {
    QWidget parent;
    parent.resize(50, 50);
    auto* line = new TNV_Line(&parent);
    line->setGeometry(5, 5, 20, 10);
    parent.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    line->installEventFilter(&counter);

    // Both writers are given the default values, so no paint may follow.
    line->SetBorderShape(TNV_Line::bsBox);
    line->SetBorderColor(QColor(0x80, 0x80, 0x80));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    line->SetBorderShape(TNV_Line::bsTopLine);
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
    counter.paints = 0;
    line->SetBorderColor(Qt::black);
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
}

TEST(NV_Line, AlignKeepsTheShapeOnItsEdgeOfTheParent) {
    QWidget parent;
    parent.resize(200, 100);
    auto* line = new TNV_Line(&parent);
    line->setGeometry(10, 10, 30, 2);
    // Bottom alignment spans the parent's full width at its bottom and keeps the height of 2: y =
    // 100 - 2 = 98.
    line->SetAlign(TNV_Line::alBottom);
    EXPECT_EQ(line->geometry(), QRect(0, 98, 200, 2));
    // A hidden widget gets its resize events only once shown.
    parent.show();
    parent.resize(300, 150);
    // After the parent grows, y = 150 - 2 = 148.
    EXPECT_EQ(line->geometry(), QRect(0, 148, 300, 2));

    line->resize(5, 5);
    // Right alignment keeps the width of 5 at x = 300 - 5 = 295 and takes the parent's full
    // height.
    line->SetAlign(TNV_Line::alRight);
    EXPECT_EQ(line->geometry(), QRect(295, 0, 5, 150));
    // With alNone the line stops following: shrinking the parent leaves its geometry unchanged.
    line->SetAlign(TNV_Line::alNone);
    parent.resize(100, 100);
    EXPECT_EQ(line->geometry(), QRect(295, 0, 5, 150));
}
