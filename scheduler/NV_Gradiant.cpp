/*
 * Paints the panel's gradient. Each paint resolves both colours against the current palette,
 * builds a 256-entry colour table between them, and fills vertical bands of it into an off-screen
 * image that is then drawn at the top left. Band edges and colour steps both come from MulDiv's
 * rounded division. A setter repaints only when the new colour differs.
 */
#include "scheduler/NV_Gradiant.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>

TNV_Gradiant::TNV_Gradiant(QWidget* parent) : QWidget(parent) {}

void TNV_Gradiant::SetBeginColor(const TColor& color) {
    if (color == m_beginColor)
        return;
    m_beginColor = color;
    update();
}

void TNV_Gradiant::SetEndColor(const TColor& color) {
    if (color == m_endColor)
        return;
    m_endColor = color;
    update();
}

QColor TNV_Gradiant::Resolve(const TColor& color) const {
    // A palette role is looked up again at every call, so a palette change shows at the next
    // paint.
    if (const auto* role = std::get_if<QPalette::ColorRole>(&color))
        return palette().color(*role);
    return std::get<QColor>(color);
}

// Example: MulDiv(128, 100, 255) = (12800 + 127) / 255 = 50, and MulDiv(-3, 1, 2) = -2, the half
// rounded away from zero.
int TNV_Gradiant::MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

TNV_Gradiant::ColorTable TNV_Gradiant::BuildColors() const {
    const QColor from = Resolve(m_beginColor);
    const QColor to = Resolve(m_endColor);
    const int r0 = from.red(), g0 = from.green(), b0 = from.blue();
    const int r1 = to.red(), g1 = to.green(), b1 = to.blue();
    ColorTable table{};
    for (int i = 0; i < int(table.size()); ++i) {
        // Kept to the low 8 bits: entry 255 may step past 0 or 255.
        const int r = (r0 + MulDiv(i, r1 - r0, BandCount - 1)) & 0xFF;
        const int g = (g0 + MulDiv(i, g1 - g0, BandCount - 1)) & 0xFF;
        const int b = (b0 + MulDiv(i, b1 - b0, BandCount - 1)) & 0xFF;
        table[std::size_t(i)] = qRgb(r, g, b);
    }
    return table;
}

void TNV_Gradiant::DrawGradient(QPainter& canvas, int width, int height) const {
    if (width <= 0 || height <= 0)
        return;
    const ColorTable colors = BuildColors();
    QImage bitmap(width, height, QImage::Format_RGB32);
    QPainter bands(&bitmap);
    // Band 255 starts at the right edge: only entries 0 to 254 are seen.
    for (int i = 0; i <= BandCount; ++i) {
        // At width 475, band 0 spans pixels 0 to 2 and band 1 spans 2 to 4; below 255 pixels some
        // bands round to zero width and are skipped.
        const int left = MulDiv(i, width, BandCount);
        const int right = MulDiv(i + 1, width, BandCount);
        if (right > left)
            bands.fillRect(left, 0, right - left, height, QColor(colors[std::size_t(i)]));
    }
    // The image's painter is ended before the image is drawn onto the widget.
    bands.end();
    canvas.drawImage(0, 0, bitmap);
}

void TNV_Gradiant::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    DrawGradient(canvas, width(), height());
}
