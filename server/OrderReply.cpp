/*
 * Builds the OrderConfirmation reply from a request's Customer, Reference and Line children,
 * pricing each line from the catalog and summing a total in cents.
 */
#include "Replies.h"

#include "ProductCatalog.h"
#include "ReplyWriter.h"

namespace Replies {

QByteArray orderConfirmation(const RequestElement &request, const QString &orderNumber)
{
    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kOrderConfirmation));
    out.textElement(QStringLiteral("OrderNumber"), orderNumber);
    // CustomerId and Reference are written only when a Customer child exists, and an empty
    // Reference is left out.
    if (const RequestElement *customer = request.firstChild(u"Customer")) {
        out.textElement(QStringLiteral("CustomerId"), customer->attribute(u"id"));
        const QString reference = request.childText(u"Reference");
        if (!reference.isEmpty())
            out.textElement(QStringLiteral("Reference"), reference);
    }
    qint64 totalCents = 0;
    int lineNumber = 0;
    // Every Line is numbered from 1, even one with an unknown product or a bad quantity, which
    // adds nothing to the total.
    for (const RequestElement *line : request.childrenNamed(u"Line")) {
        const QString id = line->attribute(u"productId");
        const std::optional<int> quantity = line->countAttribute(u"quantity");
        out.xml().writeStartElement(QStringLiteral("Line"));
        out.xml().writeAttribute(QStringLiteral("number"), QString::number(++lineNumber));
        out.xml().writeAttribute(QStringLiteral("productId"), id);
        // The quantity is echoed as sent, even when it does not read as a count.
        out.xml().writeAttribute(QStringLiteral("quantity"), line->attribute(u"quantity"));
        const Product *product = ProductCatalog::find(id);
        if (!product) {
            out.textElement(QStringLiteral("Status"), QStringLiteral("UnknownProduct"));
        } else if (!quantity) {
            out.textElement(QStringLiteral("Status"), QStringLiteral("InvalidQuantity"));
        } else {
            // Widening before the multiply keeps the product in 64 bits; P-1001 at 1290 cents
            // times 3 gives 3870.
            const qint64 lineCents = qint64(product->priceCents) * *quantity;
            totalCents += lineCents;
            out.textElement(QStringLiteral("Name"), QString::fromUtf8(product->name));
            out.amount(QStringLiteral("UnitPrice"), product->priceCents);
            out.amount(QStringLiteral("LineTotal"), lineCents);
            // P-2002 has none in stock, so any order for it is Backordered.
            out.textElement(QStringLiteral("Status"), product->inStock >= *quantity ? QStringLiteral("Confirmed")
                                                                                    : QStringLiteral("Backordered"));
        }
        out.xml().writeEndElement();
    }
    out.amount(QStringLiteral("Total"), totalCents);
    out.xml().writeEndElement();
    return out.finish();
}

} // namespace Replies
