/*
 * Lists an element's children a page at a time by scanning the parent's content in the reply text;
 * the root instead comes from the checker's verdict. ChildLister counts nesting depth from the
 * scanner's tag events and keeps the children whose index falls in the asked range. The outline's
 * checkpoints let the walk leap over stretches holding only skipped children or only the inside of
 * an open child, and its long items let it leap over long tags. StartTagText turns each kept start
 * tag into a node.
 */
#include "ReplyOutline.h"

#include "MarkupScanner.h"
#include "StartTagText.h"

#include <algorithm>
#include <functional>

namespace replies {

namespace {

// Text read per call to the scanner: a child list stops soon after it is full.
constexpr std::int64_t kWindow = 16 * 1024;

// Follows a parent's content and lists its children; the walk below feeds it
// the text and skips what the index says holds none of them.
struct ChildLister : qiro::wire::MarkupEvents {
    // Start tags seen while the depth counter equals this are direct children; children() seeds
    // the counter with the parent's own depth.
    std::uint32_t parentDepth = 0;
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::function<OutlineNode(std::int64_t begin, std::int64_t tagEnd, bool selfClosing)> readTag;

    std::uint32_t depth = 0;
    // Index of the next child at parentDepth, counting the skipped ones before first.
    std::int64_t childIndex = 0;
    std::vector<OutlineNode> found;
    bool childOpen = false; // the last found child's end is still to come
    bool parentEnded = false;
    std::int64_t tagBegin = 0;

    // With count children found, the walk still waits for the last one to close so that its end
    // and child count are complete.
    bool done() const { return parentEnded || (std::int64_t(found.size()) >= count && !childOpen); }

    void startTagBegins(std::int64_t at) { tagBegin = at; }

    void startTagEnds(std::int64_t at, bool selfClosing)
    {
        if (done())
            return;
        // Only children first to first + count - 1 are read; while a kept child is open, a tag one
        // level deeper only bumps its child count. E.g. first = 2, count = 1: children 0 and 1
        // only raise childIndex.
        if (depth == parentDepth) {
            if (childIndex >= first && std::int64_t(found.size()) < count) {
                found.push_back(readTag(tagBegin, at, selfClosing));
                childOpen = !selfClosing;
            }
            ++childIndex;
        } else if (depth == parentDepth + 1 && childOpen) {
            ++found.back().children;
        }
        if (!selfClosing)
            ++depth;
    }

    void endTagEnds(std::int64_t at)
    {
        if (done())
            return;
        // The unsigned counter is never taken below zero.
        if (depth == 0)
            return;
        --depth;
        if (depth == parentDepth && childOpen) {
            found.back().end = at + 1;
            childOpen = false;
        } else if (depth < parentDepth) {
            parentEnded = true;
        }
    }
};

} // namespace

OutlineReader::OutlineReader(const ReplyVerdict &verdict, std::shared_ptr<const ReplyOutline> outline,
                             const ReplyText &text)
    : m_verdict(verdict), m_outline(std::move(outline)), m_text(text)
{
}

std::optional<OutlineNode> OutlineReader::root() const
{
    if (m_verdict.rootBegin < 0)
        return std::nullopt;
    StartTagText tag(m_text, m_outline.get(), m_verdict.outlineEnd);
    std::optional<OutlineNode> node = tag.read(m_verdict.rootBegin, -1, false, 1);
    if (!node)
        return std::nullopt;
    // For a root that is not self-closing, read leaves the end unknown; the verdict supplies it
    // and the child count from the whole scan.
    if (node->end < 0)
        node->end = m_verdict.rootEnd;
    node->children = m_verdict.rootChildren;
    return node;
}

std::vector<OutlineNode> OutlineReader::children(const OutlineNode &parent, std::int64_t first,
                                                 std::int64_t count) const
{
    // A parent whose end is unknown is scanned up to the outline's end.
    const std::int64_t limit = parent.end >= 0 ? std::min(parent.end, m_verdict.outlineEnd) : m_verdict.outlineEnd;
    // contentBegin <= begin rejects a node that read could not fill, such as the empty node
    // readTag falls back to.
    if (count <= 0 || first < 0 || parent.contentBegin >= limit || parent.contentBegin <= parent.begin)
        return {};

    StartTagText tag(m_text, m_outline.get(), m_verdict.outlineEnd);
    ChildLister lister;
    lister.parentDepth = parent.depth;
    lister.first = first;
    lister.count = count;
    // An unreadable start tag still takes its slot as an empty node, so indexes stay in step with
    // childIndex.
    lister.readTag = [&](std::int64_t begin, std::int64_t tagEnd, bool selfClosing) {
        return tag.read(begin, tagEnd, selfClosing, parent.depth + 1).value_or(OutlineNode{});
    };
    lister.depth = parent.depth;
    qiro::wire::MarkupScanner scanner;

    static const std::vector<ReplyOutline::Checkpoint> kNone;
    const auto &checkpoints = m_outline ? m_outline->checkpoints : kNone;
    const auto n = std::int64_t(checkpoints.size());
    // The stretch the content begins in.
    std::int64_t stretch = std::int64_t(std::upper_bound(checkpoints.begin(), checkpoints.end(), parent.contentBegin,
                                                         [](std::int64_t at, const ReplyOutline::Checkpoint &c) {
                                                             return at < c.position;
                                                         }) -
                                        checkpoints.begin()) -
                           1;
    // stretch is -1 when content begins before the first checkpoint; stretchEnd(-1) is then the
    // first checkpoint's position.
    auto stretchEnd = [&](std::int64_t k) { return k + 1 < n ? std::min(checkpoints[k + 1].position, limit) : limit; };

    std::int64_t pos = parent.contentBegin;
    std::int64_t stop = stretch + 1 < n ? stretchEnd(stretch) : limit;
    while (!lister.done() && pos < limit) {
        if (pos >= stop) {
            // At checkpoint `stretch + 1`: skip the stretches that hold nothing
            // wanted, then read on from the checkpoint of the first that does.
            std::int64_t k = stretch + 1;
            for (; k < n && checkpoints[k].position < limit; ++k) {
                const ReplyOutline::Checkpoint &c = checkpoints[k];
                const std::uint32_t d = parent.depth;
                // A stretch that never drops below d + 1 lies inside the open child; its starts at
                // d + 1 are that child's children.
                if (lister.childOpen && c.leastDepth >= d + 1) {
                    if (c.leastDepth == d + 1)
                        lister.found.back().children += c.startsAtLeast;
                } else if (!lister.childOpen && lister.childIndex < first &&
                           (c.leastDepth > d || (c.leastDepth == d && lister.childIndex + c.startsAtLeast <= first))) {
                    // With no child open and first not reached, a stretch deeper than d lies
                    // inside a skipped child; one at depth d is skipped only if childIndex stays
                    // at most first. E.g. childIndex 3, startsAtLeast 4, first 7 skips; first 6
                    // scans.
                    if (c.leastDepth == d)
                        lister.childIndex += c.startsAtLeast;
                } else {
                    break;
                }
            }
            if (k >= n || checkpoints[k].position >= limit)
                break; // the rest lies inside one child, or holds none
            stretch = k;
            pos = checkpoints[k].position;
            // The skipped text was never scanned, so the checkpoint's depth replaces the counter
            // and the scanner restarts in text.
            lister.depth = checkpoints[k].depth;
            scanner.resumeInText();
            stop = stretchEnd(stretch);
            continue;
        }
        const std::int64_t windowEnd = std::min(stop, pos + kWindow);
        for (const TextRun &run : m_text.runs(pos, windowEnd)) {
            if (run.latin1)
                scanner.scan(lister, run.latin1, run.length, pos);
            else
                scanner.scan(lister, run.utf16, run.length, pos);
            pos += run.length;
        }
        if (pos < windowEnd)
            break; // the text is shorter than it was when checked
        // Long markup is jumped over: the index knows where it ends.
        if (scanner.insideMarkup() && pos - scanner.markupBegin() >= kLongItem) {
            const ReplyOutline::LongItem *item = tag.longItemAt(scanner.markupBegin());
            if (item && item->end <= limit) {
                using Kind = ReplyOutline::LongItem::Kind;
                if (item->kind == Kind::StartTag || item->kind == Kind::EmptyElementTag) {
                    lister.startTagBegins(item->begin);
                    // An item's end is one past its '>', so the tag's events are replayed with end
                    // - 1; other kinds raise no lister event.
                    lister.startTagEnds(item->end - 1, item->kind == Kind::EmptyElementTag);
                } else if (item->kind == Kind::EndTag) {
                    lister.endTagEnds(item->end - 1);
                }
                pos = item->end;
                scanner.resumeInText();
            }
        }
    }
    return std::move(lister.found);
}

} // namespace replies
