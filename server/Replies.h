// The reply documents (root element only; framing is OutgoingMessage's job).
// Every value taken from a request is written through QXmlStreamWriter, which
// escapes it.
#pragma once

#include "RequestTree.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace Replies {

// Root names, one per kind of message.
inline constexpr const char *kGreeting = "Hello";
inline constexpr const char *kCatalog = "Catalog";
inline constexpr const char *kPriceAndAvailability = "PriceAndAvailability";
inline constexpr const char *kOrderConfirmation = "OrderConfirmation";
inline constexpr const char *kProductQuote = "ProductQuote";
inline constexpr const char *kClientPropsAck = "ClientPropsAck";
inline constexpr const char *kError = "Error";

QByteArray greeting(quint32 windowHandle);
QByteArray catalog(const RequestElement &request);
QByteArray priceAndAvailability(const RequestElement &request);
QByteArray orderConfirmation(const RequestElement &request, const QString &orderNumber);
QByteArray productQuote(const RequestElement &request, const QString &quoteNumber, QDate today);
QByteArray clientPropsAck(const RequestElement &request);
// `request` names the request's root when it has one.
QByteArray error(const QString &code, const QString &message, const QString &request = {});

} // namespace Replies
