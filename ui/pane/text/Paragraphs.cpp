#include "Paragraphs.h"

#include "LineCut.h"
#include "TextBoundaries.h"
#include "TextStore.h"

#include <algorithm>

namespace {

// A stretch left this short by an edit joins the paragraph after it.
constexpr qsizetype kFragmentLength = Paragraphs::kMaxLength / 4;

} // namespace

Paragraphs::Paragraphs()
{
    m_index.assign({Entry()});
}

qsizetype Paragraphs::start(qsizetype index) const
{
    return m_index.charactersBefore(index);
}

qsizetype Paragraphs::shownLength(qsizetype index) const
{
    const Entry &entry = m_index.at(index);
    return entry.length - (entry.endsWithBreak ? 1 : 0);
}

qsizetype Paragraphs::indexAt(qsizetype position) const
{
    return m_index.indexAtCharacter(std::max<qsizetype>(position, 0));
}

void Paragraphs::setMeasuredLines(qsizetype index, qsizetype lines)
{
    const auto measured = quint32(std::max<qsizetype>(lines, 1));
    if (m_index.at(index).lines != measured)
        m_index.setLines(index, measured);
}

qsizetype Paragraphs::linesBefore(qsizetype index) const
{
    return m_index.linesBefore(std::min(index, count()));
}

qsizetype Paragraphs::totalLines() const
{
    return m_index.totalLines();
}

qsizetype Paragraphs::indexAtLine(qsizetype line, qsizetype *lineWithin) const
{
    const qsizetype index = m_index.indexAtLine(std::max<qsizetype>(line, 0));
    if (lineWithin)
        *lineWithin = std::clamp<qsizetype>(line - m_index.linesBefore(index), 0, lines(index) - 1);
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
    m_index.changeEach([this](Entry &entry) { entry.lines = estimatedLines(entry); });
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
    const qsizetype lineBreak = store.lastIndexOf(u'\n', from, from + kMaxLength);
    if (lineBreak >= 0)
        return lineBreak + 1;
    const LineCut::Window window = LineCut::windowFor(from, store.size());
    return LineCut::cut(from, store.text(window.from, window.to - window.from));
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

Paragraphs::Change Paragraphs::replaceEntries(qsizetype first, qsizetype removed, const std::vector<Entry> &added)
{
    m_index.replace(first, removed, added);
    return {first, removed, qsizetype(added.size())};
}

Paragraphs::Change Paragraphs::textReplaced(const TextStore &store, qsizetype position, qsizetype removed,
                                            qsizetype inserted)
{
    // Until the entries change, the index describes the old text.
    const qsizetype oldTotal = m_index.totalCharacters();
    const qsizetype last = count() - 1;

    if (removed == 0 && inserted == 0)
        return {0, 0, 0};

    if (removed == 0 && position == oldTotal) {
        // Appending: the last paragraph, or the one before it when the text
        // ended in a line break, takes the new text while it fits.
        qsizetype base = last;
        if (length(last) == 0 && last > 0 && endsWithLineBreak(last - 1))
            base = last - 1;
        const qsizetype baseStart = start(base);
        if (store.size() - baseStart <= kMaxLength) {
            const Entry &old = m_index.at(base);
            Entry entry;
            entry.length = quint32(store.size() - baseStart);
            entry.endsWithBreak = store.at(store.size() - 1) == u'\n';
            const qsizetype breaks =
                qsizetype(old.breaks) + (old.endsWithBreak ? 1 : 0) + store.count(u'\n', position, position + inserted);
            entry.breaks = quint32(breaks - (entry.endsWithBreak ? 1 : 0));
            entry.lines = estimatedLines(entry);
            std::vector<Entry> added{entry};
            if (entry.endsWithBreak)
                added.emplace_back();
            return replaceEntries(base, last - base + 1, added);
        }
    }

    qsizetype first = indexAt(position);
    qsizetype end = indexAt(position + removed); // the last paragraph the edit touches
    qsizetype regionStart = start(first);
    qsizetype regionEnd = start(end) + length(end) - removed + inserted;

    // An edit that joined a character with the one before or after it keeps
    // the seams between paragraphs outside that character.
    auto splits = [&store](qsizetype at) { return !TextBoundaries::isGraphemeBoundary(store, at); };
    while (first > 0 && splits(regionStart)) {
        --first;
        regionStart = start(first);
    }
    while (end < last && (splits(regionEnd) || (regionEnd - regionStart < kFragmentLength &&
                                                regionEnd - regionStart + length(end + 1) <= kMaxLength))) {
        ++end;
        regionEnd += length(end);
    }

    std::vector<Entry> added;
    divide(store, regionStart, regionEnd, added);
    if (end == last && (added.empty() || added.back().endsWithBreak))
        added.emplace_back();
    return replaceEntries(first, end - first + 1, added);
}

Paragraphs::Change Paragraphs::textAdopted(const TextStore &store, qsizetype position, const ReceivedText::Piece &piece,
                                           qsizetype length)
{
    if (length <= 0)
        return {0, 0, 0};
    // The piece's first paragraph goes on from the last one here (from the one
    // before it when the text ended in a line break): the two are cut anew,
    // a few thousand characters at most. The rest are taken as they were cut.
    const qsizetype last = count() - 1;
    qsizetype base = last;
    if (this->length(last) == 0 && last > 0 && endsWithLineBreak(last - 1))
        base = last - 1;
    const qsizetype end = position + length;
    qsizetype at = std::min(position + qsizetype(piece.paragraphs.front().length), end);
    std::vector<Entry> added;
    divide(store, start(base), at, added);
    // A paragraph that came out as it was stays, and its layout with it.
    if (added.size() > 1 && added.front().length == m_index.at(base).length) {
        added.erase(added.begin());
        ++base;
    }
    for (auto paragraph = piece.paragraphs.begin() + 1; paragraph != piece.paragraphs.end() && at < end; ++paragraph) {
        const qsizetype next = at + qsizetype(paragraph->length);
        if (next > end) {
            // Cut short by the pane's bound.
            added.push_back(entryFor(store, at, end));
            break;
        }
        Entry entry;
        entry.length = paragraph->length;
        entry.breaks = paragraph->breaks;
        entry.endsWithBreak = paragraph->endsWithBreak;
        entry.lines = estimatedLines(entry);
        added.push_back(entry);
        at = next;
    }
    if (added.empty() || added.back().endsWithBreak)
        added.emplace_back();
    return replaceEntries(base, last - base + 1, added);
}

void Paragraphs::reset(const TextStore &store)
{
    std::vector<Entry> entries;
    divide(store, 0, store.size(), entries);
    if (entries.empty() || entries.back().endsWithBreak)
        entries.emplace_back();
    m_index.assign(entries);
}
