#include "RequestStream.h"

namespace {

using Item = RequestStream::Item;
using Notice = qiro::wire::XmlDocumentCutter::Notice;

// Where UTF-16 or UTF-32 may begin: a zero byte or a byte of their marks (none
// of which a UTF-8 request holds), or a '<' followed by a zero byte, or a '<'
// that ends the data, whose next byte is still to come.
std::size_t nextSuspect(std::string_view data, std::size_t from)
{
    for (std::size_t pos = from; pos < data.size(); ++pos) {
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c == 0 || c == 0xfe || c == 0xff)
            return pos;
        if (c == '<' && (pos + 1 == data.size() || data[pos + 1] == '\0'))
            return pos;
    }
    return data.size();
}

bool isSpace(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr char32_t kByteOrderMark = 0xfeff;

} // namespace

RequestStream::RequestStream(std::size_t maxRequestBytes) : m_cutter(maxRequestBytes) {}

void RequestStream::feed(std::string_view bytes, std::vector<Item> &items)
{
    std::string joined;
    std::string_view data = bytes;
    if (!m_held.empty()) {
        joined = std::move(m_held);
        m_held.clear();
        joined.append(bytes);
        data = joined;
    }
    std::size_t pos = 0;
    while (pos < data.size())
        pos = m_foreign ? readForeign(data, pos, items) : readUtf8(data, pos, items);
}

void RequestStream::cut(std::string_view bytes, std::vector<Item> &items)
{
    m_cutter.feed(bytes, m_documents, m_notices);
    for (const Notice &notice : m_notices) {
        if (notice.kind == Notice::Kind::SkippedBytes)
            items.push_back({Item::Kind::Skipped, {}, notice.bytes, nullptr});
        else if (m_foreign)
            items.push_back({Item::Kind::Unreadable, {}, notice.bytes, m_foreign->name});
        else
            items.push_back({Item::Kind::TooLong, {}, notice.bytes, nullptr});
    }
    for (std::string &document : m_documents) {
        if (m_foreign)
            items.push_back({Item::Kind::Unreadable, {}, document.size(), m_foreign->name});
        else
            items.push_back({Item::Kind::Request, std::move(document), 0, nullptr});
    }
    m_notices.clear();
    m_documents.clear();
}

std::size_t RequestStream::readUtf8(std::string_view data, std::size_t pos, std::vector<Item> &items)
{
    // Cut in one go up to the next byte that may begin other text; in a UTF-8
    // stream there is none.
    const std::size_t suspect = nextSuspect(data, pos);
    if (suspect > pos)
        cut(data.substr(pos, suspect - pos), items);
    if (suspect == data.size())
        return suspect;
    if (!m_cutter.betweenDocuments()) {
        // Inside a request it is just a byte, one the reader will refuse.
        cut(data.substr(suspect, 1), items);
        return suspect + 1;
    }
    const ForeignText::Recognised recognised = ForeignText::recognise(data.substr(suspect));
    switch (recognised.result) {
    case ForeignText::Recognised::Result::NeedBytes:
        m_held = data.substr(suspect);
        return data.size();
    case ForeignText::Recognised::Result::No:
        cut(data.substr(suspect, 1), items);
        return suspect + 1;
    case ForeignText::Recognised::Result::Yes:
        break;
    }
    m_foreign = recognised.encoding;
    m_foreignBetween = true;
    return suspect + recognised.markBytes;
}

std::size_t RequestStream::readForeign(std::string_view data, std::size_t pos, std::vector<Item> &items)
{
    // Decoded text goes to the cutter in runs that end at a '>', the only
    // character that can end a request; the cutter is asked whether it is
    // between requests there and nowhere else, so that how the stream is split
    // into reads changes nothing.
    std::string text;
    for (;;) {
        char32_t character = 0;
        const std::size_t used = ForeignText::decode(*m_foreign, data.substr(pos), character);
        if (used == 0) {
            cut(text, items);
            m_held = data.substr(pos);
            return data.size();
        }
        if (m_foreignBetween) {
            // Between requests only white space, a mark or the next request's
            // '<' is still this text; anything else is UTF-8 again.
            if (isSpace(character) || character == kByteOrderMark) {
                pos += used;
                continue;
            }
            if (character != '<') {
                m_foreign.reset();
                return pos;
            }
            m_foreignBetween = false;
        }
        ForeignText::appendUtf8(text, character);
        pos += used;
        if (character == '>') {
            cut(text, items);
            text.clear();
            m_foreignBetween = m_cutter.betweenDocuments();
        }
    }
}
