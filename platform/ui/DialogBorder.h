#pragma once

#include <Qt>

class QWidget;

namespace platform::ui {

// The borders of the programs' dialogs and boxes.
enum class DialogBorder {
    Fixed,    // a title with the close button alone; the size does not change
    Sizeable, // a title with maximise and close buttons, no minimise; the size may change
};

// The window flags of that border for a dialog (Qt::Dialog).
Qt::WindowFlags DialogBorderFlags(DialogBorder border);

// Gives the dialog that border. Some window managers (openbox) show their minimise and
// maximise buttons whatever the flags say; under them a fixed dialog is also marked, each time
// it shows, as a window type they frame with a title and a close button alone.
void SetDialogBorder(QWidget& dialog, DialogBorder border);

// The window manager names itself so; for the tests.
bool WindowManagerShowsEveryButton();

} // namespace platform::ui
