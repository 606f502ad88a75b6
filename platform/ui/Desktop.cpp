#include "platform/ui/Desktop.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QScreen>
#include <QWidget>

namespace platform::ui {

namespace {
bool g_busy = false;
}

void SetBusyCursor(bool busy)
{
    // Like the system's screen cursor this is a state, not a count: one call undoes any number.
    if (busy == g_busy)
        return;
    g_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

bool BusyCursorShown()
{
    return g_busy;
}

void ProcessMessages()
{
    QCoreApplication::processEvents();
}

void EnsureIconTheme()
{
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

void CenterOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

int ScreenColorDepth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 0;
}

} // namespace platform::ui
