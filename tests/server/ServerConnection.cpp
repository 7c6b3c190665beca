/*
 * A test client for the sample server: one TCP socket whose bytes pile up in received_, framed
 * afterwards into messages that each start at the XML declaration line. Bytes arrive only while
 * the event loop runs, and the wait methods run it by polling through QTest::qWait. A caller
 * therefore sends, waits for a message count or for the close, and then reads messages() or
 * received(). Free helpers read one message with QXmlStreamReader for its root name, an element's
 * text, or whether it is well-formed.
 */
#include "ServerConnection.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QXmlStreamReader>

const QByteArray kDeclarationLine = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");

ServerConnection::ServerConnection()
{
    // Every read is appended, so received_ keeps the whole stream. The reads are counted so tests
    // can see replies arriving in pieces.
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
        received_ += socket_.readAll();
        ++readCount_;
    });
}

bool ServerConnection::connectTo(quint16 port, const QHostAddress &address)
{
    socket_.connectToHost(address, port);
    if (!socket_.waitForConnected(10000))
        return false;
    // Low delay, so small writes go out at once instead of being held back to join later ones.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

void ServerConnection::send(const QByteArray &bytes)
{
    socket_.write(bytes);
    socket_.flush();
}

QList<QByteArray> ServerConnection::messages() const
{
    QList<QByteArray> complete;
    // Bytes before the first declaration line are skipped. Each message runs to the next
    // declaration line or to the end. Framing stops at the first message that lacks its closing CR
    // LF or is not well-formed, so a reply still arriving is not counted.
    qsizetype start = received_.indexOf(kDeclarationLine);
    while (start >= 0) {
        const qsizetype next = received_.indexOf(kDeclarationLine, start + kDeclarationLine.size());
        const QByteArray message = received_.mid(start, next < 0 ? -1 : next - start);
        if (!message.endsWith("\r\n") || !wellFormed(message))
            break;
        complete.append(message);
        start = next;
    }
    return complete;
}

bool ServerConnection::waitForMessages(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polls every 10 ms. qWait runs the event loop, and that is what lets readyRead add new bytes.
    while (messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool ServerConnection::waitForClose(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (socket_.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString rootName(const QByteArray &message)
{
    QXmlStreamReader reader(message);
    while (reader.readNext() != QXmlStreamReader::StartElement) {
        if (reader.atEnd())
            return {};
    }
    // Empty when there is no start element or when the message as a whole is not well-formed.
    return wellFormed(message) ? reader.name().toString() : QString();
}

QString elementText(const QByteArray &message, const QString &name)
{
    QXmlStreamReader reader(message);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText();
    }
    return {};
}

bool wellFormed(const QByteArray &message)
{
    QXmlStreamReader reader(message);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
