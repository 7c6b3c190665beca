// QXmlStreamWriter into a byte array, with the few shapes the replies use.
#pragma once

#include <QByteArray>
#include <QXmlStreamWriter>

class ReplyWriter {
public:
    ReplyWriter() : writer_(&bytes_) {}

    QXmlStreamWriter &xml() { return writer_; }

    void textElement(const QString &name, const QString &text) { writer_.writeTextElement(name, text); }
    // <name currency="EUR">12.90</name>
    void amount(const QString &name, qint64 cents);

    // The document as written; every element must have been closed (the
    // writer's own end of document would add a line break).
    QByteArray finish() const { return bytes_; }

private:
    QByteArray bytes_;
    QXmlStreamWriter writer_;
};
