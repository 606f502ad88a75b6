/*
 * Shows an error text in a modal stop box owned by the window in front, unless a handler is set,
 * which then gets the text instead. The exception overload rethrows the pointer to reach what();
 * anything not derived from std::exception shows a fixed text.
 */
#include "platform/ui/ErrorBox.h"

#include "platform/ui/Desktop.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/Text.h"

#include <QApplication>
#include <QMessageBox>

#include <stdexcept>

namespace platform::ui {

namespace {

// Built on its first call, so a handler can be set before anything else touches it.
ErrorBoxHandler& handler() {
    static ErrorBoxHandler h;
    return h;
}

} // namespace

QString ApplicationTitle() {
    return QGuiApplication::applicationDisplayName();
}

void SetErrorBoxHandler(ErrorBoxHandler h) {
    handler() = std::move(h);
}

void ShowErrorBox(const QString& text) {
    if (handler()) {
        handler()(text);
        return;
    }
    OwnedMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::NoButton,
                        DialogOwner());
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    FitCaption(box);
    box.exec();
}

void ShowErrorBox(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Our exceptions carry French texts as UTF-8 bytes; a system's may not.
        ShowErrorBox(FromBytes(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Erreur inattendue"));
    }
}

} // namespace platform::ui
