// Cuts the direct page's byte stream into replies, as the client library cuts
// the same stream into messages (libqiro/wire's cutter, WIRE-FORMAT.md): where
// each document begins and ends, which stretches hold no document, and which
// bytes of each piece fed belong to the document arriving, so that its check
// is fed as it comes. Nothing of the stream is copied or held.
//
// Offsets count bytes from the first byte fed since construction or the last
// finish(). A UTF-8 byte order mark right before a document belongs to it.
#pragma once

#include "XmlDocumentCutter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace replies {

class ReplyStream {
public:
    struct Event {
        enum class Kind : std::uint8_t {
            DocumentBegins,     // a reply begins at `begin`
            DocumentBytes,      // `bytes` of the reply that began last, in order
            DocumentEnds,       // the reply [begin, end) is whole
            DocumentUnfinished, // the reply [begin, end) never ended
            DocumentDropped,    // what began at `begin` is no document after all: its
                                // bytes lie in the next NotADocument stretch
            NotADocument        // [begin, end) holds bytes outside any document, from the
                                // first that is not white space to the last (or to a byte
                                // order mark that went to the document after it)
        };
        Kind kind;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        // DocumentBytes: part of the piece fed, a byte order mark, or the first
        // bytes of an XML declaration held from the piece before; valid until
        // the next call.
        std::string_view bytes;
    };

    // The next piece of the stream; appends what it holds to `events`, in order.
    void feed(std::string_view piece, std::vector<Event> &events);
    // The stream has ended: an open reply is unfinished, an open stretch of
    // other bytes is closed. A new stream may follow.
    void finish(std::vector<Event> &events);

private:
    void documentBegins(std::uint64_t at, std::string_view piece, std::vector<Event> &events);
    void outside(std::uint64_t begin, std::uint64_t end);
    void closeOutside(std::vector<Event> &events);
    bool byteOrderMarkBefore(std::uint64_t at, std::string_view piece) const;

    qiro::wire::XmlDocumentCutter m_cutter{std::size_t(-1)};
    std::vector<qiro::wire::XmlDocumentCutter::Boundary> m_boundaries;
    std::uint64_t m_pieceBegin = 0; // stream offset of the piece being fed
    bool m_inDocument = false;
    std::uint64_t m_documentBegin = 0; // with its byte order mark
    bool m_outsideOpen = false;
    std::uint64_t m_outsideBegin = 0;
    std::uint64_t m_outsideEnd = 0;
    // The end of a piece that may begin an XML declaration, handed on with the
    // next piece (m_carried while it is fed).
    std::string m_carry;
    std::string m_carried;
    // The last bytes of the pieces before, for a byte order mark that spans pieces.
    unsigned char m_before[3] = {};
    int m_beforeLength = 0;
};

} // namespace replies
