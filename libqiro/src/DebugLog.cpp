/*
 * Writes timestamped debug lines to standard error, filtered by a single atomic level that any
 * thread may set. Each line is built whole, prefixed with "qiro " and the local wall-clock time to
 * the millisecond, and handed to write in one piece. Wire bytes are escaped and split into lines
 * of at most 1024 raw bytes, marked >> when sent and << when received.
 */
#include "DebugLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qiro::debug {
namespace {

constinit std::atomic<int> currentLevel{0};

// Raw bytes per wire line: long enough to read, short enough that a multi-megabyte
// message does not become one unreadable line.
constexpr std::size_t kWireBytesPerLine = 1024;

std::string timestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[16];
    // Milliseconds run from 0 to 999; for example, 123456789 ns gives 123, which is written below
    // as the digits '1', '2' and '3' after the dot.
    const auto millis = static_cast<int>(now.tv_nsec / 1000000);
    // HH:MM:SS needs 8 bytes plus the NUL, so 16 is enough; strftime returns the length without
    // the NUL.
    const std::size_t length = strftime(text, sizeof text, "%H:%M:%S", &local);
    std::string result(text, length);
    result += '.';
    result += static_cast<char>('0' + millis / 100);
    result += static_cast<char>('0' + millis / 10 % 10);
    result += static_cast<char>('0' + millis % 10);
    return result;
}

// One write() per line, so that lines from different threads never interleave;
// the loop only continues a write the kernel cut short.
void writeLine(std::string_view text)
{
    std::string out = "qiro ";
    out += timestamp();
    out += ' ';
    out += text;
    out += '\n';
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t written = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere to report a broken standard error
        }
        done += static_cast<std::size_t>(written);
    }
}

void wire(std::string_view marker, std::string_view bytes)
{
    if (!enabled(kWireBytes))
        return;
    // A 2500-byte message gives lines of 1024, 1024 and 452 raw bytes; escaping can make each
    // printed line longer than its raw bytes.
    for (std::size_t at = 0; at < bytes.size(); at += kWireBytesPerLine) {
        std::string text(marker);
        text += ' ';
        text += escaped(bytes.substr(at, kWireBytesPerLine));
        writeLine(text);
    }
}

} // namespace

void setLevel(int level)
{
    // Negative levels are stored as 0, which leaves every level above 0 disabled.
    currentLevel.store(level < 0 ? 0 : level, std::memory_order_relaxed);
}

bool enabled(int level)
{
    return currentLevel.load(std::memory_order_relaxed) >= level;
}

void line(int level, std::string_view text)
{
    if (enabled(level))
        writeLine(text);
}

void wireOut(std::string_view bytes)
{
    wire(">>", bytes);
}

void wireIn(std::string_view bytes)
{
    wire("<<", bytes);
}

std::string escaped(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Any other control byte, and DEL, becomes \x followed by two lowercase hex digits, so
            // byte 0x1b prints as \x1b; bytes 0x80 and above pass through unchanged.
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string byteCount(std::size_t bytes)
{
    // Singular only for exactly one: 0 gives "0 bytes".
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace qiro::debug
