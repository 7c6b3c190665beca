#include "ReplyCheck.h"

#include "OutlineBuilder.h"
#include "PrologWatch.h"
#include "XmlChecker.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace replies {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// libxml2's push parser does not judge a reply alike in all pieces: a token
// cut by the end of a piece, a DTD, a character that is not UTF-8 near the end
// are read otherwise than whole. So the parser gets the reply in pieces that
// the reply's bytes alone decide, however they arrive: each ends after the
// first '>' (with ASCII before it) at least kPiece bytes on.
constexpr std::uint64_t kPiece = 64 * 1024;
// A token longer than this (an attribute, a text, a comment of megabytes) is
// cut anyway, at distances that double from its start: libxml2 reads a token
// it waits for again from its start at each piece, which then costs at most
// twice the token.
constexpr std::uint64_t kLongToken = 1024 * 1024;
// The prolog, its DTD above all, goes in one piece with the root's start,
// unless it runs this long.
constexpr std::uint64_t kLongestProlog = 16 * 1024 * 1024;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Whether the bytes before `cut` are ASCII: libxml2 takes a character that is
// not UTF-8 with fewer than four bytes after it for the end of its input.
bool asciiBefore(std::string_view data, std::size_t cut)
{
    for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
        if (static_cast<unsigned char>(data[cut - back]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

ReplyCheck::ReplyCheck()
    : m_checker(std::make_unique<XmlChecker>()), m_builder(std::make_unique<OutlineBuilder>()),
      m_prolog(std::make_unique<PrologWatch>()), m_cutFrom(kNever), m_longCut(kLongestProlog)
{
}

ReplyCheck::~ReplyCheck() = default;

void ReplyCheck::feed(std::string_view bytes)
{
    m_received += bytes.size();
    m_bytes.store(m_received, std::memory_order_relaxed);
    if (m_stopped || bytes.empty())
        return;
    if (!m_started) {
        const std::size_t take = std::min(kByteOrderMark.size() - m_head.size(), bytes.size());
        m_head.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_head.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(m_head))
            return; // could still be a byte order mark
        start();
        if (m_stopped || bytes.empty())
            return;
    }
    give(bytes, Flush::No);
}

void ReplyCheck::start()
{
    m_started = true;
    if (m_head == kByteOrderMark) {
        // Not the parser's: the pane holds it as one character before the root.
        m_bomBytes = m_head.size();
        m_accepted = m_given = m_watched = m_safeCut = m_bomBytes;
        m_longCut += m_bomBytes;
        m_builder->scan(reinterpret_cast<const unsigned char *>(m_head.data()), std::int64_t(m_head.size()));
    } else if (!m_head.empty()) {
        give(m_head, Flush::No);
    }
    m_head.clear();
}

std::uint64_t ReplyCheck::nextCut(std::string_view data, std::uint64_t dataBegin)
{
    const std::uint64_t dataEnd = dataBegin + data.size();
    // The first '>' far enough on, with ASCII before it: the first piece ends
    // right after the root's start tag, the others at least kPiece on.
    const std::uint64_t from = std::max(m_given == m_bomBytes ? m_cutFrom : m_given + kPiece, m_searched);
    if (from != kNever && from <= dataEnd) {
        std::size_t at = from > dataBegin ? std::size_t(from - 1 - dataBegin) : 0;
        while (at < data.size()) {
            const void *close = std::memchr(data.data() + at, '>', data.size() - at);
            if (!close)
                break;
            const auto afterClose = std::size_t(static_cast<const char *>(close) - data.data()) + 1;
            if (asciiBefore(data, afterClose))
                return dataBegin + afterClose;
            at = afterClose;
        }
        m_searched = dataEnd;
    }
    // A long token: cut at its next doubling, at a character's start.
    for (std::uint64_t cut = m_longCut; cut < dataEnd; ++cut) {
        if ((static_cast<unsigned char>(data[cut - dataBegin]) & 0xC0) != 0x80)
            return cut;
    }
    return 0;
}

void ReplyCheck::give(std::string_view piece, Flush flush)
{
    const std::uint64_t dataBegin = m_accepted;
    std::string_view data = piece;
    const bool held = !m_unaccepted.empty();
    if (held) {
        m_unaccepted.append(piece);
        data = m_unaccepted;
    }
    const std::uint64_t dataEnd = dataBegin + data.size();

    if (m_prolog) {
        m_prolog->watch(data.substr(m_watched - dataBegin), std::int64_t(m_watched));
        m_watched = dataEnd;
        if (m_prolog->rootBegin() >= 0) {
            m_cutFrom = std::uint64_t(m_prolog->rootBegin()) + 1;
            m_prolog.reset();
        }
    }

    while (!m_stopped) {
        std::uint64_t cut = dataEnd;
        if (flush == Flush::No) {
            cut = nextCut(data, dataBegin);
            if (cut == 0)
                break;
            if (cut >= m_longCut) {
                m_longCut = m_safeCut + 2 * (cut - m_safeCut);
            } else {
                m_safeCut = cut;
                m_longCut = cut + kLongToken;
            }
            m_searched = 0;
        }
        m_checker->parse(data.substr(m_given - dataBegin, cut - m_given), flush == Flush::Whole);
        m_given = cut;
        publishRootName();

        const auto &failure = m_checker->failure();
        std::uint64_t acceptedTo = flush == Flush::Whole && !failure ? cut : m_checker->accepted() + m_bomBytes;
        if (failure)
            acceptedTo = failure->at + m_bomBytes;
        acceptedTo = std::clamp(acceptedTo, m_accepted, cut);
        m_builder->scan(reinterpret_cast<const unsigned char *>(data.data() + (m_accepted - dataBegin)),
                        std::int64_t(acceptedTo - m_accepted));
        m_accepted = acceptedTo;
        if (failure) {
            m_stopped = true;
            m_state.store(failure->entityBound ? ReplyState::EntityExpansionOver : ReplyState::NotWellFormed);
        }
        if (flush != Flush::No)
            break;
    }

    if (m_stopped) {
        m_unaccepted = std::string();
    } else if (held) {
        m_unaccepted.erase(0, m_accepted - dataBegin);
    } else {
        m_unaccepted.assign(data.substr(m_accepted - dataBegin));
    }
}

void ReplyCheck::publishRootName()
{
    if (m_rootNameKnown.load(std::memory_order_relaxed) || !m_checker->rootName())
        return;
    m_rootName = QString::fromStdString(*m_checker->rootName());
    m_rootNameKnown.store(true, std::memory_order_release);
}

void ReplyCheck::finish(Ending ending)
{
    if (!m_builder)
        return; // finished already
    if (ending == Ending::NotADocument) {
        m_verdict = ReplyVerdict{};
        m_verdict.state = ReplyState::NotADocument;
        m_verdict.bytes = m_received;
    } else {
        if (!m_started)
            start();
        if (!m_stopped)
            give({}, ending == Ending::Whole ? Flush::Whole : Flush::Unfinished);
        m_builder->finish();

        m_verdict.bytes = m_received;
        m_verdict.rootBegin = m_builder->rootBegin();
        m_verdict.rootEnd = m_builder->rootEnd();
        m_verdict.rootChildren = m_builder->rootChildren();
        m_verdict.outlineEnd = m_builder->unitsScanned();
        m_verdict.externalReferenceNotFollowed = m_checker->externalReference();
        if (const auto &failure = m_checker->failure()) {
            m_verdict.state = failure->entityBound ? ReplyState::EntityExpansionOver : ReplyState::NotWellFormed;
            m_verdict.errorCode = std::uint16_t(std::clamp(failure->code, 0, 0xFFFF));
            m_verdict.errorLine = failure->line;
            m_verdict.errorColumn = failure->column;
            m_verdict.errorPosition = m_verdict.outlineEnd;
            m_reason = QString::fromStdString(failure->message);
        } else {
            m_verdict.state = ending == Ending::Whole ? ReplyState::WellFormed : ReplyState::Unfinished;
        }
        m_outline = m_builder->takeOutline();
    }
    m_unaccepted = std::string();
    m_checker.reset();
    m_builder.reset();
    m_prolog.reset();
    m_state.store(m_verdict.state);
}

ReplyProgress ReplyCheck::progress() const
{
    ReplyProgress progress;
    progress.state = m_state.load();
    progress.bytes = m_bytes.load(std::memory_order_relaxed);
    if (m_rootNameKnown.load(std::memory_order_acquire))
        progress.rootName = m_rootName;
    return progress;
}

} // namespace replies
