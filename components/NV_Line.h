#pragma once

#include <QColor>
#include <QWidget>

// The line and frame shape of the dialogs: a one-pixel frame around the whole control or one
// line along one of its edges; nothing else is painted.
class TNV_Line : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(TBorder_Shape BorderShape READ BorderShape WRITE SetBorderShape)
    Q_PROPERTY(TAlign Align READ Align WRITE SetAlign)

public:
    enum TBorder_Shape { bsBox, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine };
    Q_ENUM(TBorder_Shape)

    // Docking to an edge of the parent, kept as the parent is resized.
    enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
    Q_ENUM(TAlign)

    static inline const QColor kDefaultColor{0x80, 0x80, 0x80};

    explicit TNV_Line(QWidget* parent = nullptr);

    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& color);

    TBorder_Shape BorderShape() const { return m_borderShape; }
    void SetBorderShape(TBorder_Shape shape);

    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyAlign();

    QColor m_borderColor;
    TBorder_Shape m_borderShape = bsBox;
    TAlign m_align = alNone;
};
