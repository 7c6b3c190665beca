// Builds a reply's sparse outline index from the bytes the parser has
// accepted, as they come: the scanner tells it where markup lies, and it
// counts the UTF-16 units the pane will hold, so that everything it records is
// a position in the pane's text.
#pragma once

#include "MarkupScanner.h"
#include "ReplyOutline.h"
#include "Utf16Units.h"

#include <cstdint>
#include <memory>

namespace replies {

class OutlineBuilder : public qiro::wire::MarkupEvents {
public:
    OutlineBuilder();

    // The next bytes of the reply, right after those scanned so far.
    void scan(const unsigned char *data, std::int64_t size);
    // Nothing more comes: the last stretch is closed.
    void finish();

    std::int64_t bytesScanned() const { return m_dataEnd; }
    std::int64_t unitsScanned() const { return m_units.units(); }
    std::int64_t rootBegin() const { return m_rootBegin; }
    std::int64_t rootEnd() const { return m_rootEnd; }
    std::int64_t rootChildren() const { return m_rootChildren; }
    // The index, or null when the reply is small enough to read without one.
    std::shared_ptr<const ReplyOutline> takeOutline();

    // The scanner's events, by byte offset in the reply. They come for every
    // tag, so what most of them do is done here.
    void text(std::int64_t from, std::int64_t to)
    {
        if (to > m_nextCheckpoint && m_depth > 0)
            checkpointInText(from, to);
    }
    void startTagBegins(std::int64_t at)
    {
        markupBegins(at, true, false);
        if (!m_rootStarted)
            rootStarts(at);
    }
    void attributeValueBegins(std::int64_t at)
    {
        // A label early in the tag is read from the text itself; only one that
        // a reader's first look at a long tag would miss is kept.
        if (at - m_markupBegin >= kLongItem - 2 * kLookBack)
            lateAttributeValue(at);
    }
    void startTagEnds(std::int64_t at, bool selfClosing)
    {
        markupEnds(at, selfClosing);
        // An element counts once its start tag is through, as a reader sees it.
        if (m_depth == m_stretchLeast)
            ++m_stretchStarts;
        if (m_depth == 1)
            ++m_rootChildren;
        if (!selfClosing)
            ++m_depth;
        else if (m_depth == 0)
            m_rootEnd = unitsAt(at + 1);
        checkpointAfter(at + 1);
    }
    void endTagBegins(std::int64_t at) { markupBegins(at, false, true); }
    void endTagEnds(std::int64_t at)
    {
        markupEnds(at, false);
        if (m_depth == 0)
            return; // the parser never lets a stray end tag through
        --m_depth;
        if (m_depth < m_stretchLeast) {
            m_stretchLeast = m_depth;
            m_stretchStarts = 0;
        }
        if (m_depth == 0)
            m_rootEnd = unitsAt(at + 1);
        checkpointAfter(at + 1);
    }
    void itemBegins(std::int64_t at) { markupBegins(at, false, false); }
    void itemEnds(std::int64_t at)
    {
        markupEnds(at, false);
        checkpointAfter(at + 1);
    }

private:
    static constexpr int kLookBack = 24; // how far back from a quote an attribute's name may lie

    void markupBegins(std::int64_t at, bool startTag, bool endTag)
    {
        m_markupBegin = at;
        m_markupIsStartTag = startTag;
        m_markupIsEndTag = endTag;
        m_labelAt = -1;
        m_labelIsId = false;
        m_labelUnits = -1;
    }
    void markupEnds(std::int64_t at, bool selfClosing)
    {
        if (at + 1 - m_markupBegin >= kLongItem && m_rootStarted)
            keepLongItem(at, selfClosing);
    }
    void checkpointAfter(std::int64_t at)
    {
        if (at >= m_nextCheckpoint && m_depth > 0)
            placeCheckpoint(at);
    }
    void rootStarts(std::int64_t at);
    void checkpointInText(std::int64_t from, std::int64_t to);
    void lateAttributeValue(std::int64_t at);
    void keepLongItem(std::int64_t at, bool selfClosing);
    void placeCheckpoint(std::int64_t at);
    void closeStretch();
    std::int64_t unitsAt(std::int64_t byte);
    unsigned char byteAt(std::int64_t byte) const;
    int labelBefore(std::int64_t quote) const;

    qiro::wire::MarkupScanner m_scanner;
    Utf16Units m_units;
    std::int64_t m_countedTo = 0; // bytes m_units has counted

    const unsigned char *m_data = nullptr;
    std::int64_t m_dataBegin = 0;
    std::int64_t m_dataEnd = 0;
    // The last bytes of earlier buffers, for looking back at an attribute's name.
    static constexpr int kTail = 32;
    unsigned char m_tail[kTail] = {};
    int m_tailLength = 0;

    std::uint32_t m_depth = 0;
    bool m_rootStarted = false;
    std::int64_t m_rootBegin = -1;
    std::int64_t m_rootEnd = -1;
    std::int64_t m_rootChildren = 0;

    std::int64_t m_nextCheckpoint = 0;
    std::uint32_t m_stretchLeast = 0;
    std::uint32_t m_stretchStarts = 0;

    // The markup item being read, and units already counted for it.
    std::int64_t m_markupBegin = 0;
    bool m_markupIsStartTag = false;
    bool m_markupIsEndTag = false;
    std::int64_t m_labelAt = -1;
    bool m_labelIsId = false;
    std::int64_t m_knownByte = -1; // a byte offset whose units are known
    std::int64_t m_knownUnits = 0;
    std::int64_t m_labelUnits = -1;

    std::shared_ptr<ReplyOutline> m_outline;
};

} // namespace replies
