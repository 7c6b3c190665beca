#pragma once

#include <functional>

class QWidget;

// Runs one event handler. An error that escapes it ends the handler there and is
// shown in the error box; the window then goes on serving events. Exceptions must
// not cross Qt's event loop, so every handler of the window is run through here.
void runGuarded(QWidget *window, const std::function<void()> &handler);
