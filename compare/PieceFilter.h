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
// Each side's hashes go into a Bloom filter: a clear bit proves the lack; all
// bits set may be chance (about one in four hundred), and such a piece is
// simply kept. A sample of the hashes first tells whether enough pieces lack
// an equal for the sifting to pay.
struct MatchablePieces {
    // Per side, the pieces kept, in order, and their hashes.
    std::vector<std::uint32_t> leftIndex;
    std::vector<quint64> leftHashes;
    std::vector<std::uint32_t> rightIndex;
    std::vector<quint64> rightHashes;
};

namespace PieceFilter {

// Below this many pieces without an equal (as a sample of one hash in 64
// tells), leaving them out saves less than it costs; the comparison then
// takes the pieces as they are.
constexpr qsizetype kWorthLeavingOut = 1024;

// The matchable pieces, or nothing when leaving out would not pay (or the
// lists are too long for 32-bit indices).
std::unique_ptr<MatchablePieces> matchable(const LinePieces &left, const LinePieces &right, int threads,
                                           const std::atomic<bool> &cancelled);

} // namespace PieceFilter
