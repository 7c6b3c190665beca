/*
 * Picks out the pieces of two cut texts that may have an equal on the other side. Each side's
 * hashes go into a Bloom filter in steps of 65536 on several threads. Each side is then sifted
 * against the other side's filter, and the indices kept by every step are joined in order. A
 * sample of one hash in 64 first estimates how many pieces lack an equal; below kWorthLeavingOut,
 * or for empty or oversized lists, nothing is returned.
 */
#include "PieceFilter.h"

#include "ParallelTasks.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr qsizetype kStep = qsizetype(1) << 16;

// A Bloom filter of three bits an entry, all three in one 64-bit word so that
// a look-up costs one cache miss: about one in four hundred absent hashes
// finds all its bits set.
class HashBits {
public:
    explicit HashBits(qsizetype entries)
    {
        // The bit count is 24 per entry, rounded up to a power of two, so the word count is a
        // power of two and the mask picks a word; e.g. 1000 entries need 24000 bits, rounded to
        // 32768, which is 512 words and mask 511.
        const auto bits = std::bit_ceil(std::uint64_t(std::max<qsizetype>(entries, 1) * kBitsPerEntry));
        m_wordMask = std::max<std::uint64_t>(bits / 64, 1) - 1;
        m_words = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t(m_wordMask + 1));
    }
    // A relaxed atomic or lets several threads add at once; sifting reads the bits only after
    // runParallel has joined them.
    void add(quint64 hash) { m_words[wordOf(hash)].fetch_or(bitsOf(hash), std::memory_order_relaxed); }
    bool mayHold(quint64 hash) const
    {
        const std::uint64_t bits = bitsOf(hash);
        return (m_words[wordOf(hash)].load(std::memory_order_relaxed) & bits) == bits;
    }

private:
    static constexpr qsizetype kBitsPerEntry = 24;
    // The word from the hash's low bits, the three bits from its high ones.
    std::size_t wordOf(quint64 hash) const { return std::size_t(hash & m_wordMask); }
    static std::uint64_t bitsOf(quint64 hash)
    {
        // Each shift is a value from 0 to 63: the top six bits, then the next two groups of six,
        // so the three bits may fall on the same one.
        return std::uint64_t(1) << (hash >> 58) | std::uint64_t(1) << (hash >> 52 & 63) |
               std::uint64_t(1) << (hash >> 46 & 63);
    }

    std::uint64_t m_wordMask = 0;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_words;
};

using Indices = std::vector<std::uint32_t>;

qsizetype steps(qsizetype size)
{
    // Steps of kStep, rounded up: 65537 hashes make 2 steps, and 0 make none.
    return (size + kStep - 1) / kStep;
}

std::unique_ptr<HashBits> bitsOf(const std::vector<quint64> &hashes, int threads, const std::atomic<bool> &cancelled)
{
    auto bits = std::make_unique<HashBits>(qsizetype(hashes.size()));
    const qsizetype size = qsizetype(hashes.size());
    runParallel(steps(size), threads, [&](qsizetype step) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        for (qsizetype i = step * kStep; i < std::min(size, (step + 1) * kStep); ++i)
            bits->add(hashes[std::size_t(i)]);
    });
    return bits;
}

// The pieces whose hash the other side may hold, in order.
Indices sift(const std::vector<quint64> &hashes, const HashBits &other, int threads, const std::atomic<bool> &cancelled)
{
    const qsizetype size = qsizetype(hashes.size());
    std::vector<Indices> parts(static_cast<std::size_t>(steps(size)));
    runParallel(steps(size), threads, [&](qsizetype step) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        Indices &part = parts[std::size_t(step)];
        for (qsizetype i = step * kStep; i < std::min(size, (step + 1) * kStep); ++i) {
            if (other.mayHold(hashes[std::size_t(i)]))
                part.push_back(std::uint32_t(i));
        }
    });
    Indices out;
    std::size_t total = 0;
    for (const Indices &part : parts)
        total += part.size();
    out.reserve(total);
    for (const Indices &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One hash in 64, the same ones on both sides, sorted: a sample of each text.
std::vector<quint64> sampleOf(const std::vector<quint64> &hashes)
{
    std::vector<quint64> sample;
    for (const quint64 hash : hashes) {
        // Bits 40 to 45 being zero picks a hash by its own value, so equal pieces in both texts
        // are sampled alike.
        if ((hash >> 40 & 63) == 0)
            sample.push_back(hash);
    }
    std::sort(sample.begin(), sample.end());
    return sample;
}

// How many pieces of both texts lack an equal in the other, as the sample tells.
qsizetype estimatedLacking(const std::vector<quint64> &left, const std::vector<quint64> &right)
{
    const std::vector<quint64> a = sampleOf(left);
    const std::vector<quint64> b = sampleOf(right);
    qsizetype lacking = 0;
    // A merge over both sorted samples: each copy of a hash on one side only counts as lacking,
    // while a hash on both sides is skipped with all its copies on each side.
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            ++i, ++lacking;
        else if (i == a.size() || b[j] < a[i])
            ++j, ++lacking;
        else {
            const quint64 hash = a[i];
            while (i < a.size() && a[i] == hash)
                ++i;
            while (j < b.size() && b[j] == hash)
                ++j;
        }
    }
    // Scaled by 64 because the sample holds about one hash in 64; 20 sampled hashes without an
    // equal estimate 1280.
    return lacking * 64;
}

std::vector<quint64> hashesOf(const std::vector<quint64> &hashes, const Indices &kept)
{
    std::vector<quint64> out;
    out.reserve(kept.size());
    for (const std::uint32_t piece : kept)
        out.push_back(hashes[piece]);
    return out;
}

} // namespace

namespace PieceFilter {

std::unique_ptr<MatchablePieces> matchable(const LinePieces &left, const LinePieces &right, int threads,
                                           const std::atomic<bool> &cancelled)
{
    constexpr auto kMaxPieces = qsizetype(std::numeric_limits<std::uint32_t>::max());
    // Kept indices are 32-bit, so longer lists are refused, and an empty side also gives nothing.
    if (left.count() > kMaxPieces || right.count() > kMaxPieces || left.count() == 0 || right.count() == 0)
        return {};
    if (estimatedLacking(left.hashes, right.hashes) < kWorthLeavingOut)
        return {};
    Indices leftKept, rightKept;
    {
        const std::unique_ptr<HashBits> leftBits = bitsOf(left.hashes, threads, cancelled);
        const std::unique_ptr<HashBits> rightBits = bitsOf(right.hashes, threads, cancelled);
        leftKept = sift(left.hashes, *rightBits, threads, cancelled);
        rightKept = sift(right.hashes, *leftBits, threads, cancelled);
    }
    // A cancel may have left the filters or sifts part-done, so their result is dropped.
    if (cancelled)
        return {};
    auto pieces = std::make_unique<MatchablePieces>();
    pieces->leftHashes = hashesOf(left.hashes, leftKept);
    pieces->rightHashes = hashesOf(right.hashes, rightKept);
    pieces->leftIndex = std::move(leftKept);
    pieces->rightIndex = std::move(rightKept);
    return pieces;
}

} // namespace PieceFilter
