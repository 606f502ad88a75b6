#pragma once

#include <QApplication>

#include <functional>

namespace platform::ui {

// The application object of both programs: an exception that escapes a user action is shown in
// the application's error box and the program goes on.
class VandrelApplication : public QApplication {
    Q_OBJECT
public:
    VandrelApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs one delivery; an exception it throws is shown in the error box and gives false.
bool DeliverShowingErrors(const std::function<bool()>& deliver);

} // namespace platform::ui
