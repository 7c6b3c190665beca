// The outline of a reply: its elements, read lazily from the reply's text.
//
// The check keeps a sparse index (ReplyOutline): every few kilobytes a
// checkpoint with the depth there, and for the stretch that follows it the
// least depth and how many elements start at that depth; and the few markup
// items that are longer than that. Opening a node reads the text again from
// the checkpoint nearest its children, skipping stretches that lie wholly
// inside one child, so its first children come at once, however many it has
// and however large they are; the index costs about 1 % of the reply.
#pragma once

#include "ReplyText.h"
#include "ReplyVerdict.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace replies {

// An element of a reply. Positions are UTF-16 code units from the reply's
// first character: [begin, end) runs from its start tag's '<' through its
// last '>', which selects the element in the pane.
struct OutlineNode {
    std::int64_t begin = 0;
    std::int64_t end = -1;         // -1: not closed within the outline
    std::int64_t contentBegin = 0; // just after its start tag
    std::int64_t children = 0;     // its child elements within the outline
    std::uint32_t depth = 1;       // the root's is 1
    QString name;                  // as written, prefix included; at most kShownLength
    QString label;                 // its `id` attribute, else its `name`; at most kShownLength
};

inline constexpr int kShownLength = 256;

// The sparse index a check builds. Immutable once the check is over, and then
// readable from any thread.
struct ReplyOutline {
    struct Checkpoint {
        std::int64_t position;       // between markup
        std::uint32_t depth;         // open elements there
        std::uint32_t leastDepth;    // the least depth until the next checkpoint
        std::uint32_t startsAtLeast; // elements starting at that depth until then
    };
    // Markup of kLongItem bytes or more: a start tag with a long attribute, a
    // long comment, CDATA section or processing instruction.
    struct LongItem {
        enum class Kind : std::uint8_t { StartTag, EmptyElementTag, EndTag, Other };
        std::int64_t begin;
        std::int64_t end;   // one past its last '>'
        std::int64_t label; // a start tag's late `id` or `name` value (past its opening quote), or -1
        Kind kind;
        bool labelIsId;
    };

    std::vector<Checkpoint> checkpoints; // the first at the root's start tag
    std::vector<LongItem> longItems;     // in the order they begin

    // What the index takes in memory.
    std::size_t bytesHeld() const;
};

// Bytes of a reply between checkpoints, and the length from which markup is
// kept as a long item.
inline constexpr std::int64_t kCheckpointSpacing = 4096;
inline constexpr std::int64_t kLongItem = 4096;

// Reads a reply's elements from its text with the help of its index (none for a
// reply that fits between two checkpoints). Each call reads only what it needs;
// the text must be the reply's as it was checked.
class OutlineReader {
public:
    OutlineReader(const ReplyVerdict &verdict, std::shared_ptr<const ReplyOutline> outline, const ReplyText &text);

    // The root element, once its start tag has been checked.
    std::optional<OutlineNode> root() const;
    // Up to `count` of `parent`'s child elements, from the `first`th (from 0).
    std::vector<OutlineNode> children(const OutlineNode &parent, std::int64_t first, std::int64_t count) const;

private:
    OutlineNode readNode(std::int64_t begin, std::uint32_t depth) const;

    ReplyVerdict m_verdict;
    std::shared_ptr<const ReplyOutline> m_outline;
    const ReplyText &m_text;
};

} // namespace replies
