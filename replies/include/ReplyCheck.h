// The check of one reply while it arrives: whether it is well-formed XML 1.0
// (read as UTF-8, as the pane shows it), its root element, and the sparse
// index of its outline.
//
// Feed it the reply's bytes in pieces of any size, as they arrive, then finish
// it. Feeding and finishing may happen on any thread, one call at a time;
// progress() may be read from any thread meanwhile. Nothing is ever fetched:
// no external DTD or entity, no network; entity references are checked within
// a bound (kEntityExpansionBound) instead of being expanded without one.
//
// The verdict is libxml2's, as `xmllint --noout --huge` gives it on the same
// bytes, with two exceptions: every reply is read as UTF-8, whatever it
// declares, and entity expansion is bounded where xmllint has no bound.
// libxml2's own limits stand: an attribute value of a billion bytes or more,
// a name of more than ten million, is not well-formed to it.
#pragma once

#include "ReplyOutline.h"
#include "ReplyVerdict.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace replies {

class OutlineBuilder;
class PrologWatch;
class XmlChecker;

// What can be read of a check while it runs.
struct ReplyProgress {
    ReplyState state = ReplyState::Arriving;
    std::uint64_t bytes = 0; // fed so far
    QString rootName;        // empty until the root's start tag is checked
};

class ReplyCheck {
public:
    ReplyCheck();
    ~ReplyCheck();
    ReplyCheck(const ReplyCheck &) = delete;
    ReplyCheck &operator=(const ReplyCheck &) = delete;

    void feed(std::string_view bytes);

    enum class Ending {
        Whole,       // the reply is all there (its document ended, or a message was handed over)
        Unfinished,  // cut off: the stream ended, or another document began
        NotADocument // what began like a document turned out to be none
    };
    void finish(Ending ending);

    ReplyProgress progress() const;

    // After finish(): the record, the parser's reason for NotWellFormed, and
    // the index (null for a reply that needs none).
    const ReplyVerdict &verdict() const { return m_verdict; }
    const QString &reason() const { return m_reason; }
    std::shared_ptr<const ReplyOutline> outline() const { return m_outline; }

private:
    enum class Flush { No, Unfinished, Whole };
    void start();
    // Passes the bytes on to the parser in the pieces the reply's bytes decide
    // (holding back the rest), then scans what it has accepted into the outline.
    void give(std::string_view piece, Flush flush);
    std::uint64_t nextCut(std::string_view data, std::uint64_t dataBegin);
    void publishRootName();

    std::unique_ptr<XmlChecker> m_checker;
    std::unique_ptr<OutlineBuilder> m_builder;
    std::unique_ptr<PrologWatch> m_prolog; // until the root begins
    std::uint64_t m_watched = 0;
    // Bytes the parser has not accepted yet, from m_accepted on: it has been
    // given those up to m_given, the rest waits for the end of its piece.
    std::string m_unaccepted;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_given = 0;
    std::uint64_t m_received = 0;
    // Where the parser's pieces end: the first no sooner than m_cutFrom (just
    // past the root's '<'), a long token at m_longCut; m_safeCut is the last
    // end after a '>', m_searched how far the next has been looked for.
    std::uint64_t m_cutFrom;
    std::uint64_t m_longCut;
    std::uint64_t m_safeCut = 0;
    std::uint64_t m_searched = 0;
    // The first bytes, until it is clear whether they are a byte order mark.
    std::string m_head;
    std::uint64_t m_bomBytes = 0;
    bool m_started = false;
    bool m_stopped = false; // the verdict is known; later bytes are only counted

    ReplyVerdict m_verdict;
    QString m_reason;
    std::shared_ptr<const ReplyOutline> m_outline;

    std::atomic<ReplyState> m_state{ReplyState::Arriving};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<bool> m_rootNameKnown{false};
    QString m_rootName; // written once, before m_rootNameKnown is set
};

} // namespace replies
