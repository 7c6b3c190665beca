/*
 * Cuts a text into pieces ending just after a line break, or where LineCut chooses inside a line
 * longer than LineCut::kMaxLength, giving each a 16-bit shape (length plus a line-end flag) and a
 * 64-bit XXH3 hash. cut runs three passes as parallel tasks: pick region starts just after line
 * breaks, cut each region, then join the shapes and hash each region's pieces. cutFirst cuts
 * serially up to a piece count.
 */
#include "LinePieces.h"

#include "CharacterRuns.h"
#include "ComparedText.h"
#include "LineCut.h"
#include "ParallelTasks.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using Run = TextStore::Run;

// UTF-16 that is not all Latin-1 can never equal Latin-1 text; a seed of its
// own keeps its hashes apart from theirs.
constexpr XXH64_hash_t kWideSeed = 0x51c0ffee;

// Below this, a text is cut on one thread.
constexpr qsizetype kRegionMinimum = qsizetype(1) << 20;

// The characters of a piece that lies across runs, or is UTF-16, gathered.
struct PieceBuffers {
    std::array<char16_t, LineCut::kMaxLength> wide;
    std::array<unsigned char, LineCut::kMaxLength> narrow;
};

// UTF-16 that fits Latin-1 is narrowed and hashed unseeded, just like a byte run, so the same
// characters hash the same in either storage.
quint64 hashWide(const char16_t *units, qsizetype length, PieceBuffers &buffers)
{
    if (CharacterRuns::factsOf(units, length).latin1) {
        CharacterRuns::narrow(buffers.narrow.data(), units, length);
        return XXH3_64bits(buffers.narrow.data(), std::size_t(length));
    }
    return XXH3_64bits_withSeed(units, std::size_t(length) * sizeof(char16_t), kWideSeed);
}

quint64 hashPiece(const ComparedText &text, std::size_t &run, qsizetype from, qsizetype to, PieceBuffers &buffers)
{
    const auto &runs = text.runs();
    // `run` is the caller's hint and only moves forward, so pieces are hashed in rising order.
    while (run < runs.size() && runs[run].position + runs[run].length <= from)
        ++run;
    const Run &r = runs[run];
    // A piece inside one run is hashed in place; one across runs is first copied to the UTF-16
    // buffer of kMaxLength units.
    if (to <= r.position + r.length) {
        const qsizetype offset = from - r.position;
        if (r.narrow)
            return XXH3_64bits(r.narrow + offset, std::size_t(to - from));
        return hashWide(r.wide + offset, to - from, buffers);
    }
    text.copy(from, to - from, buffers.wide.data());
    return hashWide(buffers.wide.data(), to - from, buffers);
}

// Where a piece from `from` ends when the run `r` holds all it can hold.
qsizetype endWithinRun(const Run &r, qsizetype from, qsizetype limit)
{
    // Gives the position just after the first break in [from, limit), or -1, leaving the general
    // search to the caller.
    const qsizetype offset = from - r.position;
    const qsizetype length = limit - from;
    if (r.narrow) {
        const void *hit = std::memchr(r.narrow + offset, '\n', std::size_t(length));
        return hit ? r.position + (static_cast<const unsigned char *>(hit) - r.narrow) + 1 : -1;
    }
    const char16_t *start = r.wide + offset;
    const char16_t *hit = std::find(start, start + length, u'\n');
    return hit != start + length ? from + (hit - start) + 1 : -1;
}

std::vector<quint16> cutRegion(const ComparedText &text, qsizetype from, qsizetype to,
                               const std::atomic<bool> &cancelled)
{
    std::vector<quint16> shapes;
    const auto &runs = text.runs();
    const qsizetype size = text.size();
    std::size_t run = text.runAt(from);
    for (qsizetype at = from; at < to;) {
        // Cancel is checked once per 4,096 pieces; a cancelled region yields no shapes.
        if ((shapes.size() & 4095) == 0 && cancelled.load(std::memory_order_relaxed))
            return {};
        while (run < runs.size() && runs[run].position + runs[run].length <= at)
            ++run;
        const qsizetype limit = std::min(size, at + LineCut::kMaxLength);
        // Mostly a line break in the run at hand; otherwise the long way round.
        qsizetype end = -1;
        bool endsLine = true;
        // The fast path needs the whole search window inside the current run; a hit there always
        // ends a line.
        if (limit <= runs[run].position + runs[run].length)
            end = endWithinRun(runs[run], at, limit);
        if (end < 0) {
            // The general search handles windows across runs, text ends and over-long lines; only
            // the last character tells whether the piece ends a line.
            end = Pieces::endOf(text, at);
            endsLine = text.at(end - 1) == u'\n';
        }
        shapes.push_back(quint16(end - at) | (endsLine ? LinePieces::kEndsLine : 0));
        at = end;
    }
    return shapes;
}

} // namespace

namespace Pieces {

qsizetype endOf(const ComparedText &text, qsizetype from)
{
    const qsizetype size = text.size();
    const qsizetype lineBreak = text.indexOf(u'\n', from, std::min(size, from + LineCut::kMaxLength));
    if (lineBreak >= 0)
        return lineBreak + 1;
    if (size - from <= LineCut::kMaxLength)
        return size;
    // A longer line is copied as UTF-16 from a window LineCut chooses, and LineCut picks the cut.
    const LineCut::Window window = LineCut::windowFor(from, size);
    std::array<char16_t, LineCut::kWindowLength> characters;
    const qsizetype length = window.to - window.from;
    text.copy(window.from, length, characters.data());
    return LineCut::cut(from, QStringView(characters.data(), length));
}

quint64 hashOf(const ComparedText &text, qsizetype from, qsizetype to)
{
    PieceBuffers buffers;
    std::size_t run = text.runAt(from);
    return hashPiece(text, run, from, to, buffers);
}

LinePieces cutFirst(const ComparedText &text, qsizetype from, qsizetype to, qsizetype most)
{
    LinePieces pieces;
    pieces.from = from;
    PieceBuffers buffers;
    std::size_t run = text.runAt(from);
    qsizetype at = from;
    // Pieces end by endOf, not at `to`, so pieces.to records where the last piece ended.
    for (; at < to && pieces.count() < most;) {
        const qsizetype end = endOf(text, at);
        const bool endsLine = text.at(end - 1) == u'\n';
        pieces.shapes.push_back(quint16(end - at) | (endsLine ? LinePieces::kEndsLine : 0));
        pieces.hashes.push_back(hashPiece(text, run, at, end, buffers));
        at = end;
    }
    pieces.to = at;
    return pieces;
}

LinePieces cut(const ComparedText &text, qsizetype from, qsizetype to, int threads, const std::atomic<bool> &cancelled)
{
    LinePieces pieces;
    pieces.from = from;
    pieces.to = to;
    if (from >= to)
        return pieces;

    // Regions that begin just after a line break, where a piece always begins,
    // so that each can be cut on its own.
    const qsizetype wanted = to - from < kRegionMinimum ? 1 : qsizetype(threads) * 4;
    std::vector<qsizetype> starts(std::size_t(wanted), -1);
    starts[0] = from;
    const qsizetype span = (to - from) / wanted;
    runParallel(wanted - 1, threads, [&](qsizetype k) {
        // For 8,388,608 characters on 4 threads: 16 regions wanted, span 524,288; each later
        // region starts after the first break in its span, or stays -1 when there is none.
        const qsizetype nominal = from + (k + 1) * span;
        const qsizetype lineBreak = text.indexOf(u'\n', nominal, std::min(to, nominal + span));
        if (lineBreak >= 0 && lineBreak + 1 < to)
            starts[std::size_t(k + 1)] = lineBreak + 1;
    });
    std::vector<qsizetype> bounds;
    for (const qsizetype start : starts) {
        // Drops the -1 starts and keeps bounds strictly rising, so each region is non-empty.
        if (start >= 0 && (bounds.empty() || start > bounds.back()))
            bounds.push_back(start);
    }
    bounds.push_back(to);
    const qsizetype regions = qsizetype(bounds.size()) - 1;

    std::vector<std::vector<quint16>> cuts(static_cast<std::size_t>(regions));
    runParallel(regions, threads, [&](qsizetype k) {
        cuts[std::size_t(k)] = cutRegion(text, bounds[std::size_t(k)], bounds[std::size_t(k + 1)], cancelled);
    });
    // A region cut short by a cancel is empty, so only the bare range is returned.
    if (cancelled)
        return pieces;

    // firstPiece[k] is the index of region k's first piece in the joined list; the last entry is
    // the total.
    std::vector<qsizetype> firstPiece(std::size_t(regions) + 1, 0);
    for (qsizetype k = 0; k < regions; ++k)
        firstPiece[std::size_t(k + 1)] = firstPiece[std::size_t(k)] + qsizetype(cuts[std::size_t(k)].size());
    pieces.shapes.reserve(std::size_t(firstPiece.back()));
    for (std::vector<quint16> &region : cuts) {
        pieces.shapes.insert(pieces.shapes.end(), region.begin(), region.end());
        // Swapping with an empty vector frees each region's shapes once copied.
        std::vector<quint16>().swap(region);
    }
    pieces.hashes.resize(pieces.shapes.size());

    // Each task hashes its own region with its own buffers and run hint, writing disjoint hash
    // slots.
    runParallel(regions, threads, [&](qsizetype k) {
        PieceBuffers buffers;
        qsizetype at = bounds[std::size_t(k)];
        std::size_t run = text.runAt(at);
        for (qsizetype i = firstPiece[std::size_t(k)]; i < firstPiece[std::size_t(k + 1)]; ++i) {
            if ((i & 4095) == 0 && cancelled.load(std::memory_order_relaxed))
                return;
            const qsizetype end = at + LinePieces::lengthOf(pieces.shapes[std::size_t(i)]);
            pieces.hashes[std::size_t(i)] = hashPiece(text, run, at, end, buffers);
            at = end;
        }
    });
    // A cancel while hashing leaves hashes unset, so nothing is returned, not even the range.
    if (cancelled)
        return LinePieces{};
    return pieces;
}

} // namespace Pieces
