// Cuts what one client sends into requests, however it is split into reads.
// Requests are UTF-8 and cut by the shared document cutter. A request in
// UTF-16 or UTF-32 (see ForeignText) can't be read as text, but is still
// followed to its end, decoded for the cutter, so that it can be answered and
// the UTF-8 requests after it are read as ever.
#pragma once

#include "ForeignText.h"
#include "XmlDocumentCutter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RequestStream {
public:
    struct Item {
        enum class Kind {
            Request,    // `document` is a whole request
            TooLong,    // a request of `bytes` bytes was dropped for its length
            Unreadable, // a request in `encoding`, not read
            Skipped     // `bytes` bytes outside any request were dropped
        };
        Kind kind;
        std::string document;
        std::size_t bytes = 0;
        const char *encoding = nullptr;
    };

    explicit RequestStream(std::size_t maxRequestBytes);

    // Appends what the next piece of the stream completes to `items`. Within
    // one cut, the cutter's notices come before its documents.
    void feed(std::string_view bytes, std::vector<Item> &items);

private:
    std::size_t readUtf8(std::string_view data, std::size_t pos, std::vector<Item> &items);
    std::size_t readForeign(std::string_view data, std::size_t pos, std::vector<Item> &items);
    void cut(std::string_view bytes, std::vector<Item> &items);

    qiro::wire::XmlDocumentCutter m_cutter;
    std::optional<ForeignText::Encoding> m_foreign; // what is being read now, if not UTF-8
    bool m_foreignBetween = false;                  // in m_foreign text, between requests as of its last '>'
    std::string m_held;                             // the first bytes of a character or a mark, until the rest comes
    std::vector<std::string> m_documents;
    std::vector<qiro::wire::XmlDocumentCutter::Notice> m_notices;
};
