// Opens a TCP connection to host:port, trying every address the name resolves to
// ("localhost" may be ::1 or 127.0.0.1, and a server may listen on only one).
#pragma once

#include "UniqueFd.h"

#include <chrono>
#include <string>

namespace qiro {

struct TcpConnectResult {
    enum class Failure {
        None,
        BadRequest,     // empty host or a port outside 1..65535
        LookupFailed,   // the name resolved to nothing
        NothingAccepts, // every address refused or did not answer in time
        Other,
    };

    UniqueFd socket; // non-blocking, close-on-exec; set when failure is None
    Failure failure = Failure::None;
    std::string detail; // why it failed, for debug output
};

TcpConnectResult connectTcp(const std::string &host, int port, std::chrono::milliseconds timeoutPerAddress);

} // namespace qiro
