// Growth of the buffer that collects a document arriving in many pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qiro::wire {

// Appends `part` to `buffer`. Once a document outgrows a megabyte the buffer is
// reserved up to `bound` in one step, so a multi-megabyte document is neither
// copied at every doubling nor faulted into memory one small page at a time.
void appendToDocument(std::string &buffer, std::string_view part, std::size_t bound);

} // namespace qiro::wire
