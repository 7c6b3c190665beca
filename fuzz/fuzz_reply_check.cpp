// The replies engine over any bytes: a stream cut into replies and each reply
// checked must come out the same whether the stream arrives whole or in
// pieces, and the outline read back from the pane's text must be a tree of
// elements that stand in the text where it says. Any difference aborts.
#include "SplitInput.h"

#include "ReceivedTextDecoder.h"
#include "ReplyCheck.h"
#include "ReplyOutline.h"
#include "ReplyStream.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace replies;

// Prints what went wrong and aborts, so the fuzzer keeps this input as a crash.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_reply_check: %s\n", what);
    std::abort();
}

// One reply as the stream delivered it: the check's verdict, reason and outline once it ended, and
// the bytes fed to the check. The bytes are kept to compare the two runs and to rebuild the text
// for walk().
struct Judged {
    ReplyVerdict verdict;
    QString reason;
    std::shared_ptr<const ReplyOutline> outline;
    std::string bytes;
};

// Compares the verdict fields listed here; the outline pointer is not compared between the whole
// and piecewise runs.
bool operator==(const ReplyVerdict &a, const ReplyVerdict &b)
{
    return a.state == b.state && a.externalReferenceNotFollowed == b.externalReferenceNotFollowed &&
           a.errorCode == b.errorCode && a.errorLine == b.errorLine && a.errorColumn == b.errorColumn &&
           a.errorPosition == b.errorPosition && a.bytes == b.bytes && a.rootBegin == b.rootBegin &&
           a.rootEnd == b.rootEnd && a.rootChildren == b.rootChildren && a.outlineEnd == b.outlineEnd;
}

// Each reply of the stream, checked as its bytes come.
std::vector<Judged> judge(const std::vector<std::string_view> &pieces)
{
    ReplyStream stream;
    std::vector<Judged> judged;
    std::unique_ptr<ReplyCheck> check;
    std::vector<ReplyStream::Event> events;
    // Drains one feed's events in order. DocumentBegins opens a fresh ReplyCheck and a Judged
    // entry, bytes go to both, and any of the three endings finishes the check with the matching
    // Ending and records its results. NotADocument leaves no entry. Nesting, stray bytes and
    // unmatched ends abort.
    auto take = [&] {
        for (const ReplyStream::Event &event : events) {
            switch (event.kind) {
            case ReplyStream::Event::Kind::DocumentBegins:
                if (check)
                    fail("a document began inside another");
                check = std::make_unique<ReplyCheck>();
                judged.push_back({});
                break;
            case ReplyStream::Event::Kind::DocumentBytes:
                if (!check)
                    fail("document bytes outside a document");
                check->feed(event.bytes);
                judged.back().bytes.append(event.bytes);
                break;
            case ReplyStream::Event::Kind::DocumentEnds:
            case ReplyStream::Event::Kind::DocumentUnfinished:
            case ReplyStream::Event::Kind::DocumentDropped:
                if (!check)
                    fail("a document ended that never began");
                check->finish(event.kind == ReplyStream::Event::Kind::DocumentEnds ? ReplyCheck::Ending::Whole
                              : event.kind == ReplyStream::Event::Kind::DocumentUnfinished
                                  ? ReplyCheck::Ending::Unfinished
                                  : ReplyCheck::Ending::NotADocument);
                // The event's begin-to-end span must equal the bytes actually delivered for that
                // document.
                if (event.end - event.begin != judged.back().bytes.size())
                    fail("a document's bytes differ from its length");
                judged.back().verdict = check->verdict();
                judged.back().reason = check->reason();
                judged.back().outline = check->outline();
                check.reset();
                break;
            case ReplyStream::Event::Kind::NotADocument:
                break;
            }
        }
        // events is reused across feeds, so it is emptied once drained.
        events.clear();
    };
    for (const std::string_view piece : pieces) {
        stream.feed(piece, events);
        take();
    }
    // finish() may still end an open document, so its events are taken like any feed's.
    stream.finish(events);
    take();
    if (check)
        fail("a document was left open at the end");
    return judged;
}

// The outline read from the reply's text: elements in order, inside their
// parents, each from a '<' with its name to a '>'. At most `budget` nodes.
void walk(const Judged &reply)
{
    // Outline positions are checked as UTF-16 offsets into the text the pane's decoder makes of
    // the reply's bytes.
    ReceivedTextDecoder decoder;
    QString text = decoder.decode(QByteArrayView(reply.bytes.data(), qsizetype(reply.bytes.size())));
    text += decoder.finish();
    if (reply.verdict.outlineEnd > text.size())
        fail("the outline runs past the text");
    // The whole text is handed over as a single run.
    const RunsReplyText source({{nullptr, reinterpret_cast<const char16_t *>(text.utf16()), text.size()}});
    const OutlineReader reader(reply.verdict, reply.outline, source);
    const std::optional<OutlineNode> root = reader.root();
    if (reply.verdict.state == ReplyState::WellFormed && !root)
        fail("a well-formed reply without a root");
    if (!root)
        return;
    // Each node visited costs one and each listed child one more, which bounds the work a deep or
    // wide reply can cause.
    int budget = 2000;
    // Depth-first with an explicit stack: children are pushed in order, so the last child is
    // visited first.
    std::vector<OutlineNode> open{*root};
    while (!open.empty() && budget > 0) {
        const OutlineNode node = open.back();
        open.pop_back();
        if (node.begin < 0 || node.begin >= text.size() || text[node.begin] != u'<' ||
            text.mid(node.begin + 1, node.name.size()) != node.name)
            fail("a node does not begin with its start tag");
        // An end below 0 marks an element that never closed, which is allowed only when the reply
        // is not well formed.
        if (node.end >= 0 && (node.end <= node.begin || node.end > text.size() || text[node.end - 1] != u'>'))
            fail("a node does not end with a '>'");
        if (reply.verdict.state == ReplyState::WellFormed && node.end < 0)
            fail("an element of a well-formed reply never closes");
        const std::vector<OutlineNode> children = reader.children(node, 0, 50);
        // Each child must start at or after where the previous one ended (one past its '<' when
        // unclosed), be exactly one level deeper and close inside its parent.
        std::int64_t after = node.contentBegin;
        for (const OutlineNode &child : children) {
            if (child.begin < after || child.depth != node.depth + 1 || (node.end >= 0 && child.end > node.end))
                fail("children out of order or outside their parent");
            after = child.end >= 0 ? child.end : child.begin + 1;
            open.push_back(child);
        }
        // Up to 50 children, the reported count must equal those listed; above that, it must only
        // be no smaller than the list.
        if (node.children < std::int64_t(children.size()) ||
            (node.children <= 50 && node.children != std::int64_t(children.size())))
            fail("a node's child count differs from its children");
        budget -= int(children.size()) + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    // The same stream is judged twice: once as a single feed and once in the cut pieces.
    const std::vector<Judged> whole = judge({input.stream});
    const std::vector<Judged> pieces = judge(input.pieces);
    if (whole.size() != pieces.size())
        fail("a different number of replies in pieces");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (!(whole[i].verdict == pieces[i].verdict) || whole[i].reason != pieces[i].reason)
            fail("a reply is judged differently in pieces");
        if (whole[i].bytes != pieces[i].bytes)
            fail("a reply's bytes differ in pieces");
        // Only the whole run's outlines are walked; the piecewise run is compared on verdict,
        // reason and bytes.
        walk(whole[i]);
    }

    // The library page hands each message over whole: the check alone, on
    // anything, in pieces.
    ReplyCheck alone;
    // The raw pieces go straight to one check, with no stream cutting them into replies, and must
    // be judged as one feed of the whole stream is.
    for (const std::string_view piece : input.pieces)
        alone.feed(piece);
    alone.finish(ReplyCheck::Ending::Whole);
    ReplyCheck once;
    once.feed(input.stream);
    once.finish(ReplyCheck::Ending::Whole);
    if (!(alone.verdict() == once.verdict()) || alone.reason() != once.reason())
        fail("a message is judged differently in pieces");
    return 0;
}
