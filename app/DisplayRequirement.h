#pragma once

#include <QString>

// What keeps the window from opening, found before any Qt object exists: on a
// display it cannot open, Qt's xcb platform aborts the process with a hint to
// reinstall it. Looks at the platform the program will run on (Qt's -platform
// argument, else QT_QPA_PLATFORM, else xcb outside a Wayland session) and only
// for xcb at the display it will use (-display, else DISPLAY). Platforms chosen
// otherwise, offscreen among them, are Qt's to judge.
//
// Empty when the program may go on; otherwise the one line to print.
QString displayProblem(int argc, const char *const *argv);
