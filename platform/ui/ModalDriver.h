#pragma once

#include <functional>

class QWidget;

// For GUI tests: acts on a modal window as soon as it is up, so that nothing blocks a test.
namespace platform::ui {

// Polls QApplication::activeModalWidget() from the event loop and calls action with the first
// modal widget that is not `ignore`; gives up by itself after a bounded number of polls.
void ActOnNextModal(std::function<void(QWidget* modal)> action, QWidget* ignore = nullptr);

// Drops every action still waiting for its modal (at the end of a test).
void CancelModalActions();

} // namespace platform::ui
