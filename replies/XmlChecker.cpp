#include "XmlChecker.h"

#include "ReplyVerdict.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace replies {

namespace {

xmlParserInputPtr refuseToLoad(const char *, const char *, xmlParserCtxtPtr)
{
    return nullptr; // no DTD, entity or XInclude is ever read from anywhere
}

// The parser's user data is its checker, not the parser itself: libxml2 then
// takes a refused entity as refused instead of looking it up itself. So every
// handler of libxml2's own that is used is called with the parser.
XmlChecker &checkerOf(void *userData)
{
    return *static_cast<XmlChecker *>(userData);
}

void onStartDocument(void *userData)
{
    xmlSAX2StartDocument(checkerOf(userData).parser());
}

void onInternalSubset(void *userData, const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId)
{
    XmlChecker &checker = checkerOf(userData);
    checker.dtdNamed(externalId, systemId);
    xmlSAX2InternalSubset(checker.parser(), name, externalId, systemId);
}

void onEntityDecl(void *userData, const xmlChar *name, int type, const xmlChar *publicId, const xmlChar *systemId,
                  xmlChar *content)
{
    XmlChecker &checker = checkerOf(userData);
    // libxml2 looks an internal entity up right after declaring it, to keep
    // its text as written: that lookup is no reference.
    if (content)
        checker.declared(name);
    xmlSAX2EntityDecl(checker.parser(), name, type, publicId, systemId, content);
}

void onAttributeDecl(void *userData, const xmlChar *element, const xmlChar *name, int type, int def,
                     const xmlChar *defaultValue, xmlEnumerationPtr tree)
{
    xmlSAX2AttributeDecl(checkerOf(userData).parser(), element, name, type, def, defaultValue, tree);
}

void onElementDecl(void *userData, const xmlChar *name, int type, xmlElementContentPtr content)
{
    xmlSAX2ElementDecl(checkerOf(userData).parser(), name, type, content);
}

void onNotationDecl(void *userData, const xmlChar *name, const xmlChar *publicId, const xmlChar *systemId)
{
    xmlSAX2NotationDecl(checkerOf(userData).parser(), name, publicId, systemId);
}

void onUnparsedEntityDecl(void *userData, const xmlChar *name, const xmlChar *publicId, const xmlChar *systemId,
                          const xmlChar *notation)
{
    xmlSAX2UnparsedEntityDecl(checkerOf(userData).parser(), name, publicId, systemId, notation);
}

xmlEntityPtr onGetEntity(void *userData, const xmlChar *name)
{
    return checkerOf(userData).entityFor(name);
}

xmlEntityPtr onGetParameterEntity(void *userData, const xmlChar *name)
{
    return checkerOf(userData).parameterEntityFor(name);
}

void onStartElement(void *userData, const xmlChar *localName, const xmlChar *prefix, const xmlChar *, int,
                    const xmlChar **, int, int, const xmlChar **)
{
    XmlChecker &checker = checkerOf(userData);
    checker.rootStarted(localName, prefix);
    // Only the root's name is wanted: the rest of the elements cost no call.
    checker.parser()->sax->startElementNs = nullptr;
}

void onError(void *userData, xmlErrorPtr error)
{
    checkerOf(userData).error(error);
}

// Only what judging well-formedness needs: the DTD's declarations (entities and
// attribute defaults change what is well-formed), nothing that builds a tree
// and nothing that loads.
xmlSAXHandler checkingHandler()
{
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = onStartDocument;
    sax.internalSubset = onInternalSubset;
    sax.entityDecl = onEntityDecl;
    sax.attributeDecl = onAttributeDecl;
    sax.elementDecl = onElementDecl;
    sax.notationDecl = onNotationDecl;
    sax.unparsedEntityDecl = onUnparsedEntityDecl;
    sax.getEntity = onGetEntity;
    sax.getParameterEntity = onGetParameterEntity;
    sax.startElementNs = onStartElement;
    sax.serror = onError;
    return sax;
}

// Parsers are kept for the next reply: setting one up costs more than a
// reply of a few bytes takes to check.
class ParserPool {
public:
    static ParserPool &instance()
    {
        static ParserPool pool;
        return pool;
    }

    xmlParserCtxtPtr take(XmlChecker *checker)
    {
        xmlParserCtxtPtr parser = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                parser = m_idle.back();
                m_idle.pop_back();
            }
        }
        if (parser) {
            xmlCtxtResetPush(parser, nullptr, 0, nullptr, nullptr);
            parser->sax->startElementNs = onStartElement;
        } else {
            xmlSAXHandler sax = checkingHandler();
            parser = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
            if (!parser)
                return nullptr;
        }
        parser->userData = checker;
        xmlCtxtUseOptions(parser, XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
        // The pane shows the bytes as UTF-8, whatever the document declares.
        xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);
        return parser;
    }

    void give(xmlParserCtxtPtr parser)
    {
        if (parser->myDoc) {
            xmlFreeDoc(parser->myDoc);
            parser->myDoc = nullptr;
        }
        // A parser keeps every name it has seen, and its element stacks as deep
        // as they grew: one that has seen many names or a deep reply goes.
        if (parser->dict && xmlDictSize(parser->dict) <= kMostNamesKept && parser->nameMax <= kDeepestKept &&
            parser->nodeMax <= kDeepestKept && parser->spaceMax <= kDeepestKept) {
            std::lock_guard lock(m_mutex);
            if (m_idle.size() < kMostKept) {
                m_idle.push_back(parser);
                return;
            }
        }
        xmlFreeParserCtxt(parser);
    }

private:
    static constexpr std::size_t kMostKept = 16;
    static constexpr int kMostNamesKept = 4096;
    static constexpr int kDeepestKept = 4096;

    ParserPool()
    {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseToLoad);
    }
    ~ParserPool()
    {
        for (xmlParserCtxtPtr parser : m_idle)
            xmlFreeParserCtxt(parser);
    }

    std::mutex m_mutex;
    std::vector<xmlParserCtxtPtr> m_idle;
};

std::uint64_t positionOf(const xmlParserCtxt *parser)
{
    const xmlParserInput *input = parser->input;
    if (!input || !input->base || !input->cur)
        return 0;
    return std::uint64_t(input->consumed) + std::uint64_t(input->cur - input->base);
}

// The message's first line: libxml2 adds the bytes of an encoding error below.
std::string messageOf(const xmlError *error)
{
    std::string message = error->message ? error->message : "";
    message = message.substr(0, message.find('\n'));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A reference "&name;" at `at` in an entity's text: the name's length, or 0.
std::size_t referenceNameLength(const xmlChar *text, std::size_t at, std::size_t length)
{
    std::size_t end = at + 1;
    while (end < length && text[end] != ';' && text[end] != '&' && text[end] != '<' && text[end] > ' ')
        ++end;
    if (end >= length || text[end] != ';' || end == at + 1 || text[at + 1] == '#')
        return 0;
    return end - at - 1;
}

constexpr std::int64_t kUnbounded = std::int64_t(1) << 62;

} // namespace

XmlChecker::XmlChecker() : m_parser(ParserPool::instance().take(this)) {}

XmlChecker::~XmlChecker()
{
    if (m_parser)
        ParserPool::instance().give(m_parser);
}

void XmlChecker::parse(std::string_view bytes, bool last)
{
    if (!m_parser) {
        if (!m_failure)
            m_failure = Failure{false, 0, 1, 1, XML_ERR_NO_MEMORY, "out of memory"};
        return;
    }
    if (m_failure)
        return;
    // xmlParseChunk takes an int: a larger piece goes in parts.
    constexpr std::size_t kMostAtOnce = std::size_t(1) << 30;
    do {
        const std::size_t part = std::min(bytes.size(), kMostAtOnce);
        const bool lastPart = last && part == bytes.size();
        xmlParseChunk(m_parser, bytes.data(), int(part), lastPart ? 1 : 0);
        bytes.remove_prefix(part);
    } while (!bytes.empty() && !m_failure);
    if (!m_failure && last && !m_parser->wellFormed) {
        m_failure = m_firstNonFatal ? *m_firstNonFatal
                                    : Failure{false,
                                              positionOf(m_parser),
                                              std::uint32_t(m_parser->input ? m_parser->input->line : 1),
                                              std::uint32_t(m_parser->input ? m_parser->input->col : 1),
                                              m_parser->errNo,
                                              "not well-formed"};
    }
}

std::uint64_t XmlChecker::accepted() const
{
    return m_parser ? positionOf(m_parser) : 0;
}

std::uint64_t XmlChecker::mainPosition() const
{
    return positionOf(m_parser);
}

bool XmlChecker::withinBound(std::int64_t more)
{
    if (m_entityText + more <= kEntityExpansionBound)
        return true;
    if (!m_failure) {
        const xmlParserInput *input = m_parser->input;
        m_failure = Failure{
            true, mainPosition(), std::uint32_t(input ? input->line : 1), std::uint32_t(input ? input->col : 1), 0, {}};
    }
    return false;
}

// What expanding `entity` fully costs: its text with every reference in it
// replaced, without expanding anything. Iterative, since entities may refer to
// one another in long chains.
std::int64_t XmlChecker::expandedLength(xmlEntityPtr entity)
{
    if (const auto known = m_expanded.find(entity); known != m_expanded.end())
        return known->second;
    struct Frame {
        xmlEntityPtr entity;
        std::size_t at = 0;
        std::int64_t length = 0;
    };
    std::vector<Frame> stack{{entity}};
    m_expanded[entity] = 0; // while being worked out: a loop counts nothing (libxml2 reports it)
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const xmlChar *text = frame.entity->content;
        const auto length = std::size_t(std::max(frame.entity->length, 0));
        xmlEntityPtr next = nullptr; // an entity referred to and not yet worked out
        while (frame.at < length) {
            const std::size_t at = frame.at;
            const std::size_t nameLength = text[at] == '&' ? referenceNameLength(text, at, length) : 0;
            if (nameLength == 0) {
                ++frame.length;
                ++frame.at;
                continue;
            }
            frame.at = at + nameLength + 2;
            const std::string name(reinterpret_cast<const char *>(text) + at + 1, nameLength);
            xmlEntityPtr inner = m_parser->myDoc ? xmlGetDocEntity(m_parser->myDoc, BAD_CAST name.c_str()) : nullptr;
            if (!inner || inner->etype != XML_INTERNAL_GENERAL_ENTITY || !inner->content) {
                frame.length += std::int64_t(nameLength + 2);
            } else if (const auto known = m_expanded.find(inner); known != m_expanded.end()) {
                frame.length = std::min(kUnbounded, frame.length + known->second);
            } else {
                next = inner;
                break;
            }
        }
        if (next) {
            m_expanded[next] = 0;
            stack.push_back({next}); // `frame` is no more to be used
            continue;
        }
        const Frame done = frame;
        stack.pop_back();
        m_expanded[done.entity] = done.length;
        if (!stack.empty())
            stack.back().length = std::min(kUnbounded, stack.back().length + done.length);
    }
    return m_expanded[entity];
}

void XmlChecker::declared(const xmlChar *name)
{
    m_justDeclared = reinterpret_cast<const char *>(name);
}

bool XmlChecker::lookupAfterDeclaring(const xmlChar *name)
{
    if (!m_justDeclared || *m_justDeclared != reinterpret_cast<const char *>(name))
        return false;
    m_justDeclared.reset();
    return true;
}

xmlEntityPtr XmlChecker::entityFor(const xmlChar *name)
{
    if (m_failure)
        return nullptr;
    if (lookupAfterDeclaring(name))
        return xmlSAX2GetEntity(m_parser, name);
    xmlEntityPtr entity = xmlSAX2GetEntity(m_parser, name);
    if (!entity)
        return nullptr;
    if (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY || entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)
        m_externalReference = true;
    if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && entity->content) {
        // Without a tree, libxml2 reads an entity's text again at each
        // reference: the work is the full expansion, refused beforehand.
        if (!withinBound(expandedLength(entity)))
            return nullptr;
        m_entityText += entity->length;
    }
    return entity;
}

xmlEntityPtr XmlChecker::parameterEntityFor(const xmlChar *name)
{
    if (m_failure)
        return nullptr;
    if (lookupAfterDeclaring(name))
        return xmlSAX2GetParameterEntity(m_parser, name);
    xmlEntityPtr entity = xmlSAX2GetParameterEntity(m_parser, name);
    if (!entity)
        return nullptr;
    if (entity->etype == XML_EXTERNAL_PARAMETER_ENTITY)
        m_externalReference = true;
    if (entity->content) {
        if (!withinBound(entity->length))
            return nullptr;
        m_entityText += entity->length;
    }
    return entity;
}

void XmlChecker::dtdNamed(const xmlChar *externalId, const xmlChar *systemId)
{
    if (externalId || systemId)
        m_externalReference = true;
}

void XmlChecker::rootStarted(const xmlChar *localName, const xmlChar *prefix)
{
    if (m_rootName)
        return;
    std::string name;
    if (prefix) {
        name = reinterpret_cast<const char *>(prefix);
        name += ':';
    }
    name += reinterpret_cast<const char *>(localName);
    m_rootName = std::move(name);
}

void XmlChecker::error(const void *libxmlError)
{
    const auto *error = static_cast<const xmlError *>(libxmlError);
    // Namespace errors leave a document well-formed, as do warnings.
    if (m_failure || error->domain == XML_FROM_NAMESPACE || error->level == XML_ERR_WARNING)
        return;
    // An error inside an entity's text counts from the entity's own start:
    // the reply's position is that of the reference.
    const bool inMain = error->ctxt == m_parser;
    const xmlParserInput *input = m_parser->input;
    Failure failure{false,
                    mainPosition(),
                    std::uint32_t(inMain ? error->line : (input ? input->line : 1)),
                    std::uint32_t(inMain ? error->int2 : (input ? input->col : 1)),
                    error->code,
                    messageOf(error)};
    // libxml2 rejects an end tag of the wrong name only after its '>': that
    // '>' closes nothing.
    if (error->code == XML_ERR_TAG_NAME_MISMATCH && failure.at > 0)
        --failure.at;
    if (failure.line == 0)
        failure.line = 1;
    if (failure.column == 0)
        failure.column = 1;
    if (error->level == XML_ERR_FATAL)
        m_failure = std::move(failure);
    else if (!m_firstNonFatal)
        m_firstNonFatal = std::move(failure);
}

} // namespace replies
