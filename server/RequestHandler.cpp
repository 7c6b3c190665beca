#include "RequestHandler.h"

#include "Replies.h"
#include "RequestTree.h"

#include <QDate>

namespace {

Answer errorAnswer(const QString &code, const QString &message, const QString &request = {})
{
    return {Replies::error(code, message, request), request, QLatin1String(Replies::kError)};
}

} // namespace

Answer RequestHandler::answer(std::string_view request)
{
    const RequestParseResult parsed = parseRequest(request);
    if (!parsed.root) {
        return errorAnswer(parsed.tooComplex ? QStringLiteral("RequestTooComplex")
                                             : QStringLiteral("MalformedRequest"),
                           QStringLiteral("The request is not a readable XML document: %1").arg(parsed.error));
    }
    const RequestElement &root = *parsed.root;
    const QString &name = root.name;
    const auto reply = [&name](QByteArray document, const char *replyName) {
        return Answer{std::move(document), name, QLatin1String(replyName)};
    };

    if (name == u"ShowCatalog")
        return reply(Replies::catalog(root), Replies::kCatalog);
    if (name == u"ShowPnA")
        return reply(Replies::priceAndAvailability(root), Replies::kPriceAndAvailability);
    if (name == u"CreateOrder") {
        const QString number = QStringLiteral("SO-%1").arg(nextOrderNumber_++);
        return reply(Replies::orderConfirmation(root, number), Replies::kOrderConfirmation);
    }
    if (name == u"GetProdQuote") {
        const QString number = QStringLiteral("Q-%1").arg(nextQuoteNumber_++);
        return reply(Replies::productQuote(root, number, QDate::currentDate()), Replies::kProductQuote);
    }
    if (name == u"SetClientProps")
        return reply(Replies::clientPropsAck(root), Replies::kClientPropsAck);
    return errorAnswer(QStringLiteral("UnknownRequest"),
                       QStringLiteral("This server does not know the request '%1'. It knows ShowCatalog, "
                                      "ShowPnA, CreateOrder, GetProdQuote and SetClientProps.")
                           .arg(name),
                       name);
}

Answer RequestHandler::tooLong(std::size_t bytes) const
{
    return errorAnswer(QStringLiteral("RequestTooLong"),
                       QStringLiteral("A request of %1 bytes is longer than this server reads; it was dropped.")
                           .arg(qulonglong(bytes)));
}
