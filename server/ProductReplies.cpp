// Replies about products: the catalog, price and availability, quotes.
#include "Replies.h"

#include "ProductCatalog.h"
#include "ReplyWriter.h"

namespace Replies {

namespace {

// Name and Category text shared by the catalog, availability and quote replies.
void writeProductNames(ReplyWriter &out, const Product &product)
{
    out.textElement(QStringLiteral("Name"), QString::fromUtf8(product.name));
    out.textElement(QStringLiteral("Category"), QString::fromUtf8(product.category));
}

// With 7 in stock, 5 wanted is InStock and 10 is PartlyInStock; with none in stock, any positive
// quantity is OutOfStock.
QString stockStatus(const Product &product, int quantity)
{
    if (product.inStock >= quantity)
        return QStringLiteral("InStock");
    return product.inStock > 0 ? QStringLiteral("PartlyInStock") : QStringLiteral("OutOfStock");
}

} // namespace

// Lists products, optionally from one category matched without regard to case, and capped at
// MaxItems only when that text reads as a whole number.
QByteArray catalog(const RequestElement &request)
{
    const QString category = request.childText(u"Category");
    bool limited = false;
    // limited is true only when MaxItems parses; a value of 0 or less then lists nothing, since
    // the cap is checked before each product.
    const int maxItems = request.childText(u"MaxItems").toInt(&limited);

    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kCatalog));
    out.xml().writeAttribute(QStringLiteral("currency"), QLatin1String(ProductCatalog::kCurrency));
    if (!category.isEmpty())
        out.xml().writeAttribute(QStringLiteral("category"), category);
    int written = 0;
    for (const Product &product : ProductCatalog::all()) {
        if (!category.isEmpty() && category.compare(QLatin1String(product.category), Qt::CaseInsensitive) != 0)
            continue;
        // The cap counts matching products only, because products skipped by category never reach
        // this check.
        if (limited && written >= maxItems)
            break;
        out.xml().writeStartElement(QStringLiteral("Product"));
        out.xml().writeAttribute(QStringLiteral("id"), QLatin1String(product.id));
        writeProductNames(out, product);
        out.amount(QStringLiteral("Price"), product.priceCents);
        out.textElement(QStringLiteral("InStock"), QString::number(product.inStock));
        out.xml().writeEndElement();
        ++written;
    }
    out.xml().writeEndElement();
    return out.finish();
}

// Answers each Item with its catalog price and how much of the wanted quantity can be supplied; a
// missing or unreadable quantity counts as 1.
QByteArray priceAndAvailability(const RequestElement &request)
{
    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kPriceAndAvailability));
    for (const RequestElement *item : request.childrenNamed(u"Item")) {
        const QString id = item->attribute(u"productId");
        const int quantity = item->countAttribute(u"quantity").value_or(1);
        out.xml().writeStartElement(QStringLiteral("Item"));
        out.xml().writeAttribute(QStringLiteral("productId"), id);
        out.xml().writeAttribute(QStringLiteral("quantity"), QString::number(quantity));
        if (const Product *product = ProductCatalog::find(id)) {
            writeProductNames(out, *product);
            out.amount(QStringLiteral("UnitPrice"), product->priceCents);
            // Available is the smaller of stock and quantity: 25 of P-2001, with 18 in stock,
            // gives 18 and PartlyInStock.
            out.textElement(QStringLiteral("Available"), QString::number(qMin(product->inStock, quantity)));
            out.textElement(QStringLiteral("Status"), stockStatus(*product, quantity));
        } else {
            out.textElement(QStringLiteral("Status"), QStringLiteral("UnknownProduct"));
        }
        out.xml().writeEndElement();
    }
    out.xml().writeEndElement();
    return out.finish();
}

QByteArray productQuote(const RequestElement &request, const QString &quoteNumber, QDate today)
{
    bool hasValidity = false;
    // A ValidDays that is missing, unreadable or outside 1 to 365 falls back to 30.
    int validDays = request.childText(u"ValidDays").toInt(&hasValidity);
    if (!hasValidity || validDays < 1 || validDays > 365)
        validDays = 30;

    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kProductQuote));
    out.textElement(QStringLiteral("QuoteNumber"), quoteNumber);
    if (const RequestElement *customer = request.firstChild(u"Customer"))
        out.textElement(QStringLiteral("CustomerId"), customer->attribute(u"id"));
    qint64 totalCents = 0;
    for (const RequestElement *wanted : request.childrenNamed(u"Product")) {
        const QString id = wanted->attribute(u"id");
        const int quantity = wanted->countAttribute(u"quantity").value_or(1);
        out.xml().writeStartElement(QStringLiteral("Product"));
        out.xml().writeAttribute(QStringLiteral("id"), id);
        out.xml().writeAttribute(QStringLiteral("quantity"), QString::number(quantity));
        if (const Product *product = ProductCatalog::find(id)) {
            // The discount follows each line's own quantity, not the quantity of the whole order.
            const int discount = ProductCatalog::discountPercent(quantity);
            // Integer division rounds the unit price down: P-1002 at 475 cents with 5% off gives
            // 45125 / 100 = 451.
            const qint64 unitCents = product->priceCents * qint64(100 - discount) / 100;
            // P-2001 at 20 units: 14900 * 95 / 100 = 14155 per unit, 283100 for the line.
            const qint64 lineCents = unitCents * quantity;
            totalCents += lineCents;
            writeProductNames(out, *product);
            out.amount(QStringLiteral("ListPrice"), product->priceCents);
            out.textElement(QStringLiteral("DiscountPercent"), QString::number(discount));
            out.amount(QStringLiteral("UnitPrice"), unitCents);
            out.amount(QStringLiteral("LineTotal"), lineCents);
        } else {
            // An unknown product gets only a Status and adds nothing to the total.
            out.textElement(QStringLiteral("Status"), QStringLiteral("UnknownProduct"));
        }
        out.xml().writeEndElement();
    }
    out.amount(QStringLiteral("Total"), totalCents);
    // The date comes from the caller, and it is written as YYYY-MM-DD.
    out.textElement(QStringLiteral("ValidUntil"), today.addDays(validDays).toString(Qt::ISODate));
    out.xml().writeEndElement();
    return out.finish();
}

} // namespace Replies
