// Cuts a TCP byte stream into whole XML documents, however the stream is split
// into reads. Used by the client library for incoming messages and by the sample
// server for incoming requests. Plain C++, no Qt: the library has no Qt.
#pragma once

#include <cstddef>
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

    static constexpr std::size_t kDefaultMaxDocumentBytes = 64u * 1024u * 1024u;

    explicit XmlDocumentCutter(std::size_t maxDocumentBytes = kDefaultMaxDocumentBytes);

    // Feeds the next piece of the stream; appends each document it completes to
    // `documents`, in order, and anything dropped to `notices`.
    void feed(std::string_view bytes, std::vector<std::string> &documents,
              std::vector<Notice> &notices);

    // Bytes of the document still being collected.
    std::size_t pendingBytes() const;

    void reset();

private:
    // implementation-defined state
};

} // namespace qiro::wire
