#pragma once

#include <QApplication>
#include <QFont>

#include <functional>

namespace platform::ui {

// The application object of both programs: an exception that escapes a user action is shown in
// the application's error box and the program goes on. It also sets up the French desktop below
// before the first window: Qt's own texts, the forms' fonts and their default font.
class VandrelApplication : public QApplication {
    Q_OBJECT
public:
    VandrelApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs one delivery; an exception it throws is shown in the error box and gives false.
bool DeliverShowingErrors(const std::function<bool()>& deliver);

// Installs Qt's French texts (file, folder and print dialogs, standard buttons), whatever the
// user's locale, as translators owned by `owner`; deleting them takes the texts back out. False
// when the translation files are not installed.
bool InstallQtFrench(QObject* owner);

// The fonts the forms name are not on a free desktop: each is mapped onto the free font of the
// same metrics (MS Sans Serif and Arial onto Liberation Sans, Times New Roman onto Liberation
// Serif, Courier New onto Liberation Mono), so that texts fit where the forms place them.
void MapFormFonts();

// The forms' default font: MS Sans Serif, 11 pixels high.
QFont FormFont();

} // namespace platform::ui
