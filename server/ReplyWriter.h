// QXmlStreamWriter into a byte array, with the few shapes the replies use.
#pragma once

#include <QByteArray>
#include <QXmlStreamWriter>

class ReplyWriter {
public:
    ReplyWriter() : m_writer(&m_bytes) {}

    QXmlStreamWriter &xml() { return m_writer; }

    void textElement(const QString &name, const QString &text) { m_writer.writeTextElement(name, text); }
    // <name currency="EUR">12.90</name>
    void amount(const QString &name, qint64 cents);

    // The document as written; every element must have been closed (the
    // writer's own end of document would add a line break).
    QByteArray finish() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QXmlStreamWriter m_writer;
};
