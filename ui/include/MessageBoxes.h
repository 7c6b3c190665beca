#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's two kinds of message box. Every box goes through here, so a test
// can record what would be shown.
//
// A box runs a nested event loop. Shown from inside a handler at work (a socket
// read, a library delivery, a send), that loop would run other events while the
// handler's own work stands half done, and a socket whose read handler has not
// returned never signals new data again. So a box asked for is shown once the
// event loop is back at its top: after the handler that raised it has returned.
// Boxes are shown one at a time, in the order they were asked for.
namespace MessageBoxes {

enum class Kind { Error, Warning };

// The error box for an error that ended a handler; titled with the application
// title ("Halvane QIRO").
void showError(QWidget *parent, const QString &text);

// A warning box with one OK button.
void showWarning(QWidget *parent, const QString &title, const QString &text);

// Whether a box has been asked for and not yet answered.
bool isPending();

// While set, boxes are handed to `recorder` instead of being shown; it answers
// by returning, and may run an event loop meanwhile, as a real box does.
using Recorder = std::function<void(Kind kind, const QString &title, const QString &text)>;
void setRecorder(Recorder recorder);

} // namespace MessageBoxes
