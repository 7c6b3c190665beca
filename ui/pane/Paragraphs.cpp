#include "Paragraphs.h"

#include "TextBoundaries.h"
#include "TextStore.h"

#include <algorithm>

namespace {

// How far before a paragraph's bound a cut looks for a tag's end or a blank.
constexpr qsizetype kLookBack = 512;

// A stretch left this short by an edit joins the paragraph after it.
constexpr qsizetype kFragmentLength = Paragraphs::kMaxLength / 4;

} // namespace

Paragraphs::Paragraphs()
{
    m_entries.emplace_back();
}

void Paragraphs::updateSums() const
{
    const qsizetype n = count();
    if (m_validSums == n)
        return;
    m_charsBefore.resize(std::size_t(n));
    m_linesBefore.resize(std::size_t(n));
    for (qsizetype i = m_validSums; i < n; ++i) {
        const auto at = std::size_t(i);
        if (i == 0) {
            m_charsBefore[0] = 0;
            m_linesBefore[0] = 0;
        } else {
            m_charsBefore[at] = m_charsBefore[at - 1] + m_entries[at - 1].length;
            m_linesBefore[at] = m_linesBefore[at - 1] + m_entries[at - 1].lines;
        }
    }
    m_validSums = n;
}

void Paragraphs::invalidateSumsFrom(qsizetype index)
{
    m_validSums = std::min(m_validSums, std::max<qsizetype>(index, 0));
}

qsizetype Paragraphs::start(qsizetype index) const
{
    updateSums();
    return m_charsBefore[std::size_t(index)];
}

qsizetype Paragraphs::shownLength(qsizetype index) const
{
    const Entry &entry = m_entries[std::size_t(index)];
    return entry.length - (entry.endsWithBreak ? 1 : 0);
}

qsizetype Paragraphs::indexAt(qsizetype position) const
{
    updateSums();
    const auto next = std::upper_bound(m_charsBefore.begin(), m_charsBefore.end(), std::max<qsizetype>(position, 0));
    return std::clamp<qsizetype>(next - m_charsBefore.begin() - 1, 0, count() - 1);
}

void Paragraphs::setMeasuredLines(qsizetype index, qsizetype lines)
{
    Entry &entry = m_entries[std::size_t(index)];
    const auto measured = quint32(std::max<qsizetype>(lines, 1));
    if (entry.lines != measured)
        invalidateSumsFrom(index + 1);
    entry.lines = measured;
}

qsizetype Paragraphs::linesBefore(qsizetype index) const
{
    if (index >= count())
        return totalLines();
    updateSums();
    return m_linesBefore[std::size_t(index)];
}

qsizetype Paragraphs::totalLines() const
{
    updateSums();
    return m_linesBefore.back() + m_entries.back().lines;
}

qsizetype Paragraphs::indexAtLine(qsizetype line, qsizetype *lineWithin) const
{
    updateSums();
    const auto next = std::upper_bound(m_linesBefore.begin(), m_linesBefore.end(), std::max<qsizetype>(line, 0));
    const qsizetype index = std::clamp<qsizetype>(next - m_linesBefore.begin() - 1, 0, count() - 1);
    if (lineWithin)
        *lineWithin = std::clamp<qsizetype>(line - m_linesBefore[std::size_t(index)], 0, lines(index) - 1);
    return index;
}

quint32 Paragraphs::estimatedLines(const Entry &entry) const
{
    // Each line break starts a line; the rest wraps at the width. A lower bound
    // that painting corrects where it matters.
    const qsizetype shown = entry.length - (entry.endsWithBreak ? 1 : 0);
    const qsizetype characters = shown - entry.breaks;
    const qsizetype wrapped = (characters + m_charactersPerLine - 1) / m_charactersPerLine;
    return quint32(std::max<qsizetype>({qsizetype(entry.breaks) + 1, wrapped, 1}));
}

void Paragraphs::setCharactersPerLine(qsizetype characters)
{
    m_charactersPerLine = std::max<qsizetype>(characters, 1);
}

void Paragraphs::forgetMeasurements()
{
    for (Entry &entry : m_entries)
        entry.lines = estimatedLines(entry);
    invalidateSumsFrom(0);
}

Paragraphs::Entry Paragraphs::entryFor(const TextStore &store, qsizetype from, qsizetype to) const
{
    Entry entry;
    entry.length = quint32(to - from);
    entry.endsWithBreak = to > from && store.at(to - 1) == u'\n';
    entry.breaks = quint32(store.count(u'\n', from, to) - (entry.endsWithBreak ? 1 : 0));
    entry.lines = estimatedLines(entry);
    return entry;
}

qsizetype Paragraphs::cutPoint(const TextStore &store, qsizetype from)
{
    const qsizetype limit = from + kMaxLength;
    const qsizetype lineBreak = store.lastIndexOf(u'\n', from, limit);
    if (lineBreak >= 0)
        return lineBreak + 1;
    // A line longer than a paragraph: cut just after a tag or a blank, so the
    // seam falls where a wrap would have gone anyway.
    const qsizetype windowStart = limit - kLookBack;
    const qsizetype afterTag = store.lastIndexOf(u'>', windowStart, limit);
    const qsizetype afterBlank = store.lastIndexOf(u' ', windowStart, limit);
    const qsizetype cut = afterTag >= 0 || afterBlank >= 0 ? std::max(afterTag, afterBlank) + 1 : limit;
    // Never inside a character as the reader sees it; a cluster longer than
    // the look-back (thousands of combining marks) is cut between code points.
    const qsizetype boundary = TextBoundaries::graphemeBoundaryAtOrBefore(store, cut, windowStart);
    if (boundary > from)
        return boundary;
    return store.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

void Paragraphs::divide(const TextStore &store, qsizetype from, qsizetype to, std::vector<Entry> &out) const
{
    while (to - from > kMaxLength) {
        const qsizetype cut = cutPoint(store, from);
        out.push_back(entryFor(store, from, cut));
        from = cut;
    }
    if (to > from)
        out.push_back(entryFor(store, from, to));
}

Paragraphs::Change Paragraphs::replaceEntries(qsizetype first, qsizetype removed, std::vector<Entry> added)
{
    const auto begin = m_entries.begin() + first;
    const auto common = std::min<qsizetype>(removed, qsizetype(added.size()));
    std::copy(added.begin(), added.begin() + common, begin);
    if (removed > common)
        m_entries.erase(begin + common, begin + removed);
    else
        m_entries.insert(begin + common, added.begin() + common, added.end());
    invalidateSumsFrom(first);
    return {first, removed, qsizetype(added.size())};
}

Paragraphs::Change Paragraphs::textReplaced(const TextStore &store, qsizetype position, qsizetype removed,
                                            qsizetype inserted)
{
    // Until the entries change, the sums describe the old text.
    updateSums();
    const qsizetype oldTotal = m_charsBefore.back() + m_entries.back().length;
    const qsizetype last = count() - 1;

    if (removed == 0 && inserted == 0)
        return {0, 0, 0};

    if (removed == 0 && position == oldTotal) {
        // Appending: the last paragraph, or the one before it when the text
        // ended in a line break, takes the new text while it fits.
        qsizetype base = last;
        if (m_entries[std::size_t(last)].length == 0 && last > 0 && m_entries[std::size_t(last - 1)].endsWithBreak)
            base = last - 1;
        const qsizetype baseStart = m_charsBefore[std::size_t(base)];
        if (store.size() - baseStart <= kMaxLength) {
            const Entry &old = m_entries[std::size_t(base)];
            Entry entry;
            entry.length = quint32(store.size() - baseStart);
            entry.endsWithBreak = store.at(store.size() - 1) == u'\n';
            const qsizetype breaks = qsizetype(old.breaks) + (old.endsWithBreak ? 1 : 0) +
                                     store.count(u'\n', position, position + inserted);
            entry.breaks = quint32(breaks - (entry.endsWithBreak ? 1 : 0));
            entry.lines = estimatedLines(entry);
            std::vector<Entry> added{entry};
            if (entry.endsWithBreak)
                added.emplace_back();
            return replaceEntries(base, last - base + 1, std::move(added));
        }
    }

    qsizetype first = indexAt(position);
    qsizetype end = indexAt(position + removed); // the last paragraph the edit touches
    qsizetype regionStart = m_charsBefore[std::size_t(first)];
    qsizetype regionEnd = m_charsBefore[std::size_t(end)] + m_entries[std::size_t(end)].length - removed + inserted;

    // An edit that joined a character with the one before or after it keeps
    // the seams between paragraphs outside that character.
    auto splits = [&store](qsizetype at) { return !TextBoundaries::isGraphemeBoundary(store, at); };
    while (first > 0 && splits(regionStart)) {
        --first;
        regionStart = m_charsBefore[std::size_t(first)];
    }
    while (end < last && (splits(regionEnd) || (regionEnd - regionStart < kFragmentLength &&
                                                    regionEnd - regionStart + m_entries[std::size_t(end + 1)].length <=
                                                        kMaxLength))) {
        ++end;
        regionEnd += m_entries[std::size_t(end)].length;
    }

    std::vector<Entry> added;
    divide(store, regionStart, regionEnd, added);
    if (end == last && (added.empty() || added.back().endsWithBreak))
        added.emplace_back();
    return replaceEntries(first, end - first + 1, std::move(added));
}

void Paragraphs::reset(const TextStore &store)
{
    m_entries.clear();
    divide(store, 0, store.size(), m_entries);
    if (m_entries.empty() || m_entries.back().endsWithBreak)
        m_entries.emplace_back();
    invalidateSumsFrom(0);
}
