#pragma once

#include "HugePageBuffer.h"

#include <memory>

// Buffers of one huge page for a flood of received text, made ready beside
// the window. Storing a reply of a gigabyte spends most of its time on the
// kernel's first touch of fresh memory (zeroing it, and on a virtual machine
// the host's own first touch), and that grows with the reply once it passes
// what the process had freed before. A thread of the reserve's own maps and
// touches the next few buffers ahead of need, on the other core; a buffer let
// go goes back to the reserve while it has room, so a pane cleared and filled
// again touches no fresh memory at all.
namespace HugePageReserve {

// A buffer of HugePageBuffer::kHugePage bytes; its contents are undefined.
// Safe to call, and to let the buffer go, on any thread.
std::shared_ptr<HugePageBuffer> take();

// Ready buffers the reserve keeps at most.
inline constexpr int kReady = 8;

} // namespace HugePageReserve
