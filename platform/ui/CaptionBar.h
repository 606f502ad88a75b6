#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

namespace platform::ui {

// A window's own title bar, for the windows that must show no border icons. Window managers
// that honour the hints of a title without icons show one; others (openbox keeps its close and
// minimise buttons whatever the hints say) do not, so such a window goes without the manager's
// frame and draws a small caption itself, as a tool window's: its window's title (none for an
// empty title), on the active or inactive colour. A drag on it moves the window.
class CaptionBar : public QWidget {
public:
    explicit CaptionBar(QWidget* parent);

    QString Text() const { return window()->windowTitle(); }

    // The raised border the window manager would have drawn round the window; called from
    // the window's own paint event.
    static void PaintBorder(QWidget& window);
    // The width of that border on each side.
    static constexpr int kBorder = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> m_dragFrom;
};

} // namespace platform::ui
