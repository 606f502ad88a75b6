#pragma once

class QWidget;

// Small desktop services in place of the system's: cursor, message pump, icon theme, screen.
namespace platform::ui {

// The hourglass cursor over the whole application; true shows it, false puts the normal
// cursor back. Repeated calls with the same value change nothing.
void SetBusyCursor(bool busy);
bool BusyCursorShown();

// Lets pending user-interface events through.
void ProcessMessages();

// Sets the Adwaita icon theme when the desktop names none, so that QIcon::fromTheme finds
// the toolbar and menu pictures.
void EnsureIconTheme();

// Moves a window to the middle of the primary screen.
void CenterOnScreen(QWidget* window);

// Bits per pixel of the primary screen; 0 without a screen.
int ScreenColorDepth();

} // namespace platform::ui
