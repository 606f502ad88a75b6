/*
 * Starts the archiver's main window. It builds the application, hands the command-line arguments
 * to the window and calls FormShow. When FormShow reports that the window closed itself, main
 * returns 0 without entering the event loop; otherwise it shows the window and runs the loop.
 */
#include "archiver/Main.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/VandrelApplication.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::ui::VandrelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vandrel"));
    platform::ui::EnsureIconTheme();
    platform::ui::InstallQtMessageService();

    // The loop starts at 1 so that argv[0] is skipped and parameters holds only the user's
    // arguments.
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i)
        parameters.emplace_back(argv[i]);

    TMainVandrel2002 window;
    window.CreateStartupForms();
    window.SetParameters(std::move(parameters));
    bool closed = false;
    try {
        closed = window.FormShow();
    } catch (...) {
        // The window stays open after a failed unattended run or first load.
        platform::ui::ShowErrorBox(std::current_exception());
    }
    if (closed)
        return 0;
    // Also reached when FormShow threw, because closed then keeps its false value.
    window.show();
    return app.exec();
}
