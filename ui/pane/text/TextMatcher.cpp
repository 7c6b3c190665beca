#include "TextMatcher.h"

#include "CaseFolding.h"
#include "FoldedFilter.h"
#include "TwoWaySearch.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Starts searched at a time where runs are joined or text is folded (or
// twice the needle's length, when that is more): the stretch stays in the
// processor's cache, and each start is copied at most twice.
constexpr qsizetype kStretch = qsizetype(1) << 16;
// Starts folded and searched from a place where the filter stopped, ignoring
// case: a rare needle costs little folding, a common one a stretch at a time.
constexpr qsizetype kAroundCandidate = 4096;

thread_local qsizetype t_scans = 0;

} // namespace

// The needle as the text is compared with it, searched for in UTF-16 units and,
// where Latin-1 can hold all of it, in bytes.
struct TextMatcher::Searches {
    bool foldText = false;
    TwoWaySearch<char16_t> units;
    std::optional<TwoWaySearch<unsigned char>> bytes;
    FoldedFilter filter; // ignoring case: where to fold
};

// One scan over the runs of a snapshot: each stretch of starts searched in
// place when the whole of every match starting there lies in one run and
// needs no folding, through a copy of the text (folded, when case is ignored)
// otherwise.
class TextMatcher::Scan {
public:
    using Run = TextStore::Run;

    Scan(const Searches &searches, qsizetype length, const std::vector<Run> &runs,
         const std::function<bool(qsizetype)> &found, const std::atomic<bool> *cancelled)
        : m_searches(searches), m_length(length), m_runs(runs), m_found(found), m_cancelled(cancelled)
    {
    }

    // Every match that starts in [from, limit); false when cancelled.
    bool over(qsizetype from, qsizetype limit)
    {
        m_next = from;
        for (qsizetype at = from; !m_stopped;) {
            at = std::max(at, m_next);
            if (at >= limit)
                break;
            if (m_cancelled && m_cancelled->load(std::memory_order_relaxed))
                return false;
            const std::size_t r = runHolding(at);
            const Run &run = m_runs[r];
            const qsizetype inside = run.position + run.length - m_length + 1; // starts of whole matches in it
            if (!m_searches.foldText && at < inside) {
                const qsizetype end = std::min(limit, inside);
                if (!searchRun(run, at, end))
                    return false;
                at = end;
                continue;
            }
            const FoldedFilter &filter = m_searches.filter;
            if (m_searches.foldText && filter.isActive()) {
                // The text as it lies up to the next place a match may start.
                const qsizetype filtered = std::min(limit, run.position + run.length - filter.span());
                if (at < filtered) {
                    const qsizetype from = at - run.position;
                    const qsizetype to = filtered - run.position;
                    const qsizetype candidate =
                        run.position + (run.wide ? filter.next(run.wide, from, to) : filter.next(run.narrow, from, to));
                    if (candidate > at) {
                        at = candidate;
                        continue;
                    }
                }
                // There, or where the filter would read beyond the run: folded from here.
                const qsizetype end = std::min(limit, at + std::max(kAroundCandidate, 2 * m_length));
                if (!searchJoined(r, at, end))
                    return false;
                at = end;
                continue;
            }
            qsizetype end = std::min(limit, at + std::max(kStretch, 2 * m_length));
            if (!m_searches.foldText) {
                // Joined only up to the next run that holds whole matches.
                for (std::size_t k = r + 1; k < m_runs.size() && m_runs[k].position < end; ++k) {
                    if (m_runs[k].length >= m_length) {
                        end = m_runs[k].position;
                        break;
                    }
                }
            }
            if (!searchJoined(r, at, end))
                return false;
            at = end;
        }
        return true;
    }

    qsizetype next() const { return m_next; }
    bool stopped() const { return m_stopped; }

private:
    std::size_t runHolding(qsizetype position)
    {
        while (m_run + 1 < m_runs.size() && m_runs[m_run].position + m_runs[m_run].length <= position)
            ++m_run;
        return m_run;
    }

    char16_t unitAt(qsizetype position) const
    {
        const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                            [](qsizetype at, const Run &run) { return at < run.position; });
        if (after == m_runs.begin())
            return 0;
        const Run &run = *(after - 1);
        const qsizetype offset = position - run.position;
        if (offset >= run.length)
            return 0;
        return run.wide ? run.wide[offset] : char16_t(run.narrow[offset]);
    }

    bool searchRun(const Run &run, qsizetype from, qsizetype end)
    {
        if (run.wide)
            return search(m_searches.units, run.wide, run.position, from, end);
        if (m_searches.bytes)
            return search(*m_searches.bytes, run.narrow, run.position, from, end);
        return true; // no match lies wholly in Latin-1 text
    }

    // Starts [from, end) through a copy of [from, end + length - 1) of the text.
    bool searchJoined(std::size_t first, qsizetype from, qsizetype end)
    {
        const qsizetype textEnd = end + m_length - 1;
        bool narrow = true;
        for (std::size_t k = first; k < m_runs.size() && m_runs[k].position < textEnd; ++k)
            narrow = narrow && !m_runs[k].wide;
        if (narrow && !m_searches.bytes)
            return true;
        if (narrow)
            m_bytes.resize(std::size_t(textEnd - from));
        else
            m_units.resize(std::size_t(textEnd - from));
        for (std::size_t k = first; k < m_runs.size() && m_runs[k].position < textEnd; ++k) {
            const Run &run = m_runs[k];
            const qsizetype begin = std::max(from, run.position);
            const qsizetype stop = std::min(textEnd, run.position + run.length);
            const qsizetype count = stop - begin;
            const qsizetype offset = begin - run.position;
            if (narrow) {
                unsigned char *out = m_bytes.data() + (begin - from);
                if (m_searches.foldText)
                    CaseFolding::foldLatin1(run.narrow + offset, count, out);
                else
                    std::memcpy(out, run.narrow + offset, std::size_t(count));
                continue;
            }
            char16_t *out = m_units.data() + (begin - from);
            if (run.narrow && m_searches.foldText)
                CaseFolding::foldLatin1(run.narrow + offset, count, out);
            else if (run.narrow)
                std::copy(run.narrow + offset, run.narrow + offset + count, out);
            else if (m_searches.foldText)
                CaseFolding::foldUtf16(run.wide + offset, count, out, unitAt(begin - 1), unitAt(stop));
            else
                std::memcpy(out, run.wide + offset, std::size_t(count) * sizeof(char16_t));
        }
        return narrow ? search(*m_searches.bytes, m_bytes.data(), from, from, end)
                      : search(m_searches.units, m_units.data(), from, from, end);
    }

    // The matches starting in [from, end) of `units`, whose first unit is the
    // text's at `base`.
    template <typename Unit>
    bool search(const TwoWaySearch<Unit> &needle, const Unit *units, qsizetype base, qsizetype from, qsizetype end)
    {
        const qsizetype length = end - base + m_length - 1;
        for (qsizetype at = from; !m_stopped;) {
            const qsizetype found = needle.find(units, length, at - base, m_cancelled);
            if (found == TwoWaySearch<Unit>::kCancelled)
                return false;
            if (found < 0)
                break;
            m_next = base + found + m_length;
            m_stopped = !m_found(base + found);
            if (m_cancelled && m_cancelled->load(std::memory_order_relaxed))
                return false; // a match at every place is no reason to go on
            at = m_next;
        }
        return true;
    }

    const Searches &m_searches;
    const qsizetype m_length;
    const std::vector<Run> &m_runs;
    const std::function<bool(qsizetype)> &m_found;
    const std::atomic<bool> *m_cancelled;
    std::size_t m_run = 0;
    qsizetype m_next = 0;
    bool m_stopped = false;
    std::vector<unsigned char> m_bytes;
    std::vector<char16_t> m_units;
};

TextMatcher::TextMatcher(const QString &needle, Qt::CaseSensitivity sensitivity)
    : m_needle(needle), m_sensitivity(sensitivity)
{
    if (needle.isEmpty())
        return;
    auto searches = std::make_shared<Searches>();
    searches->foldText = sensitivity == Qt::CaseInsensitive;
    const qsizetype n = needle.size();
    const auto *given = reinterpret_cast<const char16_t *>(needle.utf16());
    std::vector<char16_t> units(given, given + n);
    if (searches->foldText)
        CaseFolding::foldUtf16(given, n, units.data());
    searches->units = TwoWaySearch<char16_t>(units.data(), n);
    std::vector<unsigned char> bytes;
    bytes.reserve(std::size_t(n));
    for (const char16_t unit : units) {
        const int byte = searches->foldText ? CaseFolding::latin1Of(unit) : unit < 0x100 ? int(unit) : -1;
        if (byte < 0)
            break;
        bytes.push_back((unsigned char)(byte));
    }
    if (qsizetype(bytes.size()) == n)
        searches->bytes.emplace(bytes.data(), n);
    if (searches->foldText) {
        // As the search's own filter: the first unit, and the last that differs from it.
        qsizetype second = n - 1;
        while (second > 0 && units[std::size_t(second)] == units[0])
            --second;
        searches->filter = FoldedFilter(units.data(), 0, second > 0 ? second : n - 1);
    }
    m_searches = std::move(searches);
}

qsizetype TextMatcher::forEachMatch(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                                    const std::function<bool(qsizetype)> &found,
                                    const std::atomic<bool> *cancelled) const
{
    ++t_scans;
    const qsizetype n = m_needle.size();
    from = std::max(from, text.from());
    if (n == 0)
        return from;
    // Starts from here on are decided only by text that has not arrived.
    const qsizetype limit = std::min(to, text.to() - n + 1);
    if (from >= limit)
        return std::max(from, limit);
    // With a unit either side, for the surrogate pairs that the edges cut.
    const std::vector<TextStore::Run> runs = text.runs(std::max(text.from(), from - 1), std::min(text.to(), limit + n));
    Scan scan(*m_searches, n, runs, found, cancelled);
    if (!scan.over(from, limit))
        return -1;
    return std::max(scan.next(), scan.stopped() ? scan.next() : limit);
}

qsizetype TextMatcher::findFirst(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                                 const std::atomic<bool> *cancelled) const
{
    qsizetype first = -1;
    forEachMatch(
        text, from, to,
        [&first](qsizetype at) {
            first = at;
            return false;
        },
        cancelled);
    return first;
}

qsizetype TextMatcher::scansOnThisThread()
{
    return t_scans;
}
