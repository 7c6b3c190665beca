#include "RequestBounds.h"

#include <algorithm>
#include <array>

namespace RequestBounds {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Each of these expands to one character, so a reference to one costs nothing.
constexpr std::array<std::string_view, 5> kPredefinedEntities = {"lt", "gt", "amp", "apos", "quot"};

bool isNameByte(unsigned char c)
{
    const unsigned char lower = c | 0x20;
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
           c == '.' || c >= 0x80;
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// Follows the markup far enough to tell content and attribute values from
// comments, CDATA, processing instructions and the DTD, counting as it goes.
// Every function takes the position to start at and returns the position after
// what it read; once a bound is exceeded, `exceeded_` says which and the scan
// stops.
class Scanner {
public:
    explicit Scanner(std::string_view document) : doc_(document) {}

    QString run();

private:
    bool at(std::size_t pos, std::string_view prefix) const { return doc_.substr(pos, prefix.size()) == prefix; }
    // The position after `pos`, which may be the document's end.
    std::size_t after(std::size_t pos) const { return pos < doc_.size() ? pos + 1 : doc_.size(); }
    // Just past the first `end` at or after `from`, or the document's end.
    std::size_t past(std::size_t from, std::string_view end) const;
    // The general entity references in [from, to) that are not predefined.
    int references(std::size_t from, std::size_t to) const;
    void countReferences(std::size_t from, std::size_t to);

    std::size_t startTag(std::size_t pos);
    std::size_t doctype(std::size_t pos);
    std::size_t subset(std::size_t pos);
    std::size_t attributeList(std::size_t pos);
    std::size_t declaration(std::size_t pos);

    const std::string_view doc_;
    int references_ = 0;
    int declarations_ = 0;
    int definitions_ = 0;
    std::size_t defaultBytes_ = 0;
    QString exceeded_;
};

std::size_t Scanner::past(std::size_t from, std::string_view end) const
{
    const std::size_t found = doc_.find(end, from);
    return found == npos ? doc_.size() : found + end.size();
}

int Scanner::references(std::size_t from, std::size_t to) const
{
    // Searched within the part only, so many short parts cost no more than one long one.
    const std::string_view part = doc_.substr(from, to - from);
    int count = 0;
    for (std::size_t amp = part.find('&'); amp != npos; amp = part.find('&', amp + 1)) {
        std::size_t end = amp + 1;
        while (end < part.size() && isNameByte(static_cast<unsigned char>(part[end])))
            ++end;
        const std::string_view name = part.substr(amp + 1, end - amp - 1);
        // An empty name is a character reference ('#' is no name byte) or no
        // reference at all; either way nothing to expand.
        if (!name.empty() &&
            std::find(kPredefinedEntities.begin(), kPredefinedEntities.end(), name) == kPredefinedEntities.end())
            ++count;
    }
    return count;
}

void Scanner::countReferences(std::size_t from, std::size_t to)
{
    references_ += references(from, to);
    if (references_ > kMaxEntityReferences)
        exceeded_ = QStringLiteral("the request has more than %1 entity references").arg(kMaxEntityReferences);
}

std::size_t Scanner::startTag(std::size_t pos)
{
    int attributes = 0;
    while (pos < doc_.size()) {
        const char c = doc_[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            const std::size_t close = doc_.find(c, pos + 1);
            const std::size_t end = close == npos ? doc_.size() : close;
            countReferences(pos + 1, end);
            if (!exceeded_.isEmpty())
                return end;
            pos = after(end);
            continue;
        }
        // Every attribute has exactly one '=' outside its value.
        if (c == '=' && ++attributes > kMaxAttributesPerElement) {
            exceeded_ = QStringLiteral("an element has more than %1 attributes").arg(kMaxAttributesPerElement);
            return pos;
        }
        ++pos;
    }
    return pos;
}

std::size_t Scanner::doctype(std::size_t pos)
{
    while (pos < doc_.size()) {
        const char c = doc_[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            pos = past(pos + 1, std::string_view(&c, 1));
        } else if (c == '[') {
            pos = subset(pos + 1);
            if (!exceeded_.isEmpty())
                return pos;
        } else {
            ++pos;
        }
    }
    return pos;
}

std::size_t Scanner::subset(std::size_t pos)
{
    while (pos < doc_.size() && exceeded_.isEmpty()) {
        const char c = doc_[pos];
        if (c == ']')
            return pos + 1;
        if (at(pos, "<!--")) {
            pos = past(pos + 4, "-->");
        } else if (at(pos, "<?")) {
            pos = past(pos + 2, "?>");
        } else if (c == '<' && ++declarations_ > kMaxDeclarations) {
            exceeded_ = QStringLiteral("the request's DTD has more than %1 declarations").arg(kMaxDeclarations);
        } else if (at(pos, "<!ATTLIST")) {
            pos = attributeList(pos + 9);
        } else if (c == '<') {
            pos = declaration(pos + 1);
        } else if (c == '%') {
            exceeded_ = QStringLiteral("the request's DTD uses parameter entities");
        } else {
            ++pos;
        }
    }
    return pos;
}

std::size_t Scanner::declaration(std::size_t pos)
{
    // In an entity value a '%' is a parameter entity reference; outside the
    // literals it is one too, or declares a parameter entity.
    const std::size_t end = [this, pos] {
        for (std::size_t p = pos; p < doc_.size(); ++p) {
            if (doc_[p] == '>')
                return p;
            if (isQuote(doc_[p])) {
                p = doc_.find(doc_[p], p + 1);
                if (p == npos)
                    return doc_.size();
            }
        }
        return doc_.size();
    }();
    if (doc_.substr(pos, end - pos).find('%') != npos)
        exceeded_ = QStringLiteral("the request's DTD uses parameter entities");
    return after(end);
}

std::size_t Scanner::attributeList(std::size_t pos)
{
    // Each definition ends in its default: #REQUIRED, #IMPLIED, a literal, or
    // #FIXED and a literal. Counting the literals and the other two keywords
    // counts the definitions.
    while (pos < doc_.size() && exceeded_.isEmpty()) {
        const char c = doc_[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            const std::size_t close = doc_.find(c, pos + 1);
            const std::size_t end = close == npos ? doc_.size() : close;
            ++definitions_;
            defaultBytes_ += end - pos - 1;
            if (defaultBytes_ > std::size_t(kMaxAttributeDefaultBytes)) {
                exceeded_ = QStringLiteral("the request's DTD gives its attributes more than %1 bytes of defaults")
                                .arg(kMaxAttributeDefaultBytes);
            } else if (references(pos + 1, end) > 0) {
                // A default is copied into every element it applies to: one
                // reference would be expanded for each.
                exceeded_ = QStringLiteral("an attribute default in the request's DTD refers to an entity");
            }
            pos = after(end);
        } else if (c == '#') {
            if (!at(pos, "#FIXED"))
                ++definitions_;
            ++pos;
        } else if (c == '%') {
            exceeded_ = QStringLiteral("the request's DTD uses parameter entities");
        } else {
            ++pos;
        }
        if (definitions_ > kMaxAttributeDefinitions)
            exceeded_ = QStringLiteral("the request's DTD defines more than %1 attributes").arg(kMaxAttributeDefinitions);
    }
    return pos;
}

QString Scanner::run()
{
    std::size_t pos = 0;
    while (pos < doc_.size() && exceeded_.isEmpty()) {
        const std::size_t open = doc_.find('<', pos);
        const std::size_t textEnd = open == npos ? doc_.size() : open;
        countReferences(pos, textEnd);
        if (open == npos || !exceeded_.isEmpty())
            break;
        if (at(open, "<!--"))
            pos = past(open + 4, "-->");
        else if (at(open, "<![CDATA["))
            pos = past(open + 9, "]]>");
        else if (at(open, "<!DOCTYPE"))
            pos = doctype(open + 9);
        else if (at(open, "<?"))
            pos = past(open + 2, "?>");
        else if (at(open, "</") || at(open, "<!"))
            pos = past(open + 2, ">");
        else
            pos = startTag(open + 1);
    }
    return exceeded_;
}

} // namespace

QString exceeded(std::string_view document)
{
    return Scanner(document).run();
}

} // namespace RequestBounds
