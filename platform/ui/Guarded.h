#pragma once

#include "platform/ui/VandrelApplication.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace platform::ui {

// Wraps a handler for a signal connection: what it throws ends in the application's error box
// here, so that no exception unwinds through Qt's frames. The handler may take the signal's
// arguments or none.
template <typename F> auto Guarded(F handler) {
    // The choice is made outside the inner lambda: clang 14 does not discard the other branch
    // there.
    return [handler = std::move(handler)](auto&&... args) mutable {
        if constexpr (std::is_invocable_v<F&, decltype(args)...>)
            DeliverShowingErrors([&] {
                handler(std::forward<decltype(args)>(args)...);
                return true;
            });
        else
            DeliverShowingErrors([&] {
                handler();
                return true;
            });
    };
}

// The same for a member function of a receiver, given the signal's arguments it takes.
template <typename Object, typename Method> auto Guarded(Object* object, Method method) {
    return Guarded([object, method](auto&&... args) -> decltype(std::invoke(
                                                        method, object,
                                                        std::forward<decltype(args)>(args)...)) {
        return std::invoke(method, object, std::forward<decltype(args)>(args)...);
    });
}

} // namespace platform::ui
