#pragma once

#include <QtGlobal>

// Asks the desktop to bring another program's top-level window to the front.
//
// On X11 this is the window manager's active-window request (_NET_ACTIVE_WINDOW),
// sent as a pager would, which window managers honour without focus-stealing
// checks; where no such window manager runs, the window is raised and given the
// input focus directly. A stale or made-up window id does no harm: the X server
// answers it with an error that is only logged.
enum class ForegroundRequest {
    Sent,
    NotX11, // the display is not an X11 one: nothing was done
};

ForegroundRequest bringWindowToFront(quint32 window);
