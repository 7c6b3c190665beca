/*
 * Serves reply text kept as runs of Latin-1 or UTF-16 units by unit offset: the constructor
 * records each run's start, and runs() slices the runs that cover a range.
 */
#include "ReplyText.h"

#include <algorithm>

namespace replies {

RunsReplyText::RunsReplyText(std::vector<TextRun> runs) : m_runs(std::move(runs))
{
    m_starts.reserve(m_runs.size());
    std::int64_t at = 0;
    for (const TextRun &run : m_runs) {
        m_starts.push_back(at);
        at += run.length;
    }
}

std::vector<TextRun> RunsReplyText::runs(std::int64_t from, std::int64_t to) const
{
    std::vector<TextRun> out;
    from = std::max<std::int64_t>(from, 0);
    if (from >= to || m_runs.empty())
        return out;
    // The run holding from is the last whose start is at most from; e.g. starts 0, 10, 25 and from
    // 12 give run 1.
    auto i = std::size_t(std::upper_bound(m_starts.begin(), m_starts.end(), from) - m_starts.begin());
    if (i == 0)
        return out;
    for (--i; i < m_runs.size() && m_starts[i] < to; ++i) {
        const TextRun &run = m_runs[i];
        const std::int64_t begin = std::max(from, m_starts[i]) - m_starts[i];
        const std::int64_t end = std::min(to, m_starts[i] + run.length) - m_starts[i];
        // An empty run, or a from past the text's end, gives an empty slice that is left out.
        if (end <= begin)
            continue;
        TextRun part;
        part.length = end - begin;
        if (run.latin1)
            part.latin1 = run.latin1 + begin;
        else
            part.utf16 = run.utf16 + begin;
        out.push_back(part);
    }
    return out;
}

} // namespace replies
