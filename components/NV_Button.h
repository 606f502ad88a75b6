#pragma once

#include "components/TextFont.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// A flat button painted in one of three looks: normal, mouse over it, and down. It has no
// pressing logic of its own: it reports clicks, and shows the down look while Down is set.
class TNV_Button : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Border READ Border WRITE SetBorder)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(QColor NormalColor READ NormalColor WRITE SetNormalColor)
    Q_PROPERTY(TTextFont NormalTextColor READ NormalTextColor WRITE SetNormalTextColor)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(QColor DownColor READ DownColor WRITE SetDownColor)
    Q_PROPERTY(TTextFont DownTextColor READ DownTextColor WRITE SetDownTextColor)
    Q_PROPERTY(QColor OverColor READ OverColor WRITE SetOverColor)
    Q_PROPERTY(TTextFont OverTextColor READ OverTextColor WRITE SetOverTextColor)
    Q_PROPERTY(QColor CadreColor READ CadreColor WRITE SetCadreColor)
    Q_PROPERTY(bool CadreOver READ CadreOver WRITE SetCadreOver)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(bool Enfoncement READ Enfoncement WRITE SetEnfoncement)
    Q_PROPERTY(QImage Image READ Image WRITE SetImage)
    Q_PROPERTY(QImage ImageOver READ ImageOver WRITE SetImageOver)
    Q_PROPERTY(QImage ImageDown READ ImageDown WRITE SetImageDown)
    Q_PROPERTY(int ImageLeft READ ImageLeft WRITE SetImageLeft)
    Q_PROPERTY(QColor ImageMask READ ImageMask WRITE SetImageMask)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    explicit TNV_Button(QWidget* parent = nullptr);

    bool Border() const { return m_border; }
    void SetBorder(bool value);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& value);
    QColor NormalColor() const { return m_normalColor; }
    void SetNormalColor(const QColor& value);
    const TTextFont& NormalTextColor() const { return m_normalText; }
    void SetNormalTextColor(const TTextFont& value);
    bool Down() const { return m_down; }
    void SetDown(bool value);
    QColor DownColor() const { return m_downColor; }
    void SetDownColor(const QColor& value);
    const TTextFont& DownTextColor() const { return m_downText; }
    void SetDownTextColor(const TTextFont& value);
    QColor OverColor() const { return m_overColor; }
    void SetOverColor(const QColor& value);
    const TTextFont& OverTextColor() const { return m_overText; }
    void SetOverTextColor(const TTextFont& value);
    QColor CadreColor() const { return m_cadreColor; }
    void SetCadreColor(const QColor& value);
    bool CadreOver() const { return m_cadreOver; }
    void SetCadreOver(bool value);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    // Left edge of the caption, in pixels; a byte, so wider values keep their low 8 bits.
    int Margin() const { return m_margin; }
    void SetMargin(int value);
    // Shift caption and picture one pixel right and down in the over and down looks.
    bool Enfoncement() const { return m_enfoncement; }
    void SetEnfoncement(bool value) { m_enfoncement = value; }
    // Picture of the normal look, and the fallback of the other two. Setting it moves the
    // caption right of the picture.
    const QImage& Image() const { return m_image; }
    void SetImage(const QImage& value);
    const QImage& ImageOver() const { return m_imageOver; }
    void SetImageOver(const QImage& value);
    const QImage& ImageDown() const { return m_imageDown; }
    void SetImageDown(const QImage& value);
    int ImageLeft() const { return m_imageLeft; }
    void SetImageLeft(int value);
    // The picture colour that is not copied: the ground shows through it.
    QColor ImageMask() const { return m_imageMask; }
    void SetImageMask(const QColor& value);
    // Leaves the background unpainted, so that the parent shows behind the button.
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);
    int Tag() const { return m_tag; }
    void SetTag(int value) { m_tag = value; }

    // The mouse is over the button (between enter and leave).
    bool IsOver() const { return m_over; }

    // A left click: pressed and released over the button.
    std::function<void(TNV_Button* Sender)> OnClick;

    // The picture as it is copied onto a ground: pixels of the mask colour become the fill
    // colour, or transparent when fill is invalid (a clear brush).
    static QImage MaskCopy(const QImage& picture, const QColor& mask, const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    template <typename T> void Store(T& field, const T& value);
    template <typename T> void Assign(T& field, const T& value);

    bool m_border = false;
    QColor m_borderColor{0x00, 0x00, 0x00};
    QColor m_normalColor{0x80, 0x80, 0x80};
    TTextFont m_normalText;
    bool m_down = false;
    QColor m_downColor{0xFF, 0xFF, 0xFF};
    TTextFont m_downText;
    QColor m_overColor{0x80, 0x80, 0x80};
    TTextFont m_overText;
    QColor m_cadreColor{0xFF, 0x00, 0x00};
    bool m_cadreOver = true;
    QString m_caption = QStringLiteral("NV_Button");
    std::uint8_t m_margin = 10;
    bool m_enfoncement = false;
    QImage m_image;
    QImage m_imageOver;
    QImage m_imageDown;
    std::uint8_t m_imageLeft = 2;
    QColor m_imageMask{0x00, 0x00, 0x00};
    bool m_transparent = false;
    int m_tag = 0;

    bool m_over = false;
    bool m_pressed = false;
};
