#include "TextMatcher.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

char32_t folded(char32_t c)
{
    return QChar::toCaseFolded(c);
}

// Reads the text of a list of runs unit by unit, from one run to the next.
class RunReader {
public:
    RunReader(const std::vector<TextStore::Run> &runs, std::size_t run, qsizetype offset)
        : m_runs(runs), m_run(run), m_offset(offset)
    {
    }

    // The next unit, or false at the end of the runs.
    bool next(char16_t &unit)
    {
        while (m_run < m_runs.size() && m_offset >= m_runs[m_run].length) {
            ++m_run;
            m_offset = 0;
        }
        if (m_run >= m_runs.size())
            return false;
        const TextStore::Run &run = m_runs[m_run];
        unit = run.wide ? run.wide[m_offset] : char16_t(run.narrow[m_offset]);
        ++m_offset;
        return true;
    }

    bool peek(char16_t &unit) const
    {
        RunReader copy = *this;
        return copy.next(unit);
    }

private:
    const std::vector<TextStore::Run> &m_runs;
    std::size_t m_run;
    qsizetype m_offset;
};

#if defined(__SSE2__)
// The values a lane is compared with, broadcast once: up to four, padded with
// repeats to one, two or four.
struct Broadcast {
    __m128i values[4];
};

template <bool Narrow>
Broadcast broadcast(const char16_t *values, int count)
{
    Broadcast out;
    for (int k = 0; k < 4; ++k) {
        const char16_t value = values[count > 0 ? k % count : 0];
        out.values[k] = Narrow ? _mm_set1_epi8(char(value)) : _mm_set1_epi16(short(value));
    }
    return out;
}

// Lanes equal to one of `Count` values; every lane when Count is 0.
template <bool Narrow, int Count>
inline __m128i lanesEqual(__m128i lanes, const Broadcast &with)
{
    if constexpr (Count == 0) {
        return _mm_set1_epi8(char(0xFF));
    } else {
        auto equal = [](__m128i a, __m128i b) { return Narrow ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b); };
        __m128i hits = equal(lanes, with.values[0]);
        if constexpr (Count >= 2)
            hits = _mm_or_si128(hits, equal(lanes, with.values[1]));
        if constexpr (Count >= 4) {
            hits = _mm_or_si128(hits, equal(lanes, with.values[2]));
            hits = _mm_or_si128(hits, equal(lanes, with.values[3]));
        }
        return hits;
    }
}

// Offsets in [i, end) of `units` whose first unit is one of the first values
// and, unless Last is -1, whose unit `span` further on is one of the last
// ones, sixteen bytes at a time; `tryAt` returns false to stop. Returns where
// the vector steps ended, or -1 when stopped.
template <bool Narrow, int First, int Last, typename Unit, typename Try>
qsizetype scanVectors(const Unit *units, qsizetype i, qsizetype end, qsizetype span, const Broadcast &first,
                      const Broadcast &last, Try &&tryAt)
{
    constexpr qsizetype lanes = Narrow ? 16 : 8;
    for (; i + lanes <= end; i += lanes) {
        __m128i hits = lanesEqual<Narrow, First>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i)), first);
        if constexpr (Last >= 0) {
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i + span));
            hits = _mm_and_si128(hits, lanesEqual<Narrow, Last>(tails, last));
        }
        unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if constexpr (!Narrow)
            mask &= 0x5555; // one bit for each sixteen-bit lane
        while (mask) {
            const int bit = __builtin_ctz(mask);
            mask &= mask - 1;
            if (!tryAt(i + (Narrow ? bit : bit / 2)))
                return -1;
        }
    }
    return i;
}

// The number of values a filter compares with, as scanVectors takes it.
int paddedCount(int count, bool all)
{
    if (all)
        return 0;
    return count <= 1 ? 1 : count == 2 ? 2 : 4;
}

template <bool Narrow, int First, typename Unit, typename Try>
qsizetype scanWithLast(int last, const Unit *units, qsizetype i, qsizetype end, qsizetype span,
                       const Broadcast &firstValues, const Broadcast &lastValues, Try &&tryAt)
{
    switch (last) {
    case -1: return scanVectors<Narrow, First, -1>(units, i, end, span, firstValues, lastValues, tryAt);
    case 0: return scanVectors<Narrow, First, 0>(units, i, end, span, firstValues, lastValues, tryAt);
    case 1: return scanVectors<Narrow, First, 1>(units, i, end, span, firstValues, lastValues, tryAt);
    case 2: return scanVectors<Narrow, First, 2>(units, i, end, span, firstValues, lastValues, tryAt);
    default: return scanVectors<Narrow, First, 4>(units, i, end, span, firstValues, lastValues, tryAt);
    }
}
#endif

} // namespace

TextMatcher::TextMatcher(const QString &needle, Qt::CaseSensitivity sensitivity)
    : m_needle(needle), m_sensitivity(sensitivity)
{
    if (m_needle.isEmpty())
        return;

    // The units that a code point's equals (under the chosen rule) begin with
    // (`firstUnit`) or end with.
    auto classOf = [this](char32_t c, bool firstUnit) {
        Units units;
        units.all = false;
        auto add = [&units](char16_t unit) {
            for (int k = 0; k < units.count; ++k) {
                if (units.values[k] == unit)
                    return;
            }
            if (units.count == 4) {
                units.all = true;
                return;
            }
            units.values[units.count++] = unit;
        };
        auto unitOf = [firstUnit](char32_t point) {
            if (point < 0x10000)
                return char16_t(point);
            return firstUnit ? QChar::highSurrogate(point) : QChar::lowSurrogate(point);
        };
        if (m_sensitivity == Qt::CaseSensitive) {
            add(unitOf(c));
            return units;
        }
        // Simple folding keeps a code point in its plane: only that plane is searched.
        const char32_t target = folded(c);
        const char32_t begin = c < 0x10000 ? 0 : 0x10000;
        const char32_t end = c < 0x10000 ? 0x10000 : 0x110000;
        for (char32_t point = begin; point < end && !units.all; ++point) {
            if (point >= 0xd800 && point < 0xe000)
                continue;
            if (folded(point) == target)
                add(unitOf(point));
        }
        return units;
    };
    auto latin1Of = [](const Units &units) {
        Units narrow;
        narrow.all = units.all;
        narrow.count = 0;
        if (units.all)
            return narrow;
        for (int k = 0; k < units.count; ++k) {
            if (units.values[k] < 0x100)
                narrow.values[narrow.count++] = units.values[k];
        }
        return narrow;
    };

    const QList<uint> points = m_needle.toUcs4();
    if (m_sensitivity == Qt::CaseInsensitive) {
        for (const uint point : points)
            m_folded.push_back(folded(char32_t(point)));
    }
    m_first = classOf(char32_t(points.front()), true);
    if (m_needle.size() > 1)
        m_last = classOf(char32_t(points.back()), false);
    m_firstLatin1 = latin1Of(m_first);
    m_lastLatin1 = latin1Of(m_last);

    if (m_sensitivity == Qt::CaseSensitive &&
        std::all_of(m_needle.cbegin(), m_needle.cend(), [](QChar c) { return c.unicode() < 0x100; }))
        m_latin1 = m_needle.toLatin1();
}

bool TextMatcher::matchesAt(const std::vector<TextStore::Run> &runs, std::size_t run, qsizetype offset) const
{
    RunReader reader(runs, run, offset);
    char16_t unit = 0;
    if (m_sensitivity == Qt::CaseSensitive) {
        for (const QChar wanted : m_needle) {
            if (!reader.next(unit) || unit != wanted.unicode())
                return false;
        }
        return true;
    }
    for (const char32_t wanted : m_folded) {
        if (!reader.next(unit))
            return false;
        char32_t point = unit;
        char16_t low = 0;
        if (QChar::isHighSurrogate(unit) && reader.peek(low) && QChar::isLowSurrogate(low)) {
            reader.next(low);
            point = QChar::surrogateToUcs4(unit, low);
        }
        if (folded(point) != wanted)
            return false;
    }
    return true;
}

template <typename Unit>
void TextMatcher::scanRun(const Unit *units, qsizetype begin, qsizetype end, const std::vector<TextStore::Run> &runs,
                          std::size_t run, const std::function<bool(qsizetype)> &candidate) const
{
    // Offsets [begin, end) of the run, each with the whole needle inside the run.
    constexpr bool narrow = std::is_same_v<Unit, unsigned char>;
    const Units &first = narrow ? m_firstLatin1 : m_first;
    const Units &last = narrow ? m_lastLatin1 : m_last;
    if ((!first.all && first.count == 0) || (m_needle.size() > 1 && !last.all && last.count == 0))
        return; // no match can start in a run of this kind
    const qsizetype n = m_needle.size();
    const bool hasLast = n > 1;

    // The comparison once both ends agree: bytes or units compared at once
    // where the rule allows, the folding rule otherwise.
    auto verify = [&](qsizetype i) {
        if (m_sensitivity == Qt::CaseSensitive) {
            if constexpr (narrow)
                return std::memcmp(units + i, m_latin1.constData(), std::size_t(n)) == 0;
            else
                return std::memcmp(units + i, m_needle.utf16(), std::size_t(n) * sizeof(char16_t)) == 0;
        }
        return matchesAt(runs, run, i);
    };
    auto inClass = [](const Units &set, char16_t unit) {
        if (set.all)
            return true;
        for (int k = 0; k < set.count; ++k) {
            if (set.values[k] == unit)
                return true;
        }
        return false;
    };

    qsizetype i = begin;
    qsizetype skipUntil = begin; // starts inside the last match found are no matches
    auto tryAt = [&](qsizetype at) {
        if (at < skipUntil || !verify(at))
            return true;
        skipUntil = at + n;
        return candidate(at);
    };
#if defined(__SSE2__)
    {
        const Broadcast firstValues = broadcast<narrow>(first.values, first.count);
        const Broadcast lastValues = broadcast<narrow>(last.values, last.count);
        const int lastCount = hasLast ? paddedCount(last.count, last.all) : -1;
        qsizetype reached = 0;
        switch (paddedCount(first.count, first.all)) {
        case 0: reached = scanWithLast<narrow, 0>(lastCount, units, i, end, n - 1, firstValues, lastValues, tryAt); break;
        case 1: reached = scanWithLast<narrow, 1>(lastCount, units, i, end, n - 1, firstValues, lastValues, tryAt); break;
        case 2: reached = scanWithLast<narrow, 2>(lastCount, units, i, end, n - 1, firstValues, lastValues, tryAt); break;
        default: reached = scanWithLast<narrow, 4>(lastCount, units, i, end, n - 1, firstValues, lastValues, tryAt); break;
        }
        if (reached < 0)
            return;
        i = reached;
    }
#endif
    for (; i < end; ++i) {
        if (!inClass(first, units[i]) || (hasLast && !inClass(last, units[i + n - 1])))
            continue;
        if (!tryAt(i))
            return;
    }
}

qsizetype TextMatcher::forEachMatch(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                                    const std::function<bool(qsizetype)> &found,
                                    const std::atomic<bool> *cancelled) const
{
    const qsizetype n = m_needle.size();
    from = std::max(from, text.from());
    if (n == 0)
        return from;
    // Starts from here on are decided only by text that has not arrived.
    const qsizetype limit = std::min(to, text.to() - n + 1);
    if (from >= limit)
        return std::max(from, limit);
    const std::vector<TextStore::Run> runs = text.runs(from, std::min(text.to(), limit + n - 1));

    qsizetype next = from; // the soonest a match may start
    bool stopped = false;
    for (std::size_t r = 0; r < runs.size() && !stopped; ++r) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return -1;
        const TextStore::Run &run = runs[r];
        const qsizetype begin = std::max(next, run.position) - run.position;
        const qsizetype end = std::min(limit, run.position + run.length) - run.position;
        if (begin >= end)
            continue;
        auto report = [&](qsizetype offset) {
            const qsizetype at = run.position + offset;
            if (at < next)
                return true;
            next = at + n;
            if (!found(at)) {
                stopped = true;
                return false;
            }
            return true;
        };
        // Wholly inside the run: scanned at speed.
        const qsizetype inside = std::min(end, run.length - n + 1);
        if (begin < inside) {
            if (run.wide)
                scanRun(run.wide, begin, inside, runs, r, report);
            else if (m_sensitivity == Qt::CaseInsensitive || !m_latin1.isEmpty())
                scanRun(run.narrow, begin, inside, runs, r, report);
        }
        // Running on into the next runs: the last few starts, one by one.
        for (qsizetype offset = std::max(begin, inside); offset < end && !stopped; ++offset) {
            if (run.position + offset >= next && matchesAt(runs, r, offset))
                report(offset);
        }
    }
    return std::max(next, stopped ? next : limit);
}

qsizetype TextMatcher::findFirst(const TextStore::Snapshot &text, qsizetype from, qsizetype to) const
{
    qsizetype first = -1;
    forEachMatch(text, from, to, [&first](qsizetype at) {
        first = at;
        return false;
    });
    return first;
}
