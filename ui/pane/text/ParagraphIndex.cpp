/*
 * Keeps a sequence of paragraph entries, each with a length in characters and a count of lines,
 * split into blocks of about kBlockEntries. It answers prefix-sum questions: which entry holds a
 * given character or line, and how many characters or lines come before an entry. Each block
 * carries the sums of its entries. A Fenwick tree over the blocks (m_tree, 1-based, with m_total
 * kept beside it) gives the sums of any run of leading blocks in logarithmic steps, and entries
 * within a block are walked one by one. replace() edits entries in place and updates only the tree
 * paths of the touched blocks while those blocks stay within the size bounds; otherwise
 * rebalance() re-splits them and rebuilds the whole tree.
 */
#include "ParagraphIndex.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

// A block may grow to twice the usual size, or shrink to a quarter of it, before replace()
// re-splits it.
constexpr std::size_t kMaxBlockEntries = 2 * ParagraphIndex::kBlockEntries;
constexpr std::size_t kMinBlockEntries = ParagraphIndex::kBlockEntries / 4;

// In two's complement, i & (~i + 1) keeps only the lowest set bit; for example, 12 (1100) gives 4.
std::size_t lowestBit(std::size_t i)
{
    return i & (~i + 1);
}

} // namespace

ParagraphIndex::Sums &ParagraphIndex::Sums::operator+=(const Sums &other)
{
    entries += other.entries;
    characters += other.characters;
    lines += other.lines;
    return *this;
}

ParagraphIndex::Sums &ParagraphIndex::Sums::operator-=(const Sums &other)
{
    entries -= other.entries;
    characters -= other.characters;
    lines -= other.lines;
    return *this;
}

ParagraphIndex::Sums ParagraphIndex::sumsOf(std::vector<Entry>::const_iterator begin,
                                            std::vector<Entry>::const_iterator end)
{
    Sums sums;
    sums.entries = qsizetype(end - begin);
    for (auto entry = begin; entry != end; ++entry) {
        sums.characters += entry->length;
        sums.lines += entry->lines;
    }
    return sums;
}

ParagraphIndex::Sums ParagraphIndex::sumsOf(const std::vector<Entry> &entries)
{
    return sumsOf(entries.begin(), entries.end());
}

std::vector<ParagraphIndex::Block> ParagraphIndex::blocksOf(std::vector<Entry> entries)
{
    // As many blocks of about kBlockEntries as there are entries for, none above the maximum.
    const std::size_t n = entries.size();
    if (n == 0)
        return {};
    // The larger of the fewest parts that keep each part at or under kMaxBlockEntries and n /
    // kBlockEntries. With kBlockEntries written as B, n = 3.5B gives max(1, 2, 3) = 3 parts.
    const std::size_t parts =
        std::max({std::size_t(1), (n + kMaxBlockEntries - 1) / kMaxBlockEntries, n / kBlockEntries});
    std::vector<Block> blocks(parts);
    if (parts == 1) {
        blocks[0].entries = std::move(entries);
    } else {
        for (std::size_t part = 0; part < parts; ++part) {
            // Cuts at n * part / parts, so part sizes differ by at most one; for example, 7
            // entries in 3 parts are cut at 0, 2, 4 and 7.
            const auto begin = entries.begin() + std::ptrdiff_t(n * part / parts);
            const auto end = entries.begin() + std::ptrdiff_t(n * (part + 1) / parts);
            blocks[part].entries.assign(begin, end);
        }
    }
    for (Block &block : blocks)
        block.sums = sumsOf(block.entries);
    return blocks;
}

ParagraphIndex::Found ParagraphIndex::find(qsizetype Sums::*field, qsizetype value) const
{
    // Down the tree: the most blocks whose sum in `field` stays at or below `value`.
    std::size_t block = 0;
    Sums before;
    // Fenwick descent. Starting at the largest power of two not above the block count, a node is
    // taken while the running sum plus the node's sum stays at or below `value`. The result is the
    // index of the block that holds `value`, or m_blocks.size() once `value` reaches the total,
    // together with the sums of the blocks before it. For example, with blocks of 3, 4 and 5
    // entries and value 6: node 2 (sum 7) is refused and node 1 (sum 3) is taken, giving block 1
    // with 3 entries before it.
    for (std::size_t step = m_treeTop; step > 0; step >>= 1) {
        const std::size_t next = block + step;
        if (next < m_tree.size() && before.*field + m_tree[next].*field <= value) {
            block = next;
            before += m_tree[next];
        }
    }
    return {block, before};
}

ParagraphIndex::Found ParagraphIndex::locate(qsizetype index, qsizetype *offset) const
{
    const Found found = find(&Sums::entries, index);
    *offset = index - found.before.entries;
    return found;
}

const ParagraphIndex::Entry &ParagraphIndex::at(qsizetype index) const
{
    qsizetype offset = 0;
    const Found found = locate(index, &offset);
    return m_blocks[found.block].entries[std::size_t(offset)];
}

qsizetype ParagraphIndex::charactersBefore(qsizetype index) const
{
    return sumBefore(index, &Sums::characters, &Entry::length);
}

qsizetype ParagraphIndex::linesBefore(qsizetype index) const
{
    return sumBefore(index, &Sums::lines, &Entry::lines);
}

qsizetype ParagraphIndex::sumBefore(qsizetype index, qsizetype Sums::*sum, quint32 Entry::*part) const
{
    // An index at or past the end gives the whole total, without locating a block past the last
    // one.
    if (index >= count())
        return m_total.*sum;
    qsizetype offset = 0;
    const Found found = locate(index, &offset);
    const std::vector<Entry> &entries = m_blocks[found.block].entries;
    qsizetype total = found.before.*sum;
    for (qsizetype i = 0; i < offset; ++i)
        total += entries[std::size_t(i)].*part;
    return total;
}

qsizetype ParagraphIndex::indexAtCharacter(qsizetype position) const
{
    return indexWhere(&Sums::characters, &Entry::length, position);
}

qsizetype ParagraphIndex::indexAtLine(qsizetype line) const
{
    return indexWhere(&Sums::lines, &Entry::lines, line);
}

qsizetype ParagraphIndex::indexWhere(qsizetype Sums::*sum, quint32 Entry::*part, qsizetype value) const
{
    const Found found = find(sum, value);
    // Starts from the entries of the blocks that lie wholly at or below `value`, then steps
    // through the block that holds it.
    qsizetype index = found.before.entries;
    if (found.block < m_blocks.size()) {
        // Within the block: past every entry that ends at or before the value.
        qsizetype reached = found.before.*sum;
        for (const Entry &entry : m_blocks[found.block].entries) {
            if (reached + entry.*part > value)
                break;
            reached += entry.*part;
            ++index;
        }
    }
    // Clamped, so a value at or past the total yields the last entry; with no entries at all this
    // returns -1.
    return std::min(index, count() - 1);
}

void ParagraphIndex::add(std::size_t block, const Sums &delta)
{
    // Fenwick update: node block + 1, and each node that covers it (reached by adding the lowest
    // set bit), gets the delta.
    for (std::size_t i = block + 1; i < m_tree.size(); i += lowestBit(i))
        m_tree[i] += delta;
    m_total += delta;
}

void ParagraphIndex::setLines(qsizetype index, quint32 lines)
{
    qsizetype offset = 0;
    const Found found = locate(index, &offset);
    Block &block = m_blocks[found.block];
    Entry &entry = block.entries[std::size_t(offset)];
    Sums delta;
    // Only lines change, so the delta's entries and characters stay zero.
    delta.lines = qsizetype(lines) - qsizetype(entry.lines);
    entry.lines = lines;
    block.sums += delta;
    add(found.block, delta);
}

void ParagraphIndex::replace(qsizetype first, qsizetype removed, const std::vector<Entry> &added)
{
    first = std::clamp<qsizetype>(first, 0, count());
    removed = std::clamp<qsizetype>(removed, 0, count() - first);
    if (removed == 0 && added.empty())
        return;
    if (m_blocks.empty()) {
        assign(added);
        return;
    }
    // Where the edit starts: in the block that holds `first`, or at the end of the last one.
    std::size_t block = m_blocks.size() - 1;
    qsizetype offset = qsizetype(m_blocks.back().entries.size());
    if (first < count())
        block = locate(first, &offset).block;

    // What each touched block gives up and takes in: its sums change by
    // that, without counting the entries it keeps.
    std::vector<Sums> deltas(1, sumsOf(added.begin(), added.end()));
    std::size_t last = block;
    qsizetype at = offset;
    for (qsizetype left = removed; left > 0;) {
        std::vector<Entry> &entries = m_blocks[last].entries;
        // Removal runs on from `offset` into the following blocks, each of which loses entries
        // from its start. A block emptied here stays in m_blocks until the size check below sends
        // it to rebalance.
        const qsizetype take = std::min(qsizetype(entries.size()) - at, left);
        deltas.back() -= sumsOf(entries.begin() + at, entries.begin() + at + take);
        entries.erase(entries.begin() + at, entries.begin() + at + take);
        left -= take;
        if (left > 0) {
            ++last;
            at = 0;
            deltas.emplace_back();
        }
    }
    std::vector<Entry> &target = m_blocks[block].entries;
    // Inserted after the removal and at the same offset, so the first touched block both gives up
    // entries and takes them in.
    target.insert(target.begin() + offset, added.begin(), added.end());

    // The touched blocks keep their places while they stay within bounds:
    // then only their sums change, along their paths through the tree.
    for (std::size_t b = block; b <= last; ++b) {
        const std::size_t size = m_blocks[b].entries.size();
        // A block that is empty, too large, or too small while other blocks exist sends the whole
        // touched range to rebalance. There the sums are taken again from the entries, so the
        // deltas are never applied.
        if (size == 0 || size > kMaxBlockEntries || (size < kMinBlockEntries && m_blocks.size() > 1)) {
            rebalance(block, last + 1);
            return;
        }
    }
    for (std::size_t b = block; b <= last; ++b) {
        m_blocks[b].sums += deltas[b - block];
        add(b, deltas[b - block]);
    }
}

void ParagraphIndex::rebalance(std::size_t from, std::size_t to)
{
    auto sizeOf = [&] {
        std::size_t size = 0;
        for (std::size_t b = from; b < to; ++b)
            size += m_blocks[b].entries.size();
        return size;
    };
    // Too few entries for a block of their own: a neighbour joins them.
    if (sizeOf() < kMinBlockEntries) {
        // A range below the minimum takes in the next block, or the previous one when it is
        // already at the end; when it is the only block, it stays as it is.
        if (to < m_blocks.size())
            ++to;
        else if (from > 0)
            --from;
    }
    std::vector<Entry> entries;
    entries.reserve(sizeOf());
    for (std::size_t b = from; b < to; ++b)
        entries.insert(entries.end(), m_blocks[b].entries.begin(), m_blocks[b].entries.end());
    // blocksOf of no entries gives no blocks, so a range emptied by the edit disappears from
    // m_blocks.
    std::vector<Block> made = blocksOf(std::move(entries));
    const auto begin = m_blocks.begin() + std::ptrdiff_t(from);
    m_blocks.erase(begin, m_blocks.begin() + std::ptrdiff_t(to));
    m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(from), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    // Block positions after `from` may have shifted, so the whole tree is rebuilt in a linear
    // pass.
    rebuild();
}

void ParagraphIndex::assign(const std::vector<Entry> &entries)
{
    m_blocks = blocksOf(entries);
    rebuild();
}

void ParagraphIndex::rebuild()
{
    const std::size_t n = m_blocks.size();
    m_tree.assign(n + 1, Sums());
    m_total = Sums();
    for (std::size_t b = 0; b < n; ++b) {
        // Node b + 1 starts with block b's own sums.
        m_tree[b + 1] = m_blocks[b].sums;
        m_total += m_blocks[b].sums;
    }
    // Each node passes its sum on to the one that covers it.
    for (std::size_t i = 1; i <= n; ++i) {
        // A linear Fenwick build. For example, with 3 blocks, node 1 adds its sum into node 2,
        // node 2 into node 4 and node 3 into node 4, none of which exists, so only node 1's sum
        // moves.
        const std::size_t parent = i + lowestBit(i);
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
    // The largest power of two not above n, where find() starts its descent.
    m_treeTop = n > 0 ? std::bit_floor(n) : 0;
}
