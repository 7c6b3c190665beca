// The library's debug output: timed lines on standard error, each marked "qiro".
// Level 0 is silent, 1 tells what happens (connects, sends, messages, sizes only),
// 2 adds every byte on the wire, escaped so that control bytes show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qiro::debug {

inline constexpr int kEvents = 1;
inline constexpr int kWireBytes = 2;

void setLevel(int level);
bool enabled(int level);

// Writes one line when the debug level is at least `level`. `text` is printed as
// it is (never interpreted as a format); callers escape outside text first.
void line(int level, std::string_view text);

// Level 2: the bytes written to (">>") or read from ("<<") the server.
void wireOut(std::string_view bytes);
void wireIn(std::string_view bytes);

// Shows \r \n \t and the backslash as escapes and every other control byte as
// \xNN, so outside text always stays on one line.
std::string escaped(std::string_view bytes);

std::string byteCount(std::size_t bytes);

} // namespace qiro::debug
