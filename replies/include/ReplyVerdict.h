// What the check of one reply found, as a plain record: a history of millions
// of replies keeps one of these per reply and nothing on the heap.
//
// Positions are UTF-16 code units from the reply's first character, as the
// pane holds the reply's text; lines and columns count from 1, as xmllint
// counts them: LF and CR LF end a line, a lone CR does not (the pane shows it
// as one), so errorPosition is where to look in the pane.
#pragma once

#include <QString>

#include <cstdint>

namespace replies {

enum class ReplyState : std::uint8_t {
    Arriving, // the check goes on
    WellFormed,
    NotWellFormed,       // errorLine, errorColumn and the reason say where and why
    EntityExpansionOver, // entities would expand beyond kEntityExpansionBound bytes
    Unfinished,          // the reply never ended (cut off, or the stream ended)
    NotADocument         // bytes outside any document
};

// Entity text a check expands at most, summed over the reply.
inline constexpr std::int64_t kEntityExpansionBound = 16 * 1024 * 1024;

struct ReplyVerdict {
    ReplyState state = ReplyState::Arriving;
    // The reply names an external DTD or entity; it is never fetched.
    bool externalReferenceNotFollowed = false;
    // libxml2's error number for NotWellFormed, 0 otherwise.
    std::uint16_t errorCode = 0;
    std::uint32_t errorLine = 0;
    std::uint32_t errorColumn = 0;
    std::int64_t errorPosition = -1; // where the parser stopped
    std::uint64_t bytes = 0;         // received, the byte order mark included
    // The root element: [rootBegin, rootEnd) in the pane's text, -1 while
    // unknown or not closed, and its child elements.
    std::int64_t rootBegin = -1;
    std::int64_t rootEnd = -1;
    std::int64_t rootChildren = 0;
    // The outline holds the reply's structure up to here: its end when it is
    // well-formed, else where the check stopped.
    std::int64_t outlineEnd = 0;
};

// The tester's wording: "well-formed", "not well-formed: line L, column C:
// reason", "arriving…", "unfinished", "not a document", "entity expansion
// over N". `reason` is the parser's, for NotWellFormed.
QString verdictText(const ReplyVerdict &verdict, const QString &reason);

} // namespace replies
