// Finds where a reply's root element begins, so that the parser is given the
// prolog, its internal DTD subset above all, in one piece: libxml2's push
// parser looks for the end of an internal subset otherwise than it then
// parses it, and the two disagree about a subset cut into pieces.
#pragma once

#include "MarkupScanner.h"

#include <cstdint>
#include <string_view>

namespace replies {

class PrologWatch : public qiro::wire::MarkupEvents {
public:
    // Looks at the reply's next bytes, which begin at `at`, until the root begins.
    void watch(std::string_view bytes, std::int64_t at)
    {
        if (m_rootBegin < 0)
            m_scanner.scan(*this, reinterpret_cast<const unsigned char *>(bytes.data()), std::int64_t(bytes.size()),
                           at);
    }
    // The root's '<', or -1 while it has not come.
    std::int64_t rootBegin() const { return m_rootBegin; }

    void startTagBegins(std::int64_t at)
    {
        if (m_rootBegin < 0)
            m_rootBegin = at;
    }

private:
    qiro::wire::MarkupScanner m_scanner;
    std::int64_t m_rootBegin = -1;
};

} // namespace replies
