/*
 * Reads the send queue limit from the environment for each new connection and accepts only a whole
 * decimal number from 1 up to the default.
 */
#include "SendQueueLimit.h"

#include "DebugLog.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qiro {

std::size_t sendQueueLimitForNewConnection()
{
    const char *setting = std::getenv(kSendQueueLimitVariable);
    if (!setting || !*setting)
        return kDefaultSendQueueLimit;
    const std::string_view text(setting);
    std::size_t limit = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // from_chars rejects a sign and overflow, and the end check rejects trailing text: "64k" stops
    // at "k" and falls back to the default.
    if (error == std::errc() && end == text.data() + text.size() && limit >= 1 && limit <= kDefaultSendQueueLimit)
        return limit;
    debug::line(debug::kEvents, std::string(kSendQueueLimitVariable) + "=" + debug::escaped(text) +
                                    " ignored: not a number of bytes from 1 to " +
                                    std::to_string(kDefaultSendQueueLimit));
    return kDefaultSendQueueLimit;
}

} // namespace qiro
