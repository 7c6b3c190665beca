// Cuts a TCP byte stream into whole XML documents, however the stream is split
// into reads. Used by the client library for incoming messages and by the sample
// server for incoming requests. Plain C++, no Qt: the library has no Qt.
//
// A document is its prolog (XML declaration, processing instructions, comments,
// a DOCTYPE with its internal subset) followed by the root element, from the
// first byte of the first prolog item through the root's closing '>'. The
// cutter follows only the markup structure (tags, quotes, comments, CDATA, PIs;
// MarkupScanner), never parses, and scans each byte once.
//
// White space between documents is dropped silently; any other byte outside a
// document is dropped and counted in a SkippedBytes notice (one per feed()). An
// XML declaration can only begin a document, so one that turns up inside an
// unfinished document means that document was cut off: its bytes are dropped
// and the new document starts at the declaration.
//
// The cutter can also say where documents lie in the stream without copying
// them (feed() with Boundary records): what a reader that keeps the bytes
// itself needs. One cutter is fed one way only.
#pragma once

#include "MarkupScanner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::wire {

class XmlDocumentCutter {
public:
    // What feed() found besides whole documents, for debug output.
    struct Notice {
        enum class Kind {
            SkippedBytes,   // bytes outside any document (not white space) were dropped
            DocumentTooLong // a document overran maxDocumentBytes and was dropped
        };
        Kind kind;
        std::size_t bytes;
    };

    // Where feed() with boundaries found documents, as byte offsets from the
    // first byte fed since construction or reset(): [begin, end).
    struct Boundary {
        enum class Kind : std::uint8_t {
            DocumentBegins,     // a document's first byte is at `begin` (end == begin)
            DocumentEnds,       // the document of [begin, end) is whole
            DocumentDropped,    // what began at `begin` is no document after all: its
                                // bytes up to `end` lie outside any document
            DocumentUnfinished, // the document of [begin, end) never ended: a new one
                                // begins at `end`, or the stream ended there (finish())
            OutsideBytes        // bytes outside any document, from the first that is not
                                // white space to the last, in this feed
        };
        Kind kind;
        std::uint64_t begin;
        std::uint64_t end;
        friend bool operator==(const Boundary &, const Boundary &) = default;
    };

    static constexpr std::size_t kDefaultMaxDocumentBytes = 64u * 1024u * 1024u;

    // A document longer than maxDocumentBytes is dropped: once it overruns, its
    // bytes are no longer kept, only its structure is followed to find its end,
    // where one DocumentTooLong notice reports its full length.
    explicit XmlDocumentCutter(std::size_t maxDocumentBytes = kDefaultMaxDocumentBytes);

    // Feeds the next piece of the stream; appends each document it completes to
    // `documents`, in order, and anything dropped to `notices`.
    void feed(std::string_view bytes, std::vector<std::string> &documents, std::vector<Notice> &notices);

    // Feeds the next piece of the stream and appends what it found to
    // `boundaries`, in stream order. Nothing of the stream is held, so there is
    // no bound on a document's length.
    void feed(std::string_view bytes, std::vector<Boundary> &boundaries);
    // The stream has ended: a document still open is reported unfinished. The
    // cutter starts a new stream afterwards.
    void finish(std::vector<Boundary> &boundaries);

    // Bytes of the document still being collected that are held in memory
    // (0 between documents, and 0 while an overlong document is being skipped).
    std::size_t pendingBytes() const;

    // True while no document has begun since the last one ended (or since the
    // start): what came after it was white space or dropped bytes.
    bool betweenDocuments() const { return !m_recording; }

    void reset();

private:
    enum class Place : std::uint8_t {
        Outside, // between documents
        Prolog,  // a document has begun, its root element has not
        Root     // inside the root element
    };

    // Per-feed view of where the current document's bytes lie in the piece, and
    // what the feed reports to: documents and notices, or boundaries.
    struct Piece {
        std::string_view bytes;
        std::size_t recordStart = 0; // first byte of the document in this piece
        std::vector<std::string> *documents = nullptr;
        std::vector<Notice> *notices = nullptr;
        std::vector<Boundary> *boundaries = nullptr;
    };
    // The markup scanner's events, taken to the document being cut.
    struct Events;

    void cut(Piece &piece);
    std::size_t recordedAt(const Piece &piece, std::size_t pos) const;
    void startRecording(Piece &piece, std::size_t pos);
    void keepPieceTail(Piece &piece);
    void finishDocument(Piece &piece, std::size_t end);
    void dropRecording(Piece &piece, std::size_t end);
    // Between documents again, nothing recorded: after a document ended or was dropped.
    void outsideDocuments();
    void restartAtItem(Piece &piece);
    void skipOutsideByte(const Piece &piece, std::size_t pos);
    void reportOutsideBytes(const Piece &piece);
    void textBetween(Piece &piece, std::size_t from, std::size_t to);
    void markupOpens(Piece &piece, std::size_t pos);
    void markupItemEnded();
    void startTagEnded(Piece &piece, std::size_t pos, bool selfClosing);
    void endTagEnded(Piece &piece, std::size_t pos);

    std::size_t m_maxDocumentBytes;

    MarkupScanner m_scanner;
    Place m_place = Place::Outside;
    std::size_t m_depth = 0; // open elements

    bool m_recording = false;
    bool m_overlong = false;
    std::string m_held;               // the document's bytes from earlier pieces
    std::size_t m_recordedBefore = 0; // document bytes in earlier pieces, held or not
    std::size_t m_itemStart = 0;      // offset in the document of the current '<'

    std::size_t m_skippedThisFeed = 0;

    // Boundaries: where this piece and the document being cut begin in the
    // stream, and the bytes outside documents found in this feed.
    std::uint64_t m_pieceOffset = 0;
    std::uint64_t m_documentBegin = 0;
    std::uint64_t m_outsideBegin = 0;
    std::uint64_t m_outsideEnd = 0; // == m_outsideBegin: none in this feed
};

} // namespace qiro::wire
