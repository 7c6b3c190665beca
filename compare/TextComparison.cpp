#include "TextComparison.h"

#include "BoundedDiff.h"
#include "CharacterRuns.h"
#include "ComparedText.h"
#include "DifferenceWalk.h"
#include "LineCut.h"
#include "LinePieces.h"
#include "ParallelTasks.h"
#include "PieceFilter.h"
#include "TextRanges.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>

namespace {

// The texts are compared in blocks handed out from the start, each in steps,
// so that a block past a mismatch already found, or a cancel, stops soon.
constexpr qsizetype kBlock = qsizetype(1) << 22;
constexpr qsizetype kStep = qsizetype(1) << 18;

// Middles this long (characters) go from difference to difference at memory
// speed, comparing lines only around each; shorter ones are compared whole.
constexpr qsizetype kStreamAbove = qsizetype(1) << 20;
// So many differences, one at a time; thicker than that, the rest is whole.
constexpr qsizetype kStreamedDifferences = 4096;
// Pieces around a difference: the first window, and the widest.
constexpr qsizetype kFirstWindow = 64;
constexpr qsizetype kWidestWindow = 4096;
// Pieces alike after a difference that make the texts alike again.
constexpr qsizetype kResyncPieces = 16;

// How often a rising count is told.
constexpr auto kTellEvery = std::chrono::milliseconds(100);

void lowerTo(std::atomic<qsizetype> &value, qsizetype candidate)
{
    for (qsizetype now = value.load(); candidate < now && !value.compare_exchange_weak(now, candidate);) {
    }
}

void raiseTo(std::atomic<qsizetype> &value, qsizetype candidate)
{
    for (qsizetype now = value.load(); candidate > now && !value.compare_exchange_weak(now, candidate);) {
    }
}

} // namespace

struct TextComparison::Shared {
    Shared(TextStore::Snapshot l, TextStore::Snapshot r, const Limits &lim, std::function<void()> c)
        : left(std::move(l)), right(std::move(r)), limits(lim), changed(std::move(c))
    {
        if (limits.threads <= 0)
            limits.threads = comparisonThreads();
    }

    const ComparedText left;
    const ComparedText right;
    Limits limits;
    const std::function<void()> changed;
    std::atomic<bool> cancelled{false};

    mutable std::mutex lock;
    std::condition_variable finished;
    State state;
    std::deque<TextDifference> found;
};

class TextComparison::Work {
public:
    explicit Work(Shared &shared) : m_shared(shared), m_left(shared.left), m_right(shared.right) {}

    void run()
    {
        try {
            compare();
        } catch (const std::bad_alloc &) {
            finishAs(Stage::Failed);
        }
    }

private:
    bool cancelled() const { return m_shared.cancelled.load(std::memory_order_relaxed); }
    int threads() const { return m_shared.limits.threads; }

    void tell()
    {
        m_lastTold = std::chrono::steady_clock::now();
        if (m_shared.changed)
            m_shared.changed();
    }

    void finishAs(Stage stage)
    {
        {
            const std::lock_guard lock(m_shared.lock);
            m_shared.state.stage = cancelled() ? Stage::Cancelled : stage;
        }
        m_shared.finished.notify_all();
        tell();
    }

    void compare()
    {
        const Alike start = scanAlike(0, 0, std::min(m_left.size(), m_right.size()));
        if (cancelled())
            return finishAs(Stage::Cancelled);
        const bool identical = start.length == m_left.size() && start.length == m_right.size();
        const qsizetype lineStart = start.lastBreak + 1;
        const FirstDifference where{start.length, start.lineBreaks, start.length - lineStart};
        {
            const std::lock_guard lock(m_shared.lock);
            m_shared.state.stage = identical ? Stage::Finished : Stage::Counting;
            m_shared.state.identical = identical;
            m_shared.state.first = identical ? FirstDifference() : where;
            m_shared.state.listedLeft = identical ? m_left.size() : 0;
            m_shared.state.listedRight = identical ? m_right.size() : 0;
        }
        if (identical)
            return finishAs(Stage::Finished);
        tell();
        findEvery(where, lineStart);
    }

    // How far two stretches are alike from their starts, and the line breaks
    // (and the last of them) in that much of the left one.
    struct Alike {
        qsizetype length;
        qsizetype lineBreaks;
        qsizetype lastBreak; // -1 for none
    };

    Alike scanAlike(qsizetype leftFrom, qsizetype rightFrom, qsizetype length)
    {
        // Line breaks are counted as each step is compared, while it is at hand.
        const qsizetype blocks = (length + kBlock - 1) / kBlock;
        std::atomic<qsizetype> first{length};
        std::vector<qsizetype> breaks(std::size_t(blocks), 0);
        std::vector<qsizetype> lastBreak(std::size_t(blocks), -1);
        runParallel(blocks, threads(), [&](qsizetype block) {
            const qsizetype end = std::min(length, (block + 1) * kBlock);
            for (qsizetype at = block * kBlock; at < end; at += kStep) {
                if (at >= first.load(std::memory_order_relaxed) || cancelled())
                    return;
                const qsizetype step = std::min(kStep, end - at);
                const qsizetype found = TextRanges::firstMismatch(m_left, leftFrom + at, m_right, rightFrom + at, step);
                const qsizetype alike = found >= 0 ? found : step;
                const qsizetype n = m_left.count(u'\n', leftFrom + at, leftFrom + at + alike);
                breaks[std::size_t(block)] += n;
                if (n > 0)
                    lastBreak[std::size_t(block)] = m_left.lastIndexOf(u'\n', leftFrom + at, leftFrom + at + alike);
                if (found >= 0)
                    return lowerTo(first, at + found);
            }
        });
        Alike alike{first, 0, -1};
        // Every block before the mismatch was compared to its end.
        for (qsizetype block = 0; block < blocks && block * kBlock < alike.length; ++block) {
            alike.lineBreaks += breaks[std::size_t(block)];
            alike.lastBreak = std::max(alike.lastBreak, lastBreak[std::size_t(block)]);
        }
        return alike;
    }

    // How many characters the texts have in common at their ends, short of
    // `bound` (what is left after the common start).
    qsizetype commonEnd(qsizetype bound)
    {
        const qsizetype leftStart = m_left.size() - bound;
        const qsizetype rightStart = m_right.size() - bound;
        std::atomic<qsizetype> last{-1}; // the last offset in [0, bound) that differs
        runParallel((bound + kBlock - 1) / kBlock, threads(), [&](qsizetype fromEnd) {
            const qsizetype end = bound - fromEnd * kBlock;
            const qsizetype begin = std::max<qsizetype>(0, end - kBlock);
            for (qsizetype stepEnd = end; stepEnd > begin; stepEnd -= kStep) {
                const qsizetype stepBegin = std::max(begin, stepEnd - kStep);
                if (stepEnd <= last.load(std::memory_order_relaxed) || cancelled())
                    return;
                const qsizetype found = TextRanges::lastMismatch(m_left, leftStart + stepBegin, m_right,
                                                                 rightStart + stepBegin, stepEnd - stepBegin);
                if (found >= 0)
                    return raiseTo(last, stepBegin + found);
            }
        });
        return bound - (last + 1);
    }

    // Where the cut into pieces around a mismatch at `position` begins, from
    // `start` (a line start, or where a cut fell), alike in both texts up to
    // the mismatch: past the stretches of a long line that lie wholly before
    // it and were cut without looking at it.
    qsizetype firstPieceStart(qsizetype start, qsizetype position)
    {
        // Far into a long line, the cut starts some stretches before the
        // mismatch: alike text is cut alike from anywhere, and the pane's cut
        // finds its own seams again within a stretch or two.
        if (position - start > 64 * LineCut::kMaxLength)
            start = position - 16 * LineCut::kMaxLength;
        for (qsizetype n = 0; start < position; ++n) {
            if ((n & 4095) == 0 && cancelled())
                return start;
            const qsizetype end = Pieces::endOf(m_left, start);
            // Unbounded by the text's size: where the text ends matters too.
            const qsizetype reads = LineCut::windowFor(start, std::numeric_limits<qsizetype>::max()).to;
            if (reads > position || end > position)
                return start;
            start = end;
        }
        return start;
    }

    // A place in both texts where pieces begin, with the lines there.
    struct Place {
        qsizetype left;
        qsizetype right;
        qsizetype leftLine;
        qsizetype rightLine;
    };

    void findEvery(const FirstDifference &first, qsizetype lineStart)
    {
        const qsizetype common = std::min(m_left.size(), m_right.size());
        const qsizetype sameEnd = commonEnd(common - first.position);
        if (cancelled())
            return finishAs(Stage::Cancelled);
        // The common end, from the first line that begins in it, is alike in
        // both texts and cut alike.
        const qsizetype leftEndStart = m_left.size() - sameEnd;
        const qsizetype lineBreak = m_left.indexOf(u'\n', leftEndStart, m_left.size());
        m_leftTo = lineBreak >= 0 ? lineBreak + 1 : m_left.size();
        m_rightTo = m_leftTo + (m_right.size() - m_left.size());

        const qsizetype from = firstPieceStart(lineStart, first.position);
        Place place{from, from, first.line, first.line};
        m_listed = place;
        bool done = false;
        if (m_leftTo - from >= kStreamAbove || m_rightTo - from >= kStreamAbove)
            done = stream(place, first.position);
        if (!done && !cancelled())
            compareAll(place);
        if (cancelled())
            return finishAs(Stage::Cancelled);
        {
            const std::lock_guard lock(m_shared.lock);
            State &state = m_shared.state;
            state.over = state.over || m_outOfBudget;
            state.listedLeft = state.over ? m_listed.left : m_left.size();
            state.listedRight = state.over ? m_listed.right : m_right.size();
        }
        finishAs(Stage::Finished);
    }

    // Few differences in much text: from one difference to the next at memory
    // speed, comparing lines only around each. True when that found all there
    // is (or had to stop); false, with `place` where to go on, when the
    // differences come too thick or too wide for it.
    bool stream(Place &place, qsizetype mismatch)
    {
        Alike before = scanAlike(place.left, place.right, mismatch - place.left);
        for (qsizetype windows = 0;; ++windows) {
            if (cancelled())
                return true;
            // The mismatch's line, or its stretch of a long line, on both sides.
            const qsizetype start =
                firstPieceStart(before.lastBreak >= 0 ? before.lastBreak + 1 : place.left, mismatch);
            place = {start, start - place.left + place.right, place.leftLine + before.lineBreaks,
                     place.rightLine + before.lineBreaks};
            if (windows == kStreamedDifferences)
                return false; // the differences come thick: the rest is cut and compared whole
            const Window window = compareAround(place);
            if (window != Window::Resynced)
                return window == Window::Done;
            const qsizetype leftRest = m_leftTo - place.left;
            const qsizetype rightRest = m_rightTo - place.right;
            before = scanAlike(place.left, place.right, std::min(leftRest, rightRest));
            if (cancelled())
                return true;
            if (before.length == leftRest && leftRest == rightRest) {
                m_listed = {m_leftTo, m_rightTo, 0, 0};
                return true;
            }
            // Where they differ, or where the shorter rest ends.
            mismatch = place.left + before.length;
        }
    }

    enum class Window {
        Resynced, // `place` is where the texts are alike again
        Done,     // every difference to the ends, or the search stopped
        TooWide,  // no place to pick up again within the widest window
    };

    // The lines from `place` on, a window of them at a time, growing, until
    // the texts are alike again for kResyncPieces pieces after a difference.
    Window compareAround(Place &place)
    {
        for (qsizetype most = kFirstWindow; most <= kWidestWindow; most *= 4) {
            const LinePieces a = Pieces::cutFirst(m_left, place.left, m_leftTo, most);
            const LinePieces b = Pieces::cutFirst(m_right, place.right, m_rightTo, most);
            const bool toTheEnds = a.to == m_leftTo && b.to == m_rightTo;
            struct Common {
                qsizetype x, y, length;
            };
            std::vector<Common> runs;
            const auto equal = [&](qsizetype x, qsizetype y) {
                return a.hashes[std::size_t(x)] == b.hashes[std::size_t(y)];
            };
            const auto collect = [&](qsizetype x, qsizetype y, qsizetype length) {
                runs.push_back({x, y, length});
                return true;
            };
            const BoundedDiff::Outcome outcome = BoundedDiff::run(a.count(), b.count(), equal, collect,
                                                                  limitsFor(a.count(), b.count()), m_shared.cancelled);
            if (cancelled())
                return Window::Done;
            if (outcome != BoundedDiff::Outcome::Finished)
                continue; // too costly a window: a wider one, or the whole
            // The first long enough stretch in common after a difference.
            std::size_t resync = runs.size();
            bool differed = false;
            for (std::size_t i = 0, x = 0, y = 0; i < runs.size(); ++i) {
                differed = differed || qsizetype(x) < runs[i].x || qsizetype(y) < runs[i].y;
                if (differed && runs[i].length >= kResyncPieces) {
                    resync = i;
                    break;
                }
                x = std::size_t(runs[i].x + runs[i].length);
                y = std::size_t(runs[i].y + runs[i].length);
            }
            if (resync == runs.size() && !toTheEnds)
                continue;
            DifferenceWalk walk(
                m_left, a, m_right, b, place.leftLine, place.rightLine,
                [this](const TextDifference &difference) { return take(difference); }, m_shared.cancelled);
            bool going = true;
            for (std::size_t i = 0; going && i < resync; ++i)
                going = walk.common(runs[i].x, runs[i].y, runs[i].length);
            if (going && resync < runs.size())
                going = walk.common(runs[resync].x, runs[resync].y, 0);
            else if (going)
                going = walk.finish();
            m_listed = {walk.leftPosition(), walk.rightPosition(), walk.leftLine(), walk.rightLine()};
            if (!going || resync == runs.size())
                return Window::Done;
            place = m_listed;
            return Window::Resynced;
        }
        return Window::TooWide;
    }

    // Everything from `place` to the common end cut into pieces and compared.
    void compareAll(const Place &place)
    {
        const LinePieces leftPieces = Pieces::cut(m_left, place.left, m_leftTo, threads(), m_shared.cancelled);
        const LinePieces rightPieces = Pieces::cut(m_right, place.right, m_rightTo, threads(), m_shared.cancelled);
        if (cancelled())
            return;
        const std::unique_ptr<MatchablePieces> matchable =
            PieceFilter::matchable(leftPieces, rightPieces, threads(), m_shared.cancelled);
        if (cancelled())
            return;

        DifferenceWalk walk(
            m_left, leftPieces, m_right, rightPieces, place.leftLine, place.rightLine,
            [this](const TextDifference &difference) { return take(difference); }, m_shared.cancelled);
        BoundedDiff::Outcome outcome;
        if (matchable) {
            const MatchablePieces &kept = *matchable;
            const auto equal = [&kept](qsizetype x, qsizetype y) {
                return kept.leftHashes[std::size_t(x)] == kept.rightHashes[std::size_t(y)];
            };
            // Kept pieces next to each other in both texts go to the walk as one stretch.
            const auto common = [&](qsizetype x, qsizetype y, qsizetype length) {
                for (qsizetype k = 0; k < length;) {
                    const qsizetype a = kept.leftIndex[std::size_t(x + k)];
                    const qsizetype b = kept.rightIndex[std::size_t(y + k)];
                    qsizetype run = 1;
                    while (k + run < length && kept.leftIndex[std::size_t(x + k + run)] == a + run &&
                           kept.rightIndex[std::size_t(y + k + run)] == b + run)
                        ++run;
                    if (!walk.common(a, b, run))
                        return false;
                    k += run;
                }
                return true;
            };
            const qsizetype n = qsizetype(kept.leftHashes.size());
            const qsizetype m = qsizetype(kept.rightHashes.size());
            outcome = BoundedDiff::run(n, m, equal, common, limitsFor(n, m), m_shared.cancelled);
        } else {
            const auto equal = [&](qsizetype x, qsizetype y) {
                return leftPieces.hashes[std::size_t(x)] == rightPieces.hashes[std::size_t(y)];
            };
            const auto common = [&](qsizetype x, qsizetype y, qsizetype length) { return walk.common(x, y, length); };
            outcome = BoundedDiff::run(leftPieces.count(), rightPieces.count(), equal, common,
                                       limitsFor(leftPieces.count(), rightPieces.count()), m_shared.cancelled);
        }
        if (outcome == BoundedDiff::Outcome::Finished)
            walk.finish();
        m_outOfBudget = outcome == BoundedDiff::Outcome::OutOfBudget;
        m_listed = {walk.leftPosition(), walk.rightPosition(), walk.leftLine(), walk.rightLine()};
    }

    BoundedDiff::Limits limitsFor(qsizetype n, qsizetype m) const
    {
        return {BoundedDiff::costLimitFor(n, m), m_shared.limits.budget};
    }

    // A difference found: listed, or past the bound, the end of the search.
    bool take(const TextDifference &difference)
    {
        {
            const std::lock_guard lock(m_shared.lock);
            if (qsizetype(m_shared.found.size()) >= m_shared.limits.differences) {
                m_shared.state.over = true;
                return false;
            }
            m_shared.found.push_back(difference);
            m_shared.state.differences = qsizetype(m_shared.found.size());
        }
        if (std::chrono::steady_clock::now() - m_lastTold >= kTellEvery)
            tell();
        return !cancelled();
    }

    Shared &m_shared;
    const ComparedText &m_left;
    const ComparedText &m_right;
    // Where the pieces compared end: at the common end's first line start.
    qsizetype m_leftTo = 0;
    qsizetype m_rightTo = 0;
    // Up to where the differences taken are all there are.
    Place m_listed{0, 0, 0, 0};
    bool m_outOfBudget = false;
    std::chrono::steady_clock::time_point m_lastTold = std::chrono::steady_clock::now();
};

TextComparison::TextComparison(TextStore::Snapshot left, TextStore::Snapshot right, std::function<void()> changed)
    : TextComparison(std::move(left), std::move(right), Limits(), std::move(changed))
{
}

TextComparison::TextComparison(TextStore::Snapshot left, TextStore::Snapshot right, const Limits &limits,
                               std::function<void()> changed)
    : m_shared(std::make_shared<Shared>(std::move(left), std::move(right), limits, std::move(changed)))
{
    m_worker = std::thread([shared = m_shared] { Work(*shared).run(); });
}

TextComparison::~TextComparison()
{
    cancel();
    m_worker.join();
}

void TextComparison::cancel()
{
    m_shared->cancelled = true;
}

void TextComparison::wait()
{
    std::unique_lock lock(m_shared->lock);
    m_shared->finished.wait(lock, [this] { return m_shared->state.done(); });
}

TextComparison::State TextComparison::state() const
{
    const std::lock_guard lock(m_shared->lock);
    return m_shared->state;
}

TextDifference TextComparison::difference(qsizetype index) const
{
    const std::lock_guard lock(m_shared->lock);
    if (index < 0 || index >= qsizetype(m_shared->found.size()))
        return {};
    return m_shared->found[std::size_t(index)];
}

std::vector<TextDifference> TextComparison::differences(qsizetype from, qsizetype count) const
{
    const std::lock_guard lock(m_shared->lock);
    const qsizetype size = qsizetype(m_shared->found.size());
    from = std::clamp<qsizetype>(from, 0, size);
    count = std::clamp<qsizetype>(count, 0, size - from);
    return {m_shared->found.begin() + from, m_shared->found.begin() + from + count};
}

qsizetype TextComparison::differenceAfter(qsizetype position, bool inRight) const
{
    const std::lock_guard lock(m_shared->lock);
    const auto after =
        std::partition_point(m_shared->found.begin(), m_shared->found.end(), [&](const TextDifference &difference) {
            const TextSpan &span = inRight ? difference.right : difference.left;
            return span.to <= position && span.from < position;
        });
    return qsizetype(after - m_shared->found.begin());
}
