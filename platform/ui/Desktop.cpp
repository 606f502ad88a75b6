#include "platform/ui/Desktop.h"

#include "platform/MessageService.h"
#include "platform/Shell.h"
#include "platform/ui/Guarded.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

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

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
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
