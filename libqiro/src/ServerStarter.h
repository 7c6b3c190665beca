// Starts the sample QIRO server installed beside the library.
#pragma once

#include "ServerAddress.h"

namespace qiro {

inline constexpr int kServerPort = ServerAddress::kPort;

// True once a server accepts connections on localhost:`port` (at once when one
// already does, without starting another). For a port other than 17943 the
// server is told it with --port.
bool startSampleServer(int port = kServerPort);

} // namespace qiro
