#pragma once

#include <QtGlobal>

#include <cstddef>
#include <vector>

// The paragraphs of a pane in order, with the characters and visual lines
// before each: what a position or a scroll bar value is looked up in.
//
// The entries live in blocks of a few hundred, and a Fenwick tree over the
// blocks sums them up, so that a change anywhere (typing at the start of a
// full pane, a layout measuring a paragraph) costs a block and a path through
// the tree, never the paragraphs after it. Lookups cost the same.
class ParagraphIndex {
public:
    struct Entry {
        quint32 length = 0;
        quint32 breaks = 0; // line breaks inside, not counting one that ends it
        quint32 lines = 1;
        bool endsWithBreak = false;
    };

    qsizetype count() const { return m_total.entries; }
    const Entry &at(qsizetype index) const;
    // The characters and lines of the entries before `index`, which may be count().
    qsizetype charactersBefore(qsizetype index) const;
    qsizetype linesBefore(qsizetype index) const;
    qsizetype totalCharacters() const { return m_total.characters; }
    qsizetype totalLines() const { return m_total.lines; }
    // The last entry that starts at or before character `position`, or line
    // `line`; the last entry for what lies beyond the end. The index is not empty.
    qsizetype indexAtCharacter(qsizetype position) const;
    qsizetype indexAtLine(qsizetype line) const;

    void setLines(qsizetype index, quint32 lines);
    // `removed` entries from `first` on give way to `added`.
    void replace(qsizetype first, qsizetype removed, const std::vector<Entry> &added);
    void assign(const std::vector<Entry> &entries);
    // Changes every entry, as a new width or font does.
    template <typename Change> void changeEach(Change &&change)
    {
        for (Block &block : m_blocks) {
            for (Entry &entry : block.entries)
                change(entry);
            block.sums = sumsOf(block.entries);
        }
        rebuild();
    }

    // Entries a block holds while it is made; it is split above twice that
    // and joins a neighbour below a quarter.
    static constexpr std::size_t kBlockEntries = 256;

private:
    struct Sums {
        qsizetype entries = 0;
        qsizetype characters = 0;
        qsizetype lines = 0;
        Sums &operator+=(const Sums &other);
        Sums &operator-=(const Sums &other);
    };
    struct Block {
        std::vector<Entry> entries;
        Sums sums;
    };
    struct Found {
        std::size_t block; // m_blocks.size() when the value lies beyond every block
        Sums before;       // what the blocks before it hold
    };

    static Sums sumsOf(std::vector<Entry>::const_iterator begin, std::vector<Entry>::const_iterator end);
    static Sums sumsOf(const std::vector<Entry> &entries);
    static std::vector<Block> blocksOf(std::vector<Entry> entries);
    // The first block whose end lies beyond `value` counted in `field`.
    Found find(qsizetype Sums::*field, qsizetype value) const;
    // The entry where the running `sum` of entries' `part` passes `value`.
    qsizetype indexWhere(qsizetype Sums::*sum, quint32 Entry::*part, qsizetype value) const;
    // The sum of `part` over the entries before `index`, which may be count().
    qsizetype sumBefore(qsizetype index, qsizetype Sums::*sum, quint32 Entry::*part) const;
    // The block that holds entry `index` < count(), and its offset there.
    Found locate(qsizetype index, qsizetype *offset) const;
    void add(std::size_t block, const Sums &delta);
    // The blocks [from, to) after an edit left them empty, too full or too
    // small: their entries are made into blocks anew.
    void rebalance(std::size_t from, std::size_t to);
    // The tree and the totals from the blocks' sums.
    void rebuild();

    std::vector<Block> m_blocks;
    std::vector<Sums> m_tree;  // 1-based: node i sums the blocks (i - lowbit(i), i]
    std::size_t m_treeTop = 0; // the highest power of two within the tree
    Sums m_total;
};
