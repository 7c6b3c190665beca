// A reply's text as the pane holds it, for the outline to read again when a
// node opens: positions are UTF-16 code units from the reply's first character.
//
// The text comes as runs, each of Latin-1 bytes or of UTF-16 units, as the
// pane's store keeps it (TextStore::Snapshot::runs() maps onto them one to one,
// shifted by where the reply begins in the pane).
#pragma once

#include <cstdint>
#include <vector>

namespace replies {

struct TextRun {
    const unsigned char *latin1 = nullptr; // one of the two is set
    const char16_t *utf16 = nullptr;
    std::int64_t length = 0;
};

class ReplyText {
public:
    virtual ~ReplyText() = default;
    // The runs that make up [from, to) of the reply's text, in order; fewer
    // characters only where the text ends before `to`.
    virtual std::vector<TextRun> runs(std::int64_t from, std::int64_t to) const = 0;
};

// A reply's text held elsewhere as runs laid end to end: a QString, a Latin-1
// buffer, the pieces of a snapshot. It only points at them.
class RunsReplyText : public ReplyText {
public:
    explicit RunsReplyText(std::vector<TextRun> runs);
    std::vector<TextRun> runs(std::int64_t from, std::int64_t to) const override;

private:
    std::vector<TextRun> m_runs;
    std::vector<std::int64_t> m_starts; // of each run
};

} // namespace replies
