#pragma once

#include <QString>

#include <functional>

// Waits, running the event loop, until `done` holds, however long a busy
// machine takes: a step never fails for being slow. It stops early, with false,
// only once `stillPossible` says the awaited thing can no longer come (the
// program that would bring it has ended). A wait that would never end is a hang,
// and the test's overall limit (CTest's TIMEOUT) ends it; so that such a timeout
// names its step, a long wait says on standard error what it still waits for,
// reading `what` anew each time, so a caller may keep it up to date.
bool waitUntil(const QString &what, const std::function<bool()> &done, const std::function<bool()> &stillPossible = {});
