#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

// A label that acts as a link: while the mouse is over it, it takes ACColorEnter and, with
// ACUnderline, an underline; ACColorLeave when the mouse has left. New labels are bold and
// blue with the hand cursor.
class TNV_Label : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool ACHover READ ACHover WRITE SetACHover)
    Q_PROPERTY(bool ACUnderline READ ACUnderline WRITE SetACUnderline)
    Q_PROPERTY(QColor ACColorEnter READ ACColorEnter WRITE SetACColorEnter)
    Q_PROPERTY(QColor ACColorLeave READ ACColorLeave WRITE SetACColorLeave)

public:
    static inline const QColor kBlue{0x00, 0x00, 0xFF};

    explicit TNV_Label(QWidget* parent = nullptr);
    explicit TNV_Label(const QString& text, QWidget* parent = nullptr);

    bool ACHover() const { return m_hover; }
    void SetACHover(bool value) { m_hover = value; }
    bool ACUnderline() const { return m_underline; }
    void SetACUnderline(bool value) { m_underline = value; }
    QColor ACColorEnter() const { return m_colorEnter; }
    void SetACColorEnter(const QColor& value) { m_colorEnter = value; }
    QColor ACColorLeave() const { return m_colorLeave; }
    void SetACColorLeave(const QColor& value) { m_colorLeave = value; }

    // The text colour.
    QColor FontColor() const;
    void SetFontColor(const QColor& color);

    // The mouse comes over the label, and leaves it.
    void MouseEnter();
    void MouseLeave();

    // A left click: pressed and released over the label.
    std::function<void(TNV_Label* Sender)> OnClick;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetUnderline(bool on);

    bool m_hover = true;
    bool m_underline = true;
    QColor m_colorEnter = kBlue;
    QColor m_colorLeave = kBlue;
    bool m_pressed = false;
};
