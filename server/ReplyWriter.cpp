#include "ReplyWriter.h"

#include "ProductCatalog.h"

void ReplyWriter::amount(const QString &name, qint64 cents)
{
    writer_.writeStartElement(name);
    writer_.writeAttribute(QStringLiteral("currency"), QLatin1String(ProductCatalog::kCurrency));
    writer_.writeCharacters(ProductCatalog::formatCents(cents));
    writer_.writeEndElement();
}
