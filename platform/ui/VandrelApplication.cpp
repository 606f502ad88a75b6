#include "platform/ui/VandrelApplication.h"

#include "platform/ui/ErrorBox.h"

namespace platform::ui {

bool DeliverShowingErrors(const std::function<bool()>& deliver)
{
    try {
        return deliver();
    } catch (...) {
        ShowErrorBox(std::current_exception());
        return false;
    }
}

VandrelApplication::VandrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VandrelApplication::notify(QObject* receiver, QEvent* event)
{
    return DeliverShowingErrors([&] { return QApplication::notify(receiver, event); });
}

} // namespace platform::ui
