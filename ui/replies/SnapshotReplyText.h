// A reply's text in a snapshot of the pane's store, as the outline reads it:
// positions from the reply's first character.
#pragma once

#include "ReplyText.h"
#include "TextStore.h"

class SnapshotReplyText : public replies::ReplyText {
public:
    SnapshotReplyText(const TextStore::Snapshot &snapshot, qsizetype start, qsizetype length)
        : m_snapshot(snapshot), m_start(start), m_length(length)
    {
    }

    std::vector<replies::TextRun> runs(std::int64_t from, std::int64_t to) const override
    {
        std::vector<replies::TextRun> out;
        to = std::min<std::int64_t>(to, m_length);
        for (const TextStore::Run &run : m_snapshot.runs(m_start + from, m_start + to))
            out.push_back({run.narrow, run.wide, run.length});
        return out;
    }

private:
    const TextStore::Snapshot &m_snapshot;
    qsizetype m_start;
    qsizetype m_length;
};
