#include "archiver/window/Main.h"
#include "archiver/window/Bitmap.h"
#include "autobackup/ProgramNames.h"
#include "packaging/ProgramPictures.h"
#include "platform/FileSys.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/Text.h"
#include "platform/ui/VandrelApplication.h"
#include "platform/ui/WindowClass.h"

#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The program's picture on its windows and in the task list, as its menu entry shows it; the
// toolbar's drawn archive box when it cannot be drawn.
QIcon ProgramIcon() {
    const QIcon own = program_pictures::ProgramIcon(QStringLiteral("vandrel"));
    if (!own.isNull())
        return own;
    const TFormBitmap pictures;
    QIcon drawn;
    drawn.addPixmap(pictures.Picture(QStringLiteral("ImageArch")));
    drawn.addPixmap(pictures.Picture(QStringLiteral("ImageArchC")));
    return drawn;
}

} // namespace

int main(int argc, char** argv) {
    platform::ui::VandrelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    // No display name: Qt would append it to every caption, and the captions are given whole.
    QGuiApplication::setDesktopFileName(QStringLiteral("vandrel"));
    platform::ui::EnsureIconTheme();
    QApplication::setWindowIcon(ProgramIcon());
    platform::ui::InstallQtMessageService();

    // Another user could replace what the program reads and writes beside itself.
    const std::string refusal = platform::ProgramFolderRefusal(
        platform::ui::ToFileName(QCoreApplication::applicationDirPath()) + "/", "Vandrel");
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        platform::ui::ShowErrorBox(platform::ui::FromBytes(refusal));
        return 1;
    }

    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i)
        parameters.emplace_back(argv[i]);

    TMainVandrel2002 window;
    // The window class lives as long as the main window, through the unattended run too, so
    // that the scheduler offers no second archiver over that run. When another archiver holds
    // the name already, this one works on without it.
    platform::ui::WindowClassServer server(QString::fromLatin1(autobackup::ArchiverWindowClass));
    bool closedByMessage = false;
    platform::ui::ServeMainWindow(server, window, [&closedByMessage] { closedByMessage = true; });
    server.Listen();

    window.CreateStartupForms();
    window.SetParameters(std::move(parameters));
    bool closed = false;
    try {
        closed = window.FormShow();
    } catch (...) {
        // The window stays open after a failed unattended run or first load.
        platform::ui::ShowErrorBox(std::current_exception());
    }
    // A close asked for during the first load ends the program before the window is shown.
    if (closed || closedByMessage)
        return window.ExitStatus();
    window.show();
    const int code = app.exec();
    // After a failed unattended run the window stayed open; its end is still the run's.
    return code != 0 ? code : window.ExitStatus();
}
