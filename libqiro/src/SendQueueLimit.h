// How many bytes of sends may wait for a server that does not take them.
#pragma once

#include <cstddef>

namespace qiro {

inline constexpr std::size_t kDefaultSendQueueLimit = 256u * 1024u * 1024u;
inline constexpr const char *kSendQueueLimitVariable = "QIRO_SEND_QUEUE_LIMIT";

// The limit for a new connection: kDefaultSendQueueLimit, or a lower one from
// the environment variable, a whole number of bytes from 1 up to the default
// (so that a test reaches the bound without filling hundreds of MiB). Anything
// else in it is ignored with a debug line.
std::size_t sendQueueLimitForNewConnection();

} // namespace qiro
