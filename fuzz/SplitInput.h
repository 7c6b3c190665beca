// Reads a fuzz input as a stream and the places where it is cut into pieces.
//
//   byte 0, bits 0-3   number of cuts n
//   byte 0, bit 4      after the last cut, feed the rest one byte at a time
//   byte 0, bits 5-7   a small number the target may use (`option`)
//   bytes 1..n         gaps between cuts (0 gives an empty piece)
//   the rest           the stream
//
// Hand-made seeds stay readable: "\x00" followed by a document feeds it whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

struct SplitInput {
    std::string_view stream;
    std::vector<std::string_view> pieces; // concatenated they are `stream`
    unsigned option = 0;
};

inline SplitInput splitInput(const std::uint8_t *data, std::size_t size)
{
    SplitInput input;
    if (size == 0)
        return input;
    const unsigned head = data[0];
    const std::size_t cuts = std::min<std::size_t>(head & 0x0F, size - 1);
    const bool bytewiseTail = (head & 0x10) != 0;
    input.option = head >> 5;
    const auto *bytes = reinterpret_cast<const char *>(data);
    input.stream = std::string_view(bytes + 1 + cuts, size - 1 - cuts);

    std::size_t at = 0;
    for (std::size_t i = 0; i < cuts; ++i) {
        const std::size_t next = std::min(input.stream.size(), at + data[1 + i]);
        input.pieces.push_back(input.stream.substr(at, next - at));
        at = next;
    }
    if (bytewiseTail) {
        for (; at < input.stream.size(); ++at)
            input.pieces.push_back(input.stream.substr(at, 1));
    } else {
        input.pieces.push_back(input.stream.substr(at));
    }
    return input;
}

} // namespace fuzz
