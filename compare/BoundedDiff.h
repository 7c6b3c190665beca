#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

// Myers' O(ND) difference algorithm in linear space: a forward and a backward
// search meet in a middle snake, and the halves on either side are divided in
// turn, left before right, so that what they have in common is reported in
// order from the start. Its work is bounded as GNU diff bounds it: a search
// that goes on for more than costLimit rounds settles for the furthest point
// it reached, which keeps the result a valid edit but perhaps not the
// shortest; and the whole run gives up once its work passes `budget` steps.
namespace BoundedDiff {

enum class Outcome {
    Finished,    // everything in common was reported
    Stopped,     // the caller said stop
    OutOfBudget, // the work ran out; what was reported holds
    Cancelled,
};

struct Limits {
    qsizetype costLimit = 4096;
    qint64 budget = std::numeric_limits<qint64>::max();
};

// The rounds a search of sequences of n and m elements may take before it
// settles: about the square root of their size, and at least 4096.
inline qsizetype costLimitFor(qsizetype n, qsizetype m)
{
    qsizetype limit = 1;
    for (qsizetype diagonals = n + m + 3; diagonals > 0; diagonals >>= 2)
        limit <<= 1;
    return std::max<qsizetype>(limit, 4096);
}

template <typename Equal> class Search {
public:
    Search(const Equal &equal, const Limits &limits, const std::atomic<bool> &cancelled)
        : m_equal(equal), m_limit(std::max<qsizetype>(limits.costLimit, 1)), m_budget(limits.budget),
          m_cancelled(cancelled), m_offset(m_limit + 2), m_forward(std::size_t(2 * m_limit + 5)),
          m_backward(std::size_t(2 * m_limit + 5))
    {
    }

    struct Split {
        qsizetype x;
        qsizetype y;
    };

    // Counts `steps` of work; false once the budget is spent or the run was cancelled.
    bool spend(qint64 steps)
    {
        m_work += steps;
        if (m_work >= m_nextCheck) {
            m_nextCheck = m_work + kCheckEvery;
            if (m_cancelled.load(std::memory_order_relaxed)) {
                m_stop = Outcome::Cancelled;
                return false;
            }
        }
        if (m_work > m_budget) {
            m_stop = Outcome::OutOfBudget;
            return false;
        }
        return true;
    }
    Outcome stopReason() const { return m_stop; }
    qint64 work() const { return m_work; }

    // Where to divide [xoff, xlim) x [yoff, ylim), whose first elements differ
    // and whose last elements differ; false when the work ran out.
    bool split(qsizetype xoff, qsizetype xlim, qsizetype yoff, qsizetype ylim, Split &out)
    {
        const qsizetype dmin = xoff - ylim;
        const qsizetype dmax = xlim - yoff;
        const qsizetype fmid = xoff - yoff;
        const qsizetype bmid = xlim - ylim;
        const bool odd = ((fmid - bmid) & 1) != 0;
        // Furthest x reached on each diagonal, forward and backward, kept
        // around each search's own middle diagonal: a search never strays
        // more than costLimit + 1 diagonals from it.
        auto fd = [&](qsizetype d) -> qsizetype & { return m_forward[std::size_t(d - fmid + m_offset)]; };
        auto bd = [&](qsizetype d) -> qsizetype & { return m_backward[std::size_t(d - bmid + m_offset)]; };
        constexpr qsizetype kFar = std::numeric_limits<qsizetype>::max();
        fd(fmid) = xoff;
        bd(bmid) = xlim;
        qsizetype fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        for (qsizetype c = 1;; ++c) {
            if (fmin > dmin)
                fd(--fmin - 1) = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd(++fmax + 1) = -1;
            else
                --fmax;
            for (qsizetype d = fmax; d >= fmin; d -= 2) {
                const qsizetype low = fd(d - 1);
                const qsizetype high = fd(d + 1);
                const qsizetype start = low >= high ? low + 1 : high;
                qsizetype x = start;
                qsizetype y = x - d;
                while (x < xlim && y < ylim && m_equal(x, y)) {
                    ++x;
                    ++y;
                }
                if (!spend(1 + x - start))
                    return false;
                fd(d) = x;
                if (odd && bmin <= d && d <= bmax && bd(d) <= x) {
                    out = {x, y};
                    return true;
                }
            }
            if (bmin > dmin)
                bd(--bmin - 1) = kFar;
            else
                ++bmin;
            if (bmax < dmax)
                bd(++bmax + 1) = kFar;
            else
                --bmax;
            for (qsizetype d = bmax; d >= bmin; d -= 2) {
                const qsizetype low = bd(d - 1);
                const qsizetype high = bd(d + 1);
                const qsizetype start = low < high ? low : high - 1;
                qsizetype x = start;
                qsizetype y = x - d;
                while (x > xoff && y > yoff && m_equal(x - 1, y - 1)) {
                    --x;
                    --y;
                }
                if (!spend(1 + start - x))
                    return false;
                bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd(d)) {
                    out = {x, y};
                    return true;
                }
            }
            if (c >= m_limit) {
                out = furthest(xoff, xlim, yoff, ylim, fmin, fmax, bmin, bmax, fd, bd);
                return true;
            }
        }
    }

private:
    static constexpr qint64 kCheckEvery = 1 << 16;

    // Too long a search: the point either search got furthest with.
    template <typename Forward, typename Backward>
    static Split furthest(qsizetype xoff, qsizetype xlim, qsizetype yoff, qsizetype ylim, qsizetype fmin,
                          qsizetype fmax, qsizetype bmin, qsizetype bmax, Forward &fd, Backward &bd)
    {
        qsizetype forwardSum = -1, forwardX = xoff;
        for (qsizetype d = fmax; d >= fmin; d -= 2) {
            qsizetype x = std::min(fd(d), xlim);
            qsizetype y = x - d;
            if (y > ylim) {
                x = ylim + d;
                y = ylim;
            }
            if (x + y > forwardSum) {
                forwardSum = x + y;
                forwardX = x;
            }
        }
        qsizetype backwardSum = std::numeric_limits<qsizetype>::max(), backwardX = xlim;
        for (qsizetype d = bmax; d >= bmin; d -= 2) {
            qsizetype x = std::max(xoff, bd(d));
            qsizetype y = x - d;
            if (y < yoff) {
                x = yoff + d;
                y = yoff;
            }
            if (x + y < backwardSum) {
                backwardSum = x + y;
                backwardX = x;
            }
        }
        if ((xlim + ylim) - backwardSum < forwardSum - (xoff + yoff))
            return {forwardX, forwardSum - forwardX};
        return {backwardX, backwardSum - backwardX};
    }

    const Equal &m_equal;
    const qsizetype m_limit;
    const qint64 m_budget;
    const std::atomic<bool> &m_cancelled;
    const qsizetype m_offset;
    std::vector<qsizetype> m_forward;
    std::vector<qsizetype> m_backward;
    qint64 m_work = 0;
    qint64 m_nextCheck = 0;
    Outcome m_stop = Outcome::Finished;
};

// Compares a[0, n) with b[0, m), where equal(x, y) says whether a[x] equals
// b[y], and reports each stretch they have in common, in order, as
// common(x, y, length); it returns false to stop.
template <typename Equal, typename Common>
Outcome run(qsizetype n, qsizetype m, const Equal &equal, Common &&common, const Limits &limits,
            const std::atomic<bool> &cancelled)
{
    Search<Equal> search(equal, limits, cancelled);
    struct Part {
        qsizetype x0, x1, y0, y1;
        bool inCommon; // known alike, to be reported when its turn comes
    };
    std::vector<Part> parts{{0, n, 0, m, false}};
    while (!parts.empty()) {
        Part part = parts.back();
        parts.pop_back();
        if (part.inCommon) {
            if (!common(part.x0, part.y0, part.x1 - part.x0))
                return Outcome::Stopped;
            continue;
        }
        qsizetype same = 0;
        while (part.x0 + same < part.x1 && part.y0 + same < part.y1 && equal(part.x0 + same, part.y0 + same))
            ++same;
        if (!search.spend(same))
            return search.stopReason();
        if (same > 0) {
            if (!common(part.x0, part.y0, same))
                return Outcome::Stopped;
            part.x0 += same;
            part.y0 += same;
        }
        same = 0;
        while (part.x1 - same > part.x0 && part.y1 - same > part.y0 && equal(part.x1 - same - 1, part.y1 - same - 1))
            ++same;
        if (!search.spend(same))
            return search.stopReason();
        part.x1 -= same;
        part.y1 -= same;
        if (same > 0)
            parts.push_back({part.x1, part.x1 + same, part.y1, part.y1 + same, true});
        if (part.x0 == part.x1 || part.y0 == part.y1)
            continue; // only one side has anything here: all of it differs
        typename Search<Equal>::Split split;
        if (!search.split(part.x0, part.x1, part.y0, part.y1, split))
            return search.stopReason();
        parts.push_back({split.x, part.x1, split.y, part.y1, false});
        parts.push_back({part.x0, split.x, part.y0, split.y, false});
    }
    return Outcome::Finished;
}

} // namespace BoundedDiff
