#pragma once

// Where the QIRO server listens, for both pages, the client library and the
// sample server: fixed, not configurable.
namespace ServerAddress {

inline constexpr char kHost[] = "localhost";
inline constexpr int kPort = 17943;

} // namespace ServerAddress
