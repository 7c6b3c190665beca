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
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.' ||
           c >= 0x80;
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// Follows the markup far enough to tell content and attribute values from
// comments, CDATA, processing instructions and the DTD, counting as it goes.
// Every function takes the position to start at and returns the position after
// what it read; once a bound is exceeded, `m_exceeded` says which and the scan
// stops.
class Scanner {
public:
    explicit Scanner(std::string_view document) : m_doc(document) {}

    QString run();

private:
    bool at(std::size_t pos, std::string_view prefix) const { return m_doc.substr(pos, prefix.size()) == prefix; }
    // The position after `pos`, which may be the document's end.
    std::size_t after(std::size_t pos) const { return pos < m_doc.size() ? pos + 1 : m_doc.size(); }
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

    const std::string_view m_doc;
    int m_references = 0;
    int m_declarations = 0;
    int m_definitions = 0;
    std::size_t m_defaultBytes = 0;
    QString m_exceeded;
};

std::size_t Scanner::past(std::size_t from, std::string_view end) const
{
    const std::size_t found = m_doc.find(end, from);
    return found == npos ? m_doc.size() : found + end.size();
}

int Scanner::references(std::size_t from, std::size_t to) const
{
    // Searched within the part only, so many short parts cost no more than one long one.
    const std::string_view part = m_doc.substr(from, to - from);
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
    m_references += references(from, to);
    if (m_references > kMaxEntityReferences)
        m_exceeded = QStringLiteral("the request has more than %1 entity references").arg(kMaxEntityReferences);
}

std::size_t Scanner::startTag(std::size_t pos)
{
    int attributes = 0;
    while (pos < m_doc.size()) {
        const char c = m_doc[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            const std::size_t close = m_doc.find(c, pos + 1);
            const std::size_t end = close == npos ? m_doc.size() : close;
            countReferences(pos + 1, end);
            if (!m_exceeded.isEmpty())
                return end;
            pos = after(end);
            continue;
        }
        // Every attribute has exactly one '=' outside its value.
        if (c == '=' && ++attributes > kMaxAttributesPerElement) {
            m_exceeded = QStringLiteral("an element has more than %1 attributes").arg(kMaxAttributesPerElement);
            return pos;
        }
        ++pos;
    }
    return pos;
}

std::size_t Scanner::doctype(std::size_t pos)
{
    while (pos < m_doc.size()) {
        const char c = m_doc[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            pos = past(pos + 1, std::string_view(&c, 1));
        } else if (c == '[') {
            pos = subset(pos + 1);
            if (!m_exceeded.isEmpty())
                return pos;
        } else {
            ++pos;
        }
    }
    return pos;
}

std::size_t Scanner::subset(std::size_t pos)
{
    while (pos < m_doc.size() && m_exceeded.isEmpty()) {
        const char c = m_doc[pos];
        if (c == ']')
            return pos + 1;
        if (at(pos, "<!--")) {
            pos = past(pos + 4, "-->");
        } else if (at(pos, "<?")) {
            pos = past(pos + 2, "?>");
        } else if (c == '<' && ++m_declarations > kMaxDeclarations) {
            m_exceeded = QStringLiteral("the request's DTD has more than %1 declarations").arg(kMaxDeclarations);
        } else if (at(pos, "<!ATTLIST")) {
            pos = attributeList(pos + 9);
        } else if (c == '<') {
            pos = declaration(pos + 1);
        } else if (c == '%') {
            m_exceeded = QStringLiteral("the request's DTD uses parameter entities");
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
        for (std::size_t p = pos; p < m_doc.size(); ++p) {
            if (m_doc[p] == '>')
                return p;
            if (isQuote(m_doc[p])) {
                p = m_doc.find(m_doc[p], p + 1);
                if (p == npos)
                    return m_doc.size();
            }
        }
        return m_doc.size();
    }();
    if (m_doc.substr(pos, end - pos).find('%') != npos)
        m_exceeded = QStringLiteral("the request's DTD uses parameter entities");
    return after(end);
}

std::size_t Scanner::attributeList(std::size_t pos)
{
    // Each definition ends in its default: #REQUIRED, #IMPLIED, a literal, or
    // #FIXED and a literal. Counting the literals and the other two keywords
    // counts the definitions.
    while (pos < m_doc.size() && m_exceeded.isEmpty()) {
        const char c = m_doc[pos];
        if (c == '>')
            return pos + 1;
        if (isQuote(c)) {
            const std::size_t close = m_doc.find(c, pos + 1);
            const std::size_t end = close == npos ? m_doc.size() : close;
            ++m_definitions;
            m_defaultBytes += end - pos - 1;
            if (m_defaultBytes > std::size_t(kMaxAttributeDefaultBytes)) {
                m_exceeded = QStringLiteral("the request's DTD gives its attributes more than %1 bytes of defaults")
                                 .arg(kMaxAttributeDefaultBytes);
            } else if (references(pos + 1, end) > 0) {
                // A default is copied into every element it applies to: one
                // reference would be expanded for each.
                m_exceeded = QStringLiteral("an attribute default in the request's DTD refers to an entity");
            }
            pos = after(end);
        } else if (c == '#') {
            if (!at(pos, "#FIXED"))
                ++m_definitions;
            ++pos;
        } else if (c == '%') {
            m_exceeded = QStringLiteral("the request's DTD uses parameter entities");
        } else {
            ++pos;
        }
        if (m_definitions > kMaxAttributeDefinitions)
            m_exceeded =
                QStringLiteral("the request's DTD defines more than %1 attributes").arg(kMaxAttributeDefinitions);
    }
    return pos;
}

QString Scanner::run()
{
    std::size_t pos = 0;
    while (pos < m_doc.size() && m_exceeded.isEmpty()) {
        const std::size_t open = m_doc.find('<', pos);
        const std::size_t textEnd = open == npos ? m_doc.size() : open;
        countReferences(pos, textEnd);
        if (open == npos || !m_exceeded.isEmpty())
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
    return m_exceeded;
}

} // namespace

QString exceeded(std::string_view document)
{
    return Scanner(document).run();
}

} // namespace RequestBounds
