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

RequestStream::RequestStream(std::size_t maxRequestBytes) : cutter_(maxRequestBytes) {}

void RequestStream::feed(std::string_view bytes, std::vector<Item> &items)
{
    std::string joined;
    std::string_view data = bytes;
    if (!held_.empty()) {
        joined = std::move(held_);
        held_.clear();
        joined.append(bytes);
        data = joined;
    }
    std::size_t pos = 0;
    while (pos < data.size())
        pos = foreign_ ? readForeign(data, pos, items) : readUtf8(data, pos, items);
}

void RequestStream::cut(std::string_view bytes, std::vector<Item> &items)
{
    cutter_.feed(bytes, documents_, notices_);
    for (const Notice &notice : notices_) {
        if (notice.kind == Notice::Kind::SkippedBytes)
            items.push_back({Item::Kind::Skipped, {}, notice.bytes, nullptr});
        else if (foreign_)
            items.push_back({Item::Kind::Unreadable, {}, notice.bytes, foreign_->name});
        else
            items.push_back({Item::Kind::TooLong, {}, notice.bytes, nullptr});
    }
    for (std::string &document : documents_) {
        if (foreign_)
            items.push_back({Item::Kind::Unreadable, {}, document.size(), foreign_->name});
        else
            items.push_back({Item::Kind::Request, std::move(document), 0, nullptr});
    }
    notices_.clear();
    documents_.clear();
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
    if (!cutter_.betweenDocuments()) {
        // Inside a request it is just a byte, one the reader will refuse.
        cut(data.substr(suspect, 1), items);
        return suspect + 1;
    }
    const ForeignText::Recognised recognised = ForeignText::recognise(data.substr(suspect));
    switch (recognised.result) {
    case ForeignText::Recognised::Result::NeedBytes:
        held_ = data.substr(suspect);
        return data.size();
    case ForeignText::Recognised::Result::No:
        cut(data.substr(suspect, 1), items);
        return suspect + 1;
    case ForeignText::Recognised::Result::Yes:
        break;
    }
    foreign_ = recognised.encoding;
    foreignBetween_ = true;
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
        const std::size_t used = ForeignText::decode(*foreign_, data.substr(pos), character);
        if (used == 0) {
            cut(text, items);
            held_ = data.substr(pos);
            return data.size();
        }
        if (foreignBetween_) {
            // Between requests only white space, a mark or the next request's
            // '<' is still this text; anything else is UTF-8 again.
            if (isSpace(character) || character == kByteOrderMark) {
                pos += used;
                continue;
            }
            if (character != '<') {
                foreign_.reset();
                return pos;
            }
            foreignBetween_ = false;
        }
        ForeignText::appendUtf8(text, character);
        pos += used;
        if (character == '>') {
            cut(text, items);
            text.clear();
            foreignBetween_ = cutter_.betweenDocuments();
        }
    }
}
