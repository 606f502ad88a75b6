#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <array>
#include <variant>

class QPainter;

// A panel painted wholly as a horizontal gradient from BeginColor at the left edge to EndColor
// at the right, in 255 bands; its child controls paint over it.
class TNV_Gradiant : public QWidget {
    Q_OBJECT
public:
    // A fixed colour, or a system colour looked up in the palette at every paint.
    using TColor = std::variant<QColor, QPalette::ColorRole>;

    static constexpr int BandCount = 255;
    using ColorTable = std::array<QRgb, 256>;

    explicit TNV_Gradiant(QWidget* parent = nullptr);

    const TColor& BeginColor() const { return m_beginColor; }
    void SetBeginColor(const TColor& color);
    const TColor& EndColor() const { return m_endColor; }
    void SetEndColor(const TColor& color);

    // The colour as painted now.
    QColor Resolve(const TColor& color) const;

    // Entry i runs from the begin colour (0) to the end colour (254); 255 lies one step past.
    ColorTable BuildColors() const;
    void DrawGradient(QPainter& canvas, int width, int height) const;

    // a * b / c in 64 bits, rounded to the nearest, halves away from zero; -1 when c is 0.
    static int MulDiv(int a, int b, int c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor m_beginColor = QPalette::Dark;
    TColor m_endColor = QColor(0xC0, 0xC0, 0xC0);
};
