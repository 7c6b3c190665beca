#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's two kinds of message box. Every box goes through here, so a test
// can record what would be shown and let the action carry on unblocked.
namespace MessageBoxes {

enum class Kind { Error, Warning };

// The error box for an error that ended a handler; titled with the application
// title ("Halvane QIRO").
void showError(QWidget *parent, const QString &text);

// A warning box with one OK button.
void showWarning(QWidget *parent, const QString &title, const QString &text);

// While set, boxes are handed to `recorder` instead of being shown.
using Recorder = std::function<void(Kind kind, const QString &title, const QString &text)>;
void setRecorder(Recorder recorder);

} // namespace MessageBoxes
