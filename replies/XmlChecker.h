// libxml2's push parser as the check uses it: well-formedness only, read as
// UTF-8 whatever the document declares, without a tree, without fetching
// anything, and with entity expansion held to kEntityExpansionBound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct _xmlParserCtxt;
struct _xmlEntity;

namespace replies {

class XmlChecker {
public:
    struct Failure {
        bool entityBound = false; // expansion would pass the bound; else not well-formed
        std::uint64_t at = 0;     // byte offset: what comes before is well-formed
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        int code = 0;
        std::string message;
    };

    XmlChecker();
    ~XmlChecker();
    XmlChecker(const XmlChecker &) = delete;
    XmlChecker &operator=(const XmlChecker &) = delete;

    // The next bytes of the document; `last` ends it.
    void parse(std::string_view bytes, bool last);
    // Bytes the parser is done with: it never looks at those before again.
    std::uint64_t accepted() const;

    const std::optional<Failure> &failure() const { return m_failure; }
    bool externalReference() const { return m_externalReference; }
    // The root element's qualified name, once its start tag is through.
    const std::optional<std::string> &rootName() const { return m_rootName; }

    // libxml2's callbacks, while parse() runs.
    _xmlParserCtxt *parser() const { return m_parser; }
    _xmlEntity *entityFor(const unsigned char *name);
    _xmlEntity *parameterEntityFor(const unsigned char *name);
    void declared(const unsigned char *name);
    void dtdNamed(const unsigned char *externalId, const unsigned char *systemId);
    void rootStarted(const unsigned char *localName, const unsigned char *prefix);
    void error(const void *libxmlError);

private:
    std::int64_t expandedLength(_xmlEntity *entity);
    bool withinBound(std::int64_t more);
    bool lookupAfterDeclaring(const unsigned char *name);
    std::uint64_t mainPosition() const;

    _xmlParserCtxt *m_parser = nullptr;
    std::optional<Failure> m_failure;
    std::optional<Failure> m_firstNonFatal; // in case libxml2 ends ill-formed without a fatal error
    std::optional<std::string> m_rootName;
    bool m_externalReference = false;
    std::int64_t m_entityText = 0;
    std::optional<std::string> m_justDeclared;
    std::unordered_map<const _xmlEntity *, std::int64_t> m_expanded;
};

} // namespace replies
