#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace platform::ui {

// The application title: the caption of plain message boxes and of the error box.
QString ApplicationTitle();

// The application's error box: stop icon, application title, one OK button.
void ShowErrorBox(const QString& text);
// Shows what an exception says (what() of a std::exception) in the error box.
void ShowErrorBox(std::exception_ptr error);

// Replaces the box by a handler (tests record the texts); an empty handler restores the box.
using ErrorBoxHandler = std::function<void(const QString& text)>;
void SetErrorBoxHandler(ErrorBoxHandler handler);

} // namespace platform::ui
