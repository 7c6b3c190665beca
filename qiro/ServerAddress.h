#pragma once

#include <QtGlobal>

// Where the QIRO server listens, for both pages: fixed, not configurable.
namespace ServerAddress {

inline constexpr char kHost[] = "localhost";
inline constexpr qint32 kPort = 17943;

} // namespace ServerAddress
