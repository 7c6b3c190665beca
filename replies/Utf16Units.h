// How many UTF-16 code units well-formed UTF-8 becomes in the pane: one per
// character, two for one beyond U+FFFF, and CR LF one line break.
#pragma once

#include <cstdint>

namespace replies {

class Utf16Units {
public:
    // Counts [data, data + size), the bytes right after those counted so far.
    void count(const unsigned char *data, std::int64_t size);
    std::int64_t units() const { return m_units; }

private:
    std::int64_t m_units = 0;
    bool m_afterCR = false; // an LF right after counts nothing
};

} // namespace replies
