/*
 * Writes a money amount as one element whose currency attribute and text both come from
 * ProductCatalog.
 */
#include "ReplyWriter.h"

#include "ProductCatalog.h"

void ReplyWriter::amount(const QString &name, qint64 cents)
{
    m_writer.writeStartElement(name);
    m_writer.writeAttribute(QStringLiteral("currency"), QLatin1String(ProductCatalog::kCurrency));
    m_writer.writeCharacters(ProductCatalog::formatCents(cents));
    m_writer.writeEndElement();
}
