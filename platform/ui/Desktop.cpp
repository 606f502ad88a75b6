#include "platform/ui/Desktop.h"

#include "platform/MessageService.h"
#include "platform/Shell.h"
#include "platform/ui/Guarded.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

namespace platform::ui {

namespace {

bool g_busy = false;

// Listens for one opener's verdict from the event loop, until the verdict or the deadline.
class OpenerWatch : public QObject {
public:
    OpenerWatch(platform::ShellOpening opening, std::function<void(int)> done, QObject* parent)
        : QObject(parent), m_opening(std::move(opening)), m_done(std::move(done)),
          m_notifier(new QSocketNotifier(m_opening.Fd(), QSocketNotifier::Read, this)) {
        setObjectName(QStringLiteral("OpenerWatch"));
        ConnectGuarded(m_notifier, &QSocketNotifier::activated, this, [this] {
            // Off while the descriptor may be closed under it.
            m_notifier->setEnabled(false);
            m_opening.ReadReport();
            if (m_opening.Decided())
                finish();
            else
                m_notifier->setEnabled(true);
        });
        m_deadline.setSingleShot(true);
        ConnectGuarded(&m_deadline, &QTimer::timeout, this, [this] {
            m_notifier->setEnabled(false);
            m_opening.StopWaiting();
            finish();
        });
        m_deadline.start(platform::OpenerVerdictMs());
    }

private:
    void finish() {
        m_deadline.stop();
        const int code = m_opening.Code();
        std::function<void(int)> done = std::exchange(m_done, {});
        deleteLater();
        if (done)
            done(code);
    }

    platform::ShellOpening m_opening;
    std::function<void(int)> m_done;
    QSocketNotifier* m_notifier;
    QTimer m_deadline;
};

} // namespace

void SetBusyCursor(bool busy) {
    // Like the system's screen cursor this is a state, not a count: one call undoes any number.
    if (busy == g_busy)
        return;
    g_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

bool BusyCursorShown() {
    return g_busy;
}

void ProcessMessages() {
    QCoreApplication::processEvents();
}

void EnsureIconTheme() {
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

namespace {

// The window manager's frame round the last framed window seen with one.
QMargins g_lastFrame;

bool Framed(const QWidget* window) {
    return !(window->windowFlags() & Qt::FramelessWindowHint);
}

// The frame the window manager puts round a framed window that is shown; none before.
QMargins ShownFrame(const QWidget* window) {
    if (!Framed(window) || !window->isVisible() || !window->windowHandle())
        return {};
    const QMargins frame = window->windowHandle()->frameMargins();
    if (!frame.isNull())
        g_lastFrame = frame;
    return frame;
}

// The frame a window has, or will have once shown.
QMargins ExpectedFrame(const QWidget* window) {
    if (!Framed(window))
        return {};
    if (const QMargins shown = ShownFrame(window); !shown.isNull())
        return shown;
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (top != window && !ShownFrame(top).isNull())
            break;
    return g_lastFrame;
}

// Where a window goes: its frame centred on the area, from the frame it has or will have.
QRect CentredGeometry(const QWidget* window, const QRect& area) {
    const QMargins frame = ExpectedFrame(window);
    QRect outer = QRect(QPoint(), window->size()).marginsAdded(frame);
    outer.moveCenter(area.center());
    return outer.marginsRemoved(frame);
}

// Places a window again once it is shown, with its own frame and the area as it is then: the
// frame it was placed with was another window's, and the geometry Qt has for a window that has
// just been mapped can still be wrong for an instant.
class PlaceAgain : public QObject {
public:
    PlaceAgain(QWidget* window, std::function<QRect()> area)
        : QObject(window), m_area(std::move(area)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The first paint comes once the window manager has framed the window.
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            deleteLater();
            const QRect wanted = CentredGeometry(window, m_area());
            if (wanted != window->geometry())
                window->setGeometry(wanted);
        }
        return false;
    }

private:
    std::function<QRect()> m_area;
};

void Place(QWidget* window, std::function<QRect()> area) {
    for (QObject* child : window->children())
        if (auto* pending = dynamic_cast<PlaceAgain*>(child)) {
            window->removeEventFilter(pending);
            delete pending;
        }
    // The client area's place, not the frame's: Qt turns a frame position into a client one by
    // a frame it may not know yet, and the window manager may add it once more.
    window->setGeometry(CentredGeometry(window, area()));
    if (Framed(window) && ShownFrame(window).isNull())
        new PlaceAgain(window, std::move(area));
}

} // namespace

void CenterOn(QWidget* window, const QRect& area) {
    if (window)
        Place(window, [area] { return area; });
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    CenterOn(window, screen->availableGeometry());
}

void CenterOverOwner(QWidget* window) {
    if (!window)
        return;
    // From the geometry the owner was given: the position Qt maps a freshly shown window to
    // the screen with can still be its frame's origin.
    Place(window, [window] {
        const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        if (owner && owner->isVisible())
            return owner->frameGeometry();
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    });
}

namespace {

// A window that can own a dialog: shown, and neither a tool window (the wait window, always
// in front) nor a popup.
bool CanOwn(const QWidget* window) {
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    const Qt::WindowType type = window->windowType();
    return type != Qt::Tool && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

} // namespace

QWidget* DialogOwner() {
    if (QWidget* modal = QApplication::activeModalWidget(); CanOwn(modal))
        return modal;
    if (QWidget* active = QApplication::activeWindow(); CanOwn(active))
        return active->window();
    // No window has the focus (the window manager has not given it back yet): the program's
    // main window, the first top-level window that is neither a dialog nor a tool.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowType() == Qt::Window && CanOwn(top))
            return top;
    return nullptr;
}

int ScreenColorDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 0;
}

void ShellOpenAsync(const std::string& file, const std::string& folder, QObject* context,
                    std::function<void(int code)> done) {
    platform::ShellOpening opening = platform::BeginShellOpen(file, {}, folder);
    if (opening.Decided()) {
        if (done)
            done(opening.Code());
        return;
    }
    new OpenerWatch(std::move(opening), std::move(done),
                    context ? context : QCoreApplication::instance());
}

void ShellOpenFileAsync(const std::string& file, const std::string& folder, QObject* context) {
    ShellOpenAsync(file, folder, context, [file, folder](int code) {
        if (code > 32)
            return;
        const std::string text = platform::ShellErrorText(code, file, folder);
        if (!text.empty())
            platform::MessageDlg(text, platform::MsgType::Error, platform::mbOK);
    });
}

} // namespace platform::ui
