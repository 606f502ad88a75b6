#pragma once

#include "platform/MessageService.h"

#include "platform/ui/DialogBorder.h"

#include <QMessageBox>

#include <memory>
#include <utility>

class QShowEvent;
class QWidget;

namespace platform::ui {

// A message box centred over the window it belongs to, or over the screen without one, from
// the first box of the program on.
class OwnedMessageBox : public QMessageBox {
public:
    template <typename... Args>
    explicit OwnedMessageBox(Args&&... args) : QMessageBox(std::forward<Args>(args)...) {
        SetDialogBorder(*this, DialogBorder::Fixed);
    }

protected:
    void showEvent(QShowEvent* event) override;
};

// Message boxes shown with QMessageBox: the caption by type ("Avertissement", "Erreur",
// "Information", "Confirmation", the application title for a plain box), the buttons "&Oui",
// "&Non", "OK", "Annuler", CR shown as a line break.
class QtMessageService : public platform::MessageService {
public:
    platform::ModalResult Show(platform::MsgType type, unsigned buttons,
                               const std::string& text) override;

    // The box Show runs, built but not shown; each button carries its ModalResult in the
    // property "modalResult" (an int).
    static std::unique_ptr<QMessageBox> BuildBox(platform::MsgType type, unsigned buttons,
                                                 const std::string& text,
                                                 QWidget* parent = nullptr);
    // What the box's clicked button stands for (None when it was closed otherwise).
    static platform::ModalResult ResultOf(const QMessageBox& box);
};

// Widens a box so that a window manager's title bar shows its caption whole beside its buttons.
void FitCaption(QMessageBox& box);

// Makes the Qt message-box service the service in force for the rest of the program.
void InstallQtMessageService();

} // namespace platform::ui
