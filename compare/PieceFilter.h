#pragma once

#include "LinePieces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The pieces of each text that can match some piece of the other: a piece
// whose hash the other text lacks is certainly a difference, and leaving such
// pieces out is what keeps a comparison with many changed lines short (a
// million changed lines leave nothing for the line comparison to search).
// Each side's hashes go into a bit set; a clear bit proves the lack, a set one
// may be chance, and such a piece is simply kept.
struct MatchablePieces {
    // Per side, the pieces kept, in order, and their hashes.
    std::vector<std::uint32_t> leftIndex;
    std::vector<quint64> leftHashes;
    std::vector<std::uint32_t> rightIndex;
    std::vector<quint64> rightHashes;
};

namespace PieceFilter {

// Below this many unmatchable pieces, leaving them out saves less than it
// costs; the comparison then takes the pieces as they are.
constexpr qsizetype kWorthLeavingOut = 1024;

// The matchable pieces, or nothing when leaving out would not pay (or the
// lists are too long for 32-bit indices).
std::unique_ptr<MatchablePieces> matchable(const LinePieces &left, const LinePieces &right, int threads,
                                           const std::atomic<bool> &cancelled);

} // namespace PieceFilter
