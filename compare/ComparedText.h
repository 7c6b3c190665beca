#pragma once

#include "TextStore.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// One of the two texts of a comparison: a snapshot's runs, with positions
// counted from 0 at the snapshot's start. Unchanging, so any thread may read it.
class ComparedText {
public:
    explicit ComparedText(TextStore::Snapshot snapshot);

    qsizetype size() const { return m_size; }
    const std::vector<TextStore::Run> &runs() const { return m_runs; }
    // The run that holds `position`; for the end of the text, the number of runs.
    std::size_t runAt(qsizetype position) const;

    char16_t at(qsizetype position) const;
    // The characters of [position, position + length) as UTF-16.
    void copy(qsizetype position, qsizetype length, char16_t *out) const;

    qsizetype count(char16_t c, qsizetype from, qsizetype to) const;
    // The first or last position in [from, to) that holds `c`, or -1.
    qsizetype indexOf(char16_t c, qsizetype from, qsizetype to) const;
    qsizetype lastIndexOf(char16_t c, qsizetype from, qsizetype to) const;

    // Calls visit(run) for the parts of runs that make up [from, to), in order,
    // while it returns true.
    template <typename Visit> void forEachRun(qsizetype from, qsizetype to, Visit &&visit) const
    {
        for (std::size_t i = runAt(from); i < m_runs.size() && from < to; ++i) {
            TextStore::Run run = m_runs[i];
            const qsizetype skip = from - run.position;
            const qsizetype length = std::min(run.position + run.length, to) - from;
            if (run.wide)
                run.wide += skip;
            else
                run.narrow += skip;
            run.position = from;
            run.length = length;
            if (!visit(run))
                return;
            from += length;
        }
    }

private:
    TextStore::Snapshot m_snapshot; // keeps the runs' storage
    std::vector<TextStore::Run> m_runs;
    qsizetype m_size = 0;
};
