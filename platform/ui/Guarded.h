#pragma once

#include "platform/ui/VandrelApplication.h"

#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

namespace platform::ui {

// A handler that takes none of the signal's arguments. The arguments stay parameters so that the
// call is only compiled where it is made: clang compiles a call that depends on nothing already
// where Guarded is instantiated, for handlers that do take the arguments too.
template <typename F, typename... Args> void CallWithoutArguments(F& handler, Args&&...) {
    handler();
}

// Wraps a handler for a signal connection: what it throws ends in the application's error box
// here, so that no exception unwinds through Qt's frames. The handler may take the signal's
// arguments or none.
template <typename F> auto Guarded(F handler) {
    return [handler = std::move(handler)](auto&&... args) mutable {
        DeliverShowingErrors([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                CallWithoutArguments(handler, args...);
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

// Connects a signal, through Guarded, to a member function of the receiver or to a handler that
// lives as long as the receiver: the connection ends with it.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, Receiver* receiver,
                                       Handler handler) {
    if constexpr (std::is_member_function_pointer_v<Handler>)
        return QObject::connect(sender, signal, receiver, Guarded(receiver, handler));
    else
        return QObject::connect(sender, signal, receiver, Guarded(std::move(handler)));
}

} // namespace platform::ui
