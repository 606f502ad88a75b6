#pragma once

#include <functional>
#include <string>

class QObject;
class QRect;
class QWidget;

// Small desktop services in place of the system's: cursor, message pump, icon theme, screen.
namespace platform::ui {

// The hourglass cursor over the whole application; true shows it, false puts the normal
// cursor back. Repeated calls with the same value change nothing.
void SetBusyCursor(bool busy);
bool BusyCursorShown();

// The hourglass for a scope; the cursor it found comes back after, so scopes nest.
class BusyCursorScope {
public:
    BusyCursorScope() : m_was(BusyCursorShown()) { SetBusyCursor(true); }
    ~BusyCursorScope() { SetBusyCursor(m_was); }
    BusyCursorScope(const BusyCursorScope&) = delete;
    BusyCursorScope& operator=(const BusyCursorScope&) = delete;

private:
    bool m_was;
};

// Lets pending user-interface events through.
void ProcessMessages();

// Sets the Adwaita icon theme when the desktop names none, so that QIcon::fromTheme finds
// the toolbar and menu pictures.
void EnsureIconTheme();

// Moves a window, the window manager's frame included, to the middle of the primary screen.
void CenterOnScreen(QWidget* window);

// Moves a top-level window so that its frame is centred on that area of the screen. A window
// not shown yet has no frame of its own: the frame last seen round another window stands for
// it, and when its own differs once it shows, the window is placed again with it.
void CenterOn(QWidget* window, const QRect& area);

// Centres a box or a dialog over the window it belongs to (its parent's window), from the
// geometry that window was given; over the screen when it has none shown.
void CenterOverOwner(QWidget* window);

// The window a box or a dialog opened now belongs to: the modal dialog in front, else the
// active window, else the program's main window while it is shown; null when no window shows.
// Given as parent, the box is transient for it (no taskbar entry of its own) and centred over
// it, not left to the hidden window that Qt gives the parentless ones.
QWidget* DialogOwner();

// Bits per pixel of the primary screen; 0 without a screen.
int ScreenColorDepth();

// Opens a file through the shell as platform::ShellOpen does, without waiting on this thread:
// the opener's exit is watched from the event loop, and done gets the launcher code when the
// verdict comes (before the call returns when it is known at once, such as a missing file).
// Each opening has its own watch, a child of context (the application when null): when
// context goes first, the watch stops listening and done never runs.
void ShellOpenAsync(const std::string& file, const std::string& folder, QObject* context,
                    std::function<void(int code)> done);

// The shell's opening of a file for the user, as ShellOpenFile does it: a failure shows the
// French message of its code in an error box, when the verdict comes.
void ShellOpenFileAsync(const std::string& file, const std::string& folder, QObject* context);

} // namespace platform::ui
