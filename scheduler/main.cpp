#include "platform/ui/Desktop.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/Text.h"
#include "platform/ui/VandrelApplication.h"
#include "platform/ui/WindowClass.h"
#include "scheduler/CloseCommand.h"
#include "scheduler/MainOrlimet.h"
#include "scheduler/Pictures.h"

#include <QCoreApplication>

#include <cstring>

int main(int argc, char** argv) {
    // Needs no display: the uninstall may run where there is none.
    if (argc == 2 && std::strcmp(argv[1], orlimet::CloseSwitch) == 0) {
        QCoreApplication core(argc, argv);
        return orlimet::CloseSchedulerStartedFrom(
            platform::ui::ToFileName(QCoreApplication::applicationDirPath()) + "/");
    }
    platform::ui::VandrelApplication app(argc, argv);
    const QString windowClass = QString::fromLatin1(TFormOrlimet::WindowClass);
    if (platform::ui::FindWindowClass(windowClass))
        return 0;
    // Listening at once narrows the moment in which a second copy could start too.
    platform::ui::WindowClassServer server(windowClass);
    if (!server.Listen())
        return 0;

    QApplication::setApplicationName(QStringLiteral("Orlimet"));
    // No display name: Qt would append it to every caption, and the captions are given whole.
    QGuiApplication::setDesktopFileName(QStringLiteral("orlimet"));
    // The main window is never shown: closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(orlimet::OrlimetIcon());
    platform::ui::EnsureIconTheme();
    platform::ui::InstallQtMessageService();

    const std::string exeDir =
        platform::ui::ToFileName(QCoreApplication::applicationDirPath()) + "/";
    TFormOrlimet form(exeDir);
    QObject::connect(&server, &platform::ui::WindowClassServer::closeRequested, &form,
                     &QWidget::close);
    QObject::connect(&form, &TFormOrlimet::Closed, &app, &QCoreApplication::quit);
    return app.exec();
}
