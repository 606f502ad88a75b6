/*
 * A small borderless busy window, always in front, whose bar steps by one every 100 ms and starts
 * again from empty once full, with the timer running even while the window is hidden. The
 * constructor builds the caption bar and a fixed 290 x 100 client area holding the picture, the
 * text and the bar, then watches every event of the application. While the window is visible,
 * showing any other modal window hides it and records that window. When that window hides,
 * ComeBack is queued and shows the busy window again. Close hides it and drops that record, and
 * closeEvent refuses every other way of closing it.
 */
#include "archiver/dialogs/Wait.h"

#include "platform/ui/CaptionBar.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using platform::ui::MakeLabel;

namespace {

// Top of the bar's range. One step per 100 ms tick gives a sweep of ten ticks, plus one tick to
// reset, about 1.1 s.
constexpr int kBarMax = 10;

// Uses the theme icon when the theme has one, else the style's drive icon, sized 32 x 32 to fill
// Image1's rectangle.
QPixmap waitPicture() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("package-x-generic"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon.pixmap(32, 32);
}

} // namespace

TFormWait::TFormWait(QWidget* parent)
    // A narrow caption of its own with no text and no border icons (see CaptionBar); it never
    // takes the focus, so Escape still reaches the window whose work it shows.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("FormWait"));
    setWindowTitle(QString());
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    constexpr int border = platform::ui::CaptionBar::kBorder;
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(border, border, border, border);
    frame->setSpacing(0);
    frame->addWidget(new platform::ui::CaptionBar(this));
    Client = platform::ui::Make<QWidget>(this, "Client");
    Client->setFixedSize(290, 100);
    frame->addWidget(Client);
    // Must follow the last addWidget: the fixed size is the caption plus the 100-pixel client plus
    // the borders the layout reports.
    setFixedSize(frame->sizeHint());

    Image1 = MakeLabel(Client, "Image1", {}, QRect(129, 9, 32, 32));
    Image1->setPixmap(waitPicture());

    LabelWait = MakeLabel(Client, "LabelWait", {}, QRect(2, 51, 286, 18));
    LabelWait->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    LabelWait->setFont(font);
    QPalette labelPal = LabelWait->palette();
    labelPal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    LabelWait->setPalette(labelPal);

    ProgressBar1 = platform::ui::Make<QProgressBar>(Client, "ProgressBar1");
    ProgressBar1->setGeometry(5, 75, 280, 17);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, kBarMax);
    ProgressBar1->setValue(0);

    // Runs for the life of the window, shown or not.
    Timer1 = platform::ui::Make<QTimer>(this, "Timer1");
    Timer1->setInterval(100);
    platform::ui::ConnectGuarded(Timer1, &QTimer::timeout, this, &TFormWait::Timer1Timer);
    Timer1->start();
    // An application-wide filter, so that a modal window shown by any code is noticed, not only a
    // child of this one.
    qApp->installEventFilter(this);
}

void TFormWait::FormShow() {
    ProgressBar1->setRange(0, kBarMax);
    ProgressBar1->setValue(0);
}

void TFormWait::Timer1Timer() {
    // Wraps at the top: at 10 the next tick resets to 0 instead of going to 11.
    if (ProgressBar1->value() >= kBarMax)
        FormShow();
    else
        ProgressBar1->setValue(ProgressBar1->value() + 1);
}

void TFormWait::Update() {
    repaint();
}

void TFormWait::Close() {
    m_steppedAsideFor = nullptr;
    hide();
}

bool TFormWait::Shown() const {
    // Also true while hidden for a modal dialog, so callers still treat the window as up and their
    // later Close still clears the record.
    return isVisible() || m_steppedAsideFor;
}

bool TFormWait::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Its own Show is skipped, and only a visible busy window steps aside, so a dialog shown while
    // it is already hidden records nothing.
    if (type == QEvent::Show && isVisible() && watched != this) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->isModal()) {
            m_steppedAsideFor = widget;
            hide();
        }
    } else if (type == QEvent::Hide && watched == m_steppedAsideFor) {
        // Once that dialog is gone.
        QTimer::singleShot(0, this, platform::ui::Guarded(this, &TFormWait::ComeBack));
    }
    return QWidget::eventFilter(watched, event);
}

void TFormWait::ComeBack() {
    // The dialog may be showing again before this queued call runs, or Close may already have
    // cleared the record. The QPointer also becomes null if the dialog was destroyed.
    if (!m_steppedAsideFor || m_steppedAsideFor->isVisible())
        return;
    m_steppedAsideFor = nullptr;
    show();
}

void TFormWait::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    platform::ui::CaptionBar::PaintBorder(*this);
}

void TFormWait::showEvent(QShowEvent* event) {
    // show() from ComeBack is not spontaneous either, so coming back re-centers the window and
    // restarts the bar from empty.
    if (!event->spontaneous()) {
        platform::ui::CenterOnScreen(this);
        FormShow();
    }
    QWidget::showEvent(event);
}

void TFormWait::closeEvent(QCloseEvent* event) {
    // Neither the user nor the window manager closes it: its callers hide it with Close.
    event->ignore();
}
