// The sample server's request path without the socket: the stream is cut into
// reads and fed to the request stream configured as a client session
// configures it, and every request it finds (or drops as too long, or finds
// not in UTF-8) is answered by the server's request handler. Each answer must
// be one well-formed XML element named as the handler says, and framed as the
// server sends it; and the stream fed in pieces must yield what it yields fed
// whole.
#include "SplitInput.h"

#include "OutgoingMessage.h"
#include "RequestHandler.h"
#include "RequestStream.h"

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

// What a run of the request stream yielded, each kind in its order (within one
// feed the cutter reports what it dropped before what it cut).
struct Outcome {
    std::vector<std::string> requests;
    std::vector<std::size_t> tooLong;
    std::vector<std::string> unreadable;
    std::size_t skippedBytes = 0;

    bool operator==(const Outcome &) const = default;
};

Outcome run(const std::vector<std::string_view> &pieces, RequestHandler *handler)
{
    RequestStream stream(kMaxRequestBytes);
    std::vector<RequestStream::Item> items;
    Outcome outcome;
    for (const std::string_view piece : pieces) {
        stream.feed(piece, items);
        for (RequestStream::Item &item : items) {
            switch (item.kind) {
            case RequestStream::Item::Kind::Request:
                if (handler)
                    checkAnswer(handler->answer(item.document));
                outcome.requests.push_back(std::move(item.document));
                break;
            case RequestStream::Item::Kind::TooLong:
                if (handler)
                    checkAnswer(handler->tooLong(item.bytes));
                outcome.tooLong.push_back(item.bytes);
                break;
            case RequestStream::Item::Kind::Unreadable:
                if (handler)
                    checkAnswer(handler->unreadable(QLatin1String(item.encoding)));
                outcome.unreadable.emplace_back(item.encoding);
                break;
            case RequestStream::Item::Kind::Skipped:
                outcome.skippedBytes += item.bytes;
                break;
            }
        }
        items.clear();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    RequestHandler handler;
    const Outcome piecewise = run(input.pieces, &handler);
    if (input.pieces.size() > 1 && run({input.stream}, nullptr) != piecewise)
        fail("the stream yields other requests fed in pieces than fed whole");
    return 0;
}
