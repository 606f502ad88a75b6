/*
 * Polls the event loop every 10 ms, at most 1001 times, until a visible modal widget other than
 * ignore is active, then runs the action once on it. A global generation counter lets
 * CancelModalActions end every waiting chain of polls.
 */
#include "platform/ui/ModalDriver.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace platform::ui {

namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 1000;

// Polls of an older generation stop; CancelModalActions starts a new one.
unsigned g_generation = 0;

void poll(std::shared_ptr<std::function<void(QWidget*)>> action, QPointer<QWidget> ignore,
          unsigned generation, int left) {
    if (generation != g_generation)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && modal != ignore.data()) {
        (*action)(modal);
        return;
    }
    if (left > 0)
        QTimer::singleShot(kPollMs, [=] { poll(action, ignore, generation, left - 1); });
}

} // namespace

void ActOnNextModal(std::function<void(QWidget* modal)> action, QWidget* ignore) {
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(action));
    // Becomes null if ignore is destroyed, so a deleted widget is never compared.
    QPointer<QWidget> guard(ignore);
    const unsigned generation = g_generation;
    QTimer::singleShot(0, [=] { poll(shared, guard, generation, kMaxPolls); });
}

void CancelModalActions() {
    ++g_generation;
}

} // namespace platform::ui
