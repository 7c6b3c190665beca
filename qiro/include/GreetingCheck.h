#pragma once

#include <QByteArray>
#include <QtGlobal>

// What one received message asks of the library page: whether it was the server's
// greeting and, if so, which window handle it named.
struct GreetingCheckResult {
    enum class Kind {
        NotAGreeting,     // leave serviceWindow and the Set Focus label as they are
        Handle,           // serviceWindow := handle, Set Focus label blue
        UnreadableHandle, // serviceWindow := 0 (handle is 0), label colour unchanged
    };

    Kind kind = Kind::NotAGreeting;
    qint32 handle = 0;

    static GreetingCheckResult notAGreeting() { return {}; }
    static GreetingCheckResult withHandle(qint32 value) { return {Kind::Handle, value}; }
    static GreetingCheckResult unreadableHandle() { return {Kind::UnreadableHandle, 0}; }

    friend bool operator==(const GreetingCheckResult &, const GreetingCheckResult &) = default;
};

// Looks for the greeting: the first "Hello" of the message must stand at character
// 41 to 59, the whole message must be well-formed XML whose root element is named
// Hello, and the text of the root's first Win32WindowHandle child must read as a
// signed 32-bit integer. Keeps no state between calls and is safe on any thread.
// Never fetches external entities or DTDs, and bounds what entity references may
// expand to, so a hostile message costs time and memory in proportion to its size.
GreetingCheckResult checkGreeting(const QByteArray &message);
