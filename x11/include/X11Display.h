#pragma once

#include <QByteArray>
#include <QString>

// Qt's xcb platform ends the process with abort() when it cannot open its
// display, so a program that wants a window asks this first and can say in
// its own words what is missing.
//
// Empty when the X server named by `display` (in DISPLAY's syntax) accepts a
// connection and has the screen it names; otherwise the reason as a short
// phrase: "DISPLAY is not set" for an empty name, or "cannot connect to X
// display ':9'".
QString x11DisplayProblem(const QByteArray &display);
