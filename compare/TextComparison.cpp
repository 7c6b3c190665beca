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
#include <chrono>
#include <condition_variable>
#include <limits>
#include <new>

namespace {

// The texts are compared in blocks handed out from the start, each in steps,
// so that a block past a mismatch already found, or a cancel, stops soon.
constexpr qsizetype kBlock = qsizetype(1) << 22;
constexpr qsizetype kStep = qsizetype(1) << 18;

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
        const qsizetype first = firstMismatch();
        if (cancelled())
            return finishAs(Stage::Cancelled);
        const bool identical = first == m_left.size() && first == m_right.size();
        FirstDifference where;
        qsizetype lineStart = 0;
        if (!identical) {
            where = locate(first, lineStart);
            if (cancelled())
                return finishAs(Stage::Cancelled);
        }
        {
            const std::lock_guard lock(m_shared.lock);
            m_shared.state.stage = identical ? Stage::Finished : Stage::Counting;
            m_shared.state.identical = identical;
            m_shared.state.first = where;
            m_shared.state.listedLeft = identical ? m_left.size() : 0;
            m_shared.state.listedRight = identical ? m_right.size() : 0;
        }
        if (identical)
            return finishAs(Stage::Finished);
        tell();
        findEvery(where, lineStart);
    }

    // Where the texts first differ: the length of the shorter when one begins the other.
    qsizetype firstMismatch()
    {
        const qsizetype common = std::min(m_left.size(), m_right.size());
        std::atomic<qsizetype> first{common};
        runParallel((common + kBlock - 1) / kBlock, threads(), [&](qsizetype block) {
            const qsizetype end = std::min(common, (block + 1) * kBlock);
            for (qsizetype at = block * kBlock; at < end; at += kStep) {
                if (at >= first.load(std::memory_order_relaxed) || cancelled())
                    return;
                const qsizetype found = TextRanges::firstMismatch(m_left, at, m_right, at, std::min(kStep, end - at));
                if (found >= 0)
                    return lowerTo(first, at + found);
            }
        });
        return first;
    }

    // The line and column of `position` in the left text, and where its line starts.
    FirstDifference locate(qsizetype position, qsizetype &lineStart)
    {
        std::atomic<qsizetype> lineBreaks{0};
        std::atomic<qsizetype> lastBreak{-1};
        runParallel((position + kBlock - 1) / kBlock, threads(), [&](qsizetype block) {
            if (cancelled())
                return;
            const qsizetype from = block * kBlock;
            const qsizetype to = std::min(position, from + kBlock);
            const qsizetype breaks = m_left.count(u'\n', from, to);
            lineBreaks += breaks;
            if (breaks > 0)
                raiseTo(lastBreak, m_left.lastIndexOf(u'\n', from, to));
        });
        lineStart = lastBreak + 1;
        return {position, lineBreaks, position - lineStart};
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
                const qsizetype found =
                    TextRanges::lastMismatch(m_left, leftStart + stepBegin, m_right, rightStart + stepBegin,
                                             stepEnd - stepBegin);
                if (found >= 0)
                    return raiseTo(last, stepBegin + found);
            }
        });
        return bound - (last + 1);
    }

    // Where the cut into pieces begins: the start of the first difference's
    // line, past the stretches of a long line that lie wholly before the
    // difference and were cut without looking at it, which are alike in both.
    qsizetype firstPieceStart(qsizetype lineStart, qsizetype position)
    {
        qsizetype start = lineStart;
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
        const qsizetype leftTo = lineBreak >= 0 ? lineBreak + 1 : m_left.size();
        const qsizetype rightTo = leftTo + (m_right.size() - m_left.size());

        const qsizetype from = firstPieceStart(lineStart, first.position);
        const LinePieces leftPieces = Pieces::cut(m_left, from, leftTo, threads(), m_shared.cancelled);
        const LinePieces rightPieces = Pieces::cut(m_right, from, rightTo, threads(), m_shared.cancelled);
        if (cancelled())
            return finishAs(Stage::Cancelled);
        const std::unique_ptr<MatchablePieces> matchable =
            PieceFilter::matchable(leftPieces, rightPieces, threads(), m_shared.cancelled);
        if (cancelled())
            return finishAs(Stage::Cancelled);

        DifferenceWalk walk(m_left, leftPieces, m_right, rightPieces, first.line,
                            [this](const TextDifference &difference) { return take(difference); },
                            m_shared.cancelled);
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
        if (outcome == BoundedDiff::Outcome::Finished && !walk.finish() && cancelled())
            outcome = BoundedDiff::Outcome::Cancelled;
        if (cancelled())
            return finishAs(Stage::Cancelled);
        {
            const std::lock_guard lock(m_shared.lock);
            State &state = m_shared.state;
            state.over = state.over || outcome == BoundedDiff::Outcome::OutOfBudget;
            state.listedLeft = state.over ? walk.leftPosition() : m_left.size();
            state.listedRight = state.over ? walk.rightPosition() : m_right.size();
        }
        finishAs(Stage::Finished);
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
    const auto after = std::partition_point(m_shared->found.begin(), m_shared->found.end(),
                                            [&](const TextDifference &difference) {
                                                const TextSpan &span = inRight ? difference.right : difference.left;
                                                return span.to <= position && span.from < position;
                                            });
    return qsizetype(after - m_shared->found.begin());
}
