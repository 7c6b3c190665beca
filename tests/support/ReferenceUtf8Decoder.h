// The yardstick for the pane's decoder: a plain reading of the WHATWG UTF-8
// decoder, one byte at a time (one U+FFFD per maximal invalid subpart), with
// line-break folding on top (CR LF and a lone CR become LF). Slow and obvious
// on purpose; no Qt, so the fuzzers take it as they are.
#pragma once

#include <string>
#include <string_view>

std::u16string referenceDecode(std::string_view bytes);
