// The library page's greeting check, from message text to window handle.
#include "GreetingCheck.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_greeting_check: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    const GreetingCheckResult result = checkGreeting(message);

    if (result.kind == GreetingCheckResult::Kind::NotAGreeting)
        return 0;
    // Only a message with its first "Hello" at character 41 to 59 and a handle
    // element can be a greeting.
    const qsizetype hello = message.indexOf("Hello") + 1;
    if (hello < 41 || hello > 59)
        fail("a greeting with its first Hello outside characters 41 to 59");
    // Entities may carry the element, but its name is still in the message.
    if (!message.contains("Win32WindowHandle"))
        fail("a greeting without a Win32WindowHandle element");
    if (result.kind == GreetingCheckResult::Kind::UnreadableHandle && result.handle != 0)
        fail("an unreadable handle that is not 0");
    // The check keeps no state: the same message gives the same answer.
    if (!(checkGreeting(message) == result))
        fail("the same message checked twice gave two answers");
    return 0;
}
