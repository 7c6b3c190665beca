/*
 * Turns one request's bytes into an Answer holding the reply document, the request's root name and
 * the reply's root name. Parse failures, unknown roots and invalid quantities become Error replies
 * with a code. Known roots go to their Replies builder. Order and quote numbers come from two
 * counters kept in the handler, so answers that use them move them on.
 */
#include "RequestHandler.h"

#include "Replies.h"
#include "RequestTree.h"

#include <QDate>

namespace {

// The request name stays empty for errors found before any root is known, such as parse failures,
// oversized requests and unreadable text.
Answer errorAnswer(const QString &code, const QString &message, const QString &request = {})
{
    return {Replies::error(code, message, request), request, QLatin1String(Replies::kError)};
}

// Why the first of the `lineName` children of `request` that gives a quantity
// gives no valid one, empty when none does so. Without a quantity a line asks
// for one unit.
QString invalidQuantity(const RequestElement &request, QStringView lineName, QStringView idName)
{
    // Lines are numbered from 1 in document order, so a third Item with quantity '0' is reported
    // as "Item 3".
    int number = 0;
    for (const RequestElement *line : request.childrenNamed(lineName)) {
        ++number;
        // A present but empty, non-numeric or out-of-range quantity fails; a missing one passes.
        if (line->hasAttribute(u"quantity") && !line->countAttribute(u"quantity")) {
            return QStringLiteral("%1 %2 (product '%3') has the quantity '%4'; a quantity is a whole number "
                                  "from 1 to 1000000.")
                .arg(lineName)
                .arg(number)
                .arg(line->attribute(idName), line->attribute(u"quantity"));
        }
    }
    return {};
}

} // namespace

Answer RequestHandler::answer(std::string_view request)
{
    const RequestParseResult parsed = parseRequest(request);
    // No root means no request name: RequestTooComplex when a bound was exceeded, otherwise
    // MalformedRequest with the reader's own message.
    if (!parsed.root) {
        return errorAnswer(parsed.tooComplex ? QStringLiteral("RequestTooComplex") : QStringLiteral("MalformedRequest"),
                           QStringLiteral("The request is not a readable XML document: %1").arg(parsed.error));
    }
    const RequestElement &root = *parsed.root;
    const QString &name = root.name;
    const auto reply = [&name](QByteArray document, const char *replyName) {
        return Answer{std::move(document), name, QLatin1String(replyName)};
    };

    if (name == u"ShowCatalog")
        return reply(Replies::catalog(root), Replies::kCatalog);
    const auto quantityError = [&name](const QString &why) {
        return errorAnswer(QStringLiteral("InvalidQuantity"), why, name);
    };
    if (name == u"ShowPnA") {
        if (const QString why = invalidQuantity(root, u"Item", u"productId"); !why.isEmpty())
            return quantityError(why);
        return reply(Replies::priceAndAvailability(root), Replies::kPriceAndAvailability);
    }
    if (name == u"CreateOrder") {
        // Each CreateOrder takes the next number, e.g. SO-7 then SO-8; orders are not checked for
        // quantities.
        const QString number = QStringLiteral("SO-%1").arg(m_nextOrderNumber++);
        return reply(Replies::orderConfirmation(root, number), Replies::kOrderConfirmation);
    }
    if (name == u"GetProdQuote") {
        if (const QString why = invalidQuantity(root, u"Product", u"id"); !why.isEmpty())
            return quantityError(why);
        // The quantity check comes first, so a refused quote uses up no quote number.
        const QString number = QStringLiteral("Q-%1").arg(m_nextQuoteNumber++);
        return reply(Replies::productQuote(root, number, QDate::currentDate()), Replies::kProductQuote);
    }
    if (name == u"SetClientProps")
        return reply(Replies::clientPropsAck(root), Replies::kClientPropsAck);
    // An unknown root still carries its name in the Answer, so the reply says which request it
    // could not handle.
    return errorAnswer(QStringLiteral("UnknownRequest"),
                       QStringLiteral("This server does not know the request '%1'. It knows ShowCatalog, "
                                      "ShowPnA, CreateOrder, GetProdQuote and SetClientProps.")
                           .arg(name),
                       name);
}

Answer RequestHandler::tooLong(std::size_t bytes) const
{
    // Only the byte count is known here; the dropped bytes were never parsed, so there is no
    // request name.
    return errorAnswer(QStringLiteral("RequestTooLong"),
                       QStringLiteral("A request of %1 bytes is longer than this server reads; it was dropped.")
                           .arg(qulonglong(bytes)));
}

Answer RequestHandler::unreadable(const QString &encoding) const
{
    return errorAnswer(QStringLiteral("UnreadableText"),
                       QStringLiteral("The request cannot be read as text: it is in %1, and this server reads "
                                      "requests in UTF-8 only.")
                           .arg(encoding));
}
