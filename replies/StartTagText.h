// Reads one start tag from a reply's text: the element's name, its label (its
// `id` attribute, else its `name`) and where the tag ends. A tag longer than
// the first look at it is found in the index's long items.
#pragma once

#include "ReplyOutline.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace replies {

class StartTagText {
public:
    StartTagText(const ReplyText &text, const ReplyOutline *outline, std::int64_t outlineEnd);

    // The element whose start tag begins at `begin`, with `depth` its depth.
    // `tagEnd` is the position of the tag's '>' when known (with `selfClosing`),
    // else -1. Nothing when the tag does not end within the outline.
    std::optional<OutlineNode> read(std::int64_t begin, std::int64_t tagEnd, bool selfClosing,
                                    std::uint32_t depth) const;

    const ReplyOutline::LongItem *longItemAt(std::int64_t begin) const;

private:
    QString textOf(std::int64_t from, std::int64_t to) const;
    QString valueAt(std::int64_t afterQuote) const;

    const ReplyText &m_text;
    const ReplyOutline *m_outline;
    std::int64_t m_outlineEnd;
};

} // namespace replies
