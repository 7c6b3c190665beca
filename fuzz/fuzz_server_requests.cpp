// The sample server's request path without the socket: the stream is cut into
// reads, fed to the document cutter configured as a client session configures
// it, and every request it finds (or drops as too long) is answered by the
// server's request handler. Each answer must be one well-formed XML element
// named as the handler says, and framed as the server sends it.
#include "SplitInput.h"

#include "OutgoingMessage.h"
#include "RequestHandler.h"
#include "wire/XmlDocumentCutter.h"

#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The client session's request limit (ClientSession.cpp).
constexpr std::size_t kMaxRequestBytes = 8u * 1024u * 1024u;

[[noreturn]] void fail(const char *what, const QByteArray &document = {})
{
    std::fprintf(stderr, "fuzz_server_requests: %s\n%.*s\n", what, int(document.size()), document.constData());
    std::abort();
}

void checkAnswer(const Answer &answer)
{
    if (answer.replyName.isEmpty())
        fail("an answer without a reply name");
    QXmlStreamReader reader(answer.document);
    int roots = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (depth++ == 0) {
                ++roots;
                if (reader.name() != answer.replyName)
                    fail("the reply's root is not the reply name", answer.document);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (reader.hasError())
        fail(qPrintable(QStringLiteral("a reply that is not well-formed XML: %1").arg(reader.errorString())),
             answer.document);
    if (roots != 1)
        fail("a reply that is not exactly one element", answer.document);

    OutgoingMessage framed = OutgoingMessage::framed(answer.document);
    QByteArray sent;
    while (!framed.atEnd())
        sent += framed.takePiece(7);
    if (sent != OutgoingMessage::declarationLine() + answer.document + "\r\n")
        fail("the framed reply is not declaration, document, CR LF", sent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::SplitInput input = fuzz::splitInput(data, size);

    qiro::wire::XmlDocumentCutter cutter(kMaxRequestBytes);
    RequestHandler handler;
    std::vector<std::string> documents;
    std::vector<qiro::wire::XmlDocumentCutter::Notice> notices;
    for (const std::string_view piece : input.pieces) {
        cutter.feed(piece, documents, notices);
        for (const auto &notice : notices) {
            if (notice.kind == qiro::wire::XmlDocumentCutter::Notice::Kind::DocumentTooLong)
                checkAnswer(handler.tooLong(notice.bytes));
        }
        notices.clear();
        for (const std::string &document : documents) {
            const Answer answer = handler.answer(document);
            checkAnswer(answer);
        }
        documents.clear();
    }
    return 0;
}
