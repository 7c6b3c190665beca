// Starts the sample QIRO server installed beside the library.
#pragma once

namespace qiro {

inline constexpr int kServerPort = 17943;

// True once a server accepts connections on localhost:17943 (at once when one
// already does, without starting another).
bool startSampleServer();

} // namespace qiro
