#include "platform/ui/DialogBorder.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#ifdef VANDREL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace platform::ui {

namespace {

#ifdef VANDREL_HAVE_XCB

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The value of a window's property, its bytes; empty when it has none of that type.
std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 256), nullptr);
    std::string value;
    if (reply && reply->type == type)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

// The name the running window manager gives itself (_NET_WM_NAME of its check window).
std::string WindowManagerName(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    const std::string check =
        Property(c, screen->root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t))
        return {};
    xcb_window_t manager;
    std::memcpy(&manager, check.data(), sizeof manager);
    return Property(c, manager, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"));
}

bool ShowsEveryButton(xcb_connection_t* c) {
    return c && WindowManagerName(c) == "Openbox";
}

// Openbox gives a toolbar window a title with a close button alone; the dialog type follows
// for any other reader.
void MarkCloseButtonAlone(QWidget& dialog) {
    xcb_connection_t* c = Connection();
    if (!ShowsEveryButton(c))
        return;
    const xcb_atom_t types[] = {Atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"),
                                Atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(dialog.winId()),
                        Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types);
    xcb_flush(c);
}

#else

void MarkCloseButtonAlone(QWidget&) {}

#endif

// Marks the dialog between its native window's creation and its mapping.
class BorderMark : public QObject {
public:
    explicit BorderMark(QWidget& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            MarkCloseButtonAlone(*static_cast<QWidget*>(watched));
        return false;
    }
};

} // namespace

Qt::WindowFlags DialogBorderFlags(DialogBorder border) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (border == DialogBorder::Fixed)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    else
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

void SetDialogBorder(QWidget& dialog, DialogBorder border) {
    // Keeps the kind of window it is (a viewer is a window of its own, not a dialog).
    const Qt::WindowType type = dialog.windowType() == Qt::Window ? Qt::Window : Qt::Dialog;
    dialog.setWindowFlags((DialogBorderFlags(border) & ~Qt::WindowType_Mask) | type);
    if (border != DialogBorder::Fixed)
        return;
    for (QObject* child : dialog.children())
        if (dynamic_cast<BorderMark*>(child))
            return;
    new BorderMark(dialog);
}

bool WindowManagerShowsEveryButton() {
#ifdef VANDREL_HAVE_XCB
    return ShowsEveryButton(Connection());
#else
    return false;
#endif
}

} // namespace platform::ui
