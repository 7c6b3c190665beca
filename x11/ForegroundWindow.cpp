/*
 * Asks the X server to bring a window, given by its X11 id, to the front and give it the input
 * focus, using the connection Qt already holds. When a window manager announces that it supports
 * the active-window request, the request goes to that manager as a client message on the root
 * window; otherwise the window is restacked and focused directly. The result is NotX11 when no X11
 * connection exists; Sent means only that the requests were flushed, not that the window came to
 * the front.
 */
#include "ForegroundWindow.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// xcb replies are allocated with malloc, so free releases them.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name, std::size_t length)
{
    // only_if_exists is 1, so a name the server has never seen yields XCB_ATOM_NONE instead of
    // creating the atom; a failed reply also gives NONE.
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(length), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

template <std::size_t N> xcb_atom_t atom(xcb_connection_t *connection, const char (&name)[N])
{
    // N counts the literal's terminating null, so "_NET_ACTIVE_WINDOW" has N = 19 and sends length
    // 18.
    return atom(connection, name, N - 1);
}

XcbReply<xcb_get_property_reply_t> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name,
                                            xcb_atom_t type, uint32_t maxLength)
{
    // maxLength counts 32-bit units and the property is not deleted, so 4096 reads up to 16384
    // bytes.
    return XcbReply<xcb_get_property_reply_t>(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, maxLength), nullptr));
}

// Whether a window manager that understands the active-window request runs.
bool windowManagerActivates(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    // Because the names are only looked up, any missing name means no window manager using them
    // has registered.
    if (supported == XCB_ATOM_NONE || check == XCB_ATOM_NONE || active == XCB_ATOM_NONE)
        return false;

    const auto wmCheck = property(connection, root, check, XCB_ATOM_WINDOW, 1);
    // The check property must hold at least one window id.
    if (!wmCheck || xcb_get_property_value_length(wmCheck.get()) < int(sizeof(xcb_window_t)))
        return false;

    const auto list = property(connection, root, supported, XCB_ATOM_ATOM, 4096);
    if (!list)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(list.get()));
    // The value length is in bytes, so dividing by the size of an atom gives the number of atoms.
    const int count = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == active)
            return true;
    }
    return false;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Only the first screen's root is used; with no screens the result is XCB_WINDOW_NONE.
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

ForegroundRequest bringWindowToFront(quint32 window)
{
    // qGuiApp is null without a GUI application, and the native interface is null on platforms
    // other than X11.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return ForegroundRequest::NotX11;

    const xcb_window_t root = rootWindow(connection);
    if (root != XCB_WINDOW_NONE && windowManagerActivates(connection, root)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        // The message names the window to activate but goes to the root, where the substructure
        // masks let the window manager receive it.
        event.window = window;
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2; // the request comes from a pager, on the user's behalf
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = XCB_WINDOW_NONE;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // With no such window manager, the window is raised above its siblings and given the
        // focus, which returns to its parent if it goes away.
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
    return ForegroundRequest::Sent;
}
