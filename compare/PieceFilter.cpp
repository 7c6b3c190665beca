#include "PieceFilter.h"

#include "ParallelTasks.h"

#include <bit>
#include <limits>

namespace {

constexpr qsizetype kStep = qsizetype(1) << 16;

class HashBits {
public:
    explicit HashBits(qsizetype entries)
    {
        // About eight bits an entry: one in nine absent hashes finds its bit set.
        const auto bits = std::bit_ceil(std::uint64_t(std::max<qsizetype>(entries, 1) * 8));
        m_mask = std::max<std::uint64_t>(bits, 64) - 1;
        m_words = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t(m_mask / 64 + 1));
    }
    void add(quint64 hash) { word(hash).fetch_or(bit(hash), std::memory_order_relaxed); }
    bool mayHold(quint64 hash) const { return (word(hash).load(std::memory_order_relaxed) & bit(hash)) != 0; }

private:
    // The hash's high bits pick the bit: its low bits are as good, but a set
    // of pieces from one text may share them.
    std::uint64_t index(quint64 hash) const { return (hash >> 17 ^ hash) & m_mask; }
    std::atomic<std::uint64_t> &word(quint64 hash) const { return m_words[std::size_t(index(hash) / 64)]; }
    std::uint64_t bit(quint64 hash) const { return std::uint64_t(1) << (index(hash) % 64); }

    std::uint64_t m_mask = 0;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_words;
};

void addAll(HashBits &bits, const std::vector<quint64> &hashes, int threads, const std::atomic<bool> &cancelled)
{
    const qsizetype size = qsizetype(hashes.size());
    runParallel((size + kStep - 1) / kStep, threads, [&](qsizetype step) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        for (qsizetype i = step * kStep; i < std::min(size, (step + 1) * kStep); ++i)
            bits.add(hashes[std::size_t(i)]);
    });
}

qsizetype countLacking(const HashBits &other, const std::vector<quint64> &hashes, int threads,
                       const std::atomic<bool> &cancelled)
{
    const qsizetype size = qsizetype(hashes.size());
    std::atomic<qsizetype> lacking{0};
    runParallel((size + kStep - 1) / kStep, threads, [&](qsizetype step) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        qsizetype n = 0;
        for (qsizetype i = step * kStep; i < std::min(size, (step + 1) * kStep); ++i)
            n += other.mayHold(hashes[std::size_t(i)]) ? 0 : 1;
        lacking += n;
    });
    return lacking;
}

void keep(const HashBits &other, const std::vector<quint64> &hashes, qsizetype lacking,
          std::vector<std::uint32_t> &index, std::vector<quint64> &kept)
{
    index.reserve(hashes.size() - std::size_t(lacking));
    kept.reserve(hashes.size() - std::size_t(lacking));
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (other.mayHold(hashes[i])) {
            index.push_back(std::uint32_t(i));
            kept.push_back(hashes[i]);
        }
    }
}

} // namespace

namespace PieceFilter {

std::unique_ptr<MatchablePieces> matchable(const LinePieces &left, const LinePieces &right, int threads,
                                           const std::atomic<bool> &cancelled)
{
    constexpr auto kMaxPieces = qsizetype(std::numeric_limits<std::uint32_t>::max());
    if (left.count() > kMaxPieces || right.count() > kMaxPieces || left.count() == 0 || right.count() == 0)
        return {};
    HashBits leftBits(left.count());
    HashBits rightBits(right.count());
    addAll(leftBits, left.hashes, threads, cancelled);
    addAll(rightBits, right.hashes, threads, cancelled);
    const qsizetype leftLacking = countLacking(rightBits, left.hashes, threads, cancelled);
    const qsizetype rightLacking = countLacking(leftBits, right.hashes, threads, cancelled);
    if (cancelled || leftLacking + rightLacking < kWorthLeavingOut)
        return {};
    auto pieces = std::make_unique<MatchablePieces>();
    keep(rightBits, left.hashes, leftLacking, pieces->leftIndex, pieces->leftHashes);
    keep(leftBits, right.hashes, rightLacking, pieces->rightIndex, pieces->rightHashes);
    return pieces;
}

} // namespace PieceFilter
