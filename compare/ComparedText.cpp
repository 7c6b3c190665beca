/*
 * Reads a text snapshot held as runs, each either one byte per character or UTF-16, with run
 * positions rebased so the snapshot starts at 0. runAt finds the run holding a position by binary
 * search; at, copy, count, indexOf and lastIndexOf start there and work run by run, using byte
 * searches on byte runs.
 */
#include "ComparedText.h"

#include "CharacterRuns.h"

#include <algorithm>
#include <cstring>
#include <string.h> // memrchr

ComparedText::ComparedText(TextStore::Snapshot snapshot)
    : m_snapshot(std::move(snapshot)), m_runs(m_snapshot.runs()), m_size(m_snapshot.to() - m_snapshot.from())
{
    // Rebasing once here lets every lookup use snapshot-relative positions.
    const qsizetype base = m_snapshot.from();
    for (TextStore::Run &run : m_runs)
        run.position -= base;
}

std::size_t ComparedText::runAt(qsizetype position) const
{
    // Runs are in position order, so the first run ending past `position` holds it; at or past the
    // end this gives the run count.
    const auto after =
        std::upper_bound(m_runs.begin(), m_runs.end(), position,
                         [](qsizetype at, const TextStore::Run &run) { return at < run.position + run.length; });
    return std::size_t(after - m_runs.begin());
}

char16_t ComparedText::at(qsizetype position) const
{
    const std::size_t i = runAt(position);
    // A position past the end reads as 0.
    if (i >= m_runs.size())
        return 0;
    const TextStore::Run &run = m_runs[i];
    const qsizetype offset = position - run.position;
    return run.wide ? run.wide[offset] : char16_t(run.narrow[offset]);
}

void ComparedText::copy(qsizetype position, qsizetype length, char16_t *out) const
{
    forEachRun(position, position + length, [&](const TextStore::Run &run) {
        // Each clipped run lands at its distance from `position`, so `out` needs room for `length`
        // units.
        char16_t *to = out + (run.position - position);
        if (run.wide)
            std::memcpy(to, run.wide, std::size_t(run.length) * sizeof(char16_t));
        else
            CharacterRuns::widen(to, run.narrow, run.length);
        return true;
    });
}

qsizetype ComparedText::count(char16_t c, qsizetype from, qsizetype to) const
{
    qsizetype n = 0;
    forEachRun(from, to, [&](const TextStore::Run &run) {
        // A byte run cannot hold a unit above 0xFF, so it is skipped for such `c`.
        if (run.wide)
            n += CharacterRuns::count(run.wide, run.length, c);
        else if (c < 0x100)
            n += CharacterRuns::count(run.narrow, run.length, static_cast<unsigned char>(c));
        return true;
    });
    return n;
}

qsizetype ComparedText::indexOf(char16_t c, qsizetype from, qsizetype to) const
{
    qsizetype found = -1;
    forEachRun(from, to, [&](const TextStore::Run &run) {
        if (run.wide) {
            const char16_t *hit = std::find(run.wide, run.wide + run.length, c);
            if (hit != run.wide + run.length)
                found = run.position + (hit - run.wide);
        } else if (c < 0x100) {
            const void *hit = std::memchr(run.narrow, c, std::size_t(run.length));
            if (hit)
                found = run.position + (static_cast<const unsigned char *>(hit) - run.narrow);
        }
        // Returning false once found stops the walk at the first run holding `c`.
        return found < 0;
    });
    return found;
}

qsizetype ComparedText::lastIndexOf(char16_t c, qsizetype from, qsizetype to) const
{
    if (from >= to)
        return -1;
    // Run by run from the end of the range.
    for (std::size_t i = runAt(to - 1) + 1; i-- > 0;) {
        const TextStore::Run &run = m_runs[i];
        // Each run is clipped to [from, to); a run wholly before `from` leaves an empty span and
        // ends the search.
        const qsizetype begin = std::max(from, run.position);
        const qsizetype end = std::min(to, run.position + run.length);
        if (begin >= end)
            break;
        const qsizetype offset = begin - run.position;
        const qsizetype length = end - begin;
        if (run.wide) {
            for (qsizetype k = length; k > 0; --k) {
                if (run.wide[offset + k - 1] == c)
                    return begin + k - 1;
            }
        } else if (c < 0x100) {
            // The hit is measured from run.narrow, not from the span start, so it already includes
            // the offset.
            const void *hit = memrchr(run.narrow + offset, c, std::size_t(length));
            if (hit)
                return run.position + (static_cast<const unsigned char *>(hit) - run.narrow);
        }
        // Once the clipped span reaches `from`, earlier runs lie outside the range.
        if (begin == from)
            break;
    }
    return -1;
}
