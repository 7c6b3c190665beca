/*
 * Opens a short-lived connection to the named display and reports a failed connection or a missing
 * screen as a phrase; empty means both checks passed.
 */
#include "X11Display.h"

#include <xcb/xcb.h>

#include <memory>

namespace {

// Deleter for the unique_ptr, so every return below disconnects.
struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

} // namespace

QString x11DisplayProblem(const QByteArray &display)
{
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");

    int screen = 0;
    // xcb_connect never returns null: a failed connection is one in an error state.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display.constData(), &screen));
    const QString name = QString::fromLocal8Bit(display);
    if (xcb_connection_has_error(connection.get()) != 0)
        return QStringLiteral("cannot connect to X display '%1'").arg(name);
    // xcb_connect sets screen from the name: ":0.2" on a server with two roots gives 2, which is
    // out of range.
    if (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(connection.get())))
        return QStringLiteral("X display '%1' has no screen %2").arg(name).arg(screen);
    return {};
}
