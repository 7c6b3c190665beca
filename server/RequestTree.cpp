/*
 * Parses a request into a tree of RequestElement values and offers lookups on that tree.
 * parseRequest first runs RequestBounds over the raw bytes, then reads them with QXmlStreamReader.
 * While reading it counts elements, depth, attributes and namespace declarations, and it stops
 * with tooComplex as soon as one passes its bound. Each element is built in place inside its
 * parent's children, with a stack of pointers to the open ones, and text goes to the innermost
 * open element. The lookups compare names exactly, take the first match where one is wanted, and
 * trim the values they return.
 */
#include "RequestTree.h"

#include "RequestBounds.h"

#include <QXmlStreamReader>

namespace {

// Depth counts open ancestors, so a 65th level of nesting is refused.
constexpr int kMaxDepth = 64;
// Summed over the whole document, not counted per level.
constexpr int kMaxElements = 20000;
// Counted as the reader reports them, DTD defaults included. Every name is
// looked up among the namespace declarations in scope, one by one.
constexpr qsizetype kMaxAttributes = 100000;
// Summed over every start tag in the document, not counted per scope.
constexpr qsizetype kMaxNamespaceDeclarations = 64;

} // namespace

const RequestElement *RequestElement::firstChild(QStringView childName) const
{
    for (const RequestElement &child : children) {
        if (child.name == childName)
            return &child;
    }
    return nullptr;
}

std::vector<const RequestElement *> RequestElement::childrenNamed(QStringView childName) const
{
    std::vector<const RequestElement *> found;
    for (const RequestElement &child : children) {
        if (child.name == childName)
            found.push_back(&child);
    }
    return found;
}

bool RequestElement::hasAttribute(QStringView attributeName) const
{
    return attributes.hasAttribute(attributeName.toString());
}

QString RequestElement::attribute(QStringView attributeName) const
{
    // Values come back trimmed, so ' 5 ' reads as '5', and a value of spaces only, or a missing
    // attribute, reads as empty.
    return attributes.value(attributeName.toString()).toString().trimmed();
}

std::optional<int> RequestElement::countAttribute(QStringView attributeName) const
{
    bool ok = false;
    const int value = attribute(attributeName).toInt(&ok);
    // After trimming, '0', '-3', '1.5', an empty value or a missing attribute all give nullopt;
    // only 1 to 1000000 pass.
    if (!ok || value < 1 || value > 1000000)
        return std::nullopt;
    return value;
}

QString RequestElement::childText(QStringView childName) const
{
    const RequestElement *child = firstChild(childName);
    // Only the first child of that name counts, and its text holds only its own character data,
    // not that of its descendants.
    return child ? child->text.trimmed() : QString();
}

RequestParseResult parseRequest(std::string_view document)
{
    RequestParseResult result;
    const auto tooComplex = [&result](const QString &why) {
        result.error = why;
        result.tooComplex = true;
        return result;
    };
    // The byte scan runs first, so a request whose shape would slow the reader is refused before
    // the reader starts.
    if (const QString exceeded = RequestBounds::exceeded(document); !exceeded.isEmpty())
        return tooComplex(exceeded);

    // fromRawData wraps the caller's bytes without copying, so document must stay alive while the
    // reader works, which holds within this call.
    QXmlStreamReader reader(QByteArray::fromRawData(document.data(), qsizetype(document.size())));
    // Ancestors of the element being read. Each lives in its parent's children,
    // which do not change while one of them is open, so the pointers stay valid.
    std::vector<RequestElement *> open;
    RequestElement root;
    int elements = 0;
    qsizetype attributeCount = 0;
    qsizetype namespaceDeclarations = 0;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++elements > kMaxElements || int(open.size()) >= kMaxDepth)
                return tooComplex(QStringLiteral("the request has too many elements or nests them too deeply"));
            attributeCount += reader.attributes().size();
            if (attributeCount > kMaxAttributes)
                return tooComplex(QStringLiteral("the request has more than %1 attributes").arg(kMaxAttributes));
            namespaceDeclarations += reader.namespaceDeclarations().size();
            if (namespaceDeclarations > kMaxNamespaceDeclarations) {
                return tooComplex(
                    QStringLiteral("the request declares more than %1 namespaces").arg(kMaxNamespaceDeclarations));
            }
            // With nothing open, the element being read is the root itself; otherwise a new child
            // is appended to the innermost open element and filled in place.
            RequestElement *element = &root;
            if (!open.empty()) {
                open.back()->children.emplace_back();
                element = &open.back()->children.back();
            }
            element->name = reader.name().toString();
            // Copied, not shared: a copy that shares the reader's buffers makes
            // the reader allocate afresh for every element that follows.
            const QXmlStreamAttributes &given = reader.attributes();
            element->attributes.reserve(given.size());
            for (const QXmlStreamAttribute &attribute : given) {
                element->attributes.append(
                    QXmlStreamAttribute(attribute.qualifiedName().toString(), attribute.value().toString()));
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Character data before the root opens or after it closes has no element to hold it
            // and is dropped.
            if (!open.empty())
                open.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // On a reader error, result.root stays unset and the error carries the reader's line and
    // column; the handler reports this as a malformed request.
    if (reader.hasError()) {
        result.error = QStringLiteral("line %1, column %2: %3")
                           .arg(reader.lineNumber())
                           .arg(reader.columnNumber())
                           .arg(reader.errorString());
        return result;
    }
    // A document of only a prolog, comments or white space reads without error but yields no
    // element.
    if (elements == 0) {
        result.error = QStringLiteral("the request has no root element");
        return result;
    }
    // The root is published only after a clean read; every earlier return leaves result.root
    // empty.
    result.root = std::move(root);
    return result;
}
