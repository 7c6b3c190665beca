// Bounds on the shape of a request, checked over its bytes before the XML
// reader sees it. Parts of QXmlStreamReader's work grow with the square of a
// request's shape: every attribute of a tag is compared with every other, every
// attribute definition of a DTD with every other and with every tag; and
// entities multiply text. Well under the request size bound, that alone held
// the server, and so every client, for minutes.
#pragma once

#include <QString>

#include <string_view>

namespace RequestBounds {

inline constexpr int kMaxAttributesPerElement = 64;
// General entity references in the content and in attribute values; the five
// predefined entities and character references do not count.
inline constexpr int kMaxEntityReferences = 256;
// Markup declarations in the DTD's internal subset (entities, elements,
// attribute lists, notations): the reader keeps and copies each.
inline constexpr int kMaxDeclarations = 1024;
// Attribute definitions in the internal subset, and the bytes of their
// default values: each element they apply to takes a copy of all of them.
inline constexpr int kMaxAttributeDefinitions = 64;
inline constexpr int kMaxAttributeDefaultBytes = 1024;

// Empty when `document` keeps within every bound, otherwise which one it
// exceeds, as a phrase ("an element has more than 64 attributes"). Parameter
// entities are refused outright: what they expand to can't be counted here.
// Reads each byte at most once or twice; never judges whether the document is
// well-formed, which is the reader's job.
QString exceeded(std::string_view document);

} // namespace RequestBounds
