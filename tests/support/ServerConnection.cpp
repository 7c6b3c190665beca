/*
 * Client side of the sample server's protocol: a QTcpSocket whose readyRead handler appends
 * everything to one buffer, and messages() that splits that buffer afresh at each declaration line
 * on every call. The wait functions poll through QTest::qWait, which runs the event loop so the
 * handler can fill the buffer. rootName, elementText and wellFormed each parse a single message
 * with QXmlStreamReader.
 */
#include "ServerConnection.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QXmlStreamReader>

const QByteArray kDeclarationLine = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");

ServerConnection::ServerConnection()
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
        m_received += m_socket.readAll();
        // Counts readyRead deliveries, not messages; one delivery may hold several messages or
        // part of one.
        ++m_readCount;
    });
}

bool ServerConnection::connectTo(quint16 port, const QHostAddress &address)
{
    m_socket.connectToHost(address, port);
    if (!m_socket.waitForConnected(10000))
        return false;
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

void ServerConnection::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

QList<QByteArray> ServerConnection::messages() const
{
    QList<QByteArray> complete;
    // Bytes before the first declaration line are ignored.
    qsizetype start = m_received.indexOf(kDeclarationLine);
    while (start >= 0) {
        const qsizetype next = m_received.indexOf(kDeclarationLine, start + kDeclarationLine.size());
        const QByteArray message = m_received.mid(start, next < 0 ? -1 : next - start);
        // Stops at the first message lacking its CR LF end or not parsing, so a partly received
        // last message, and everything after a broken one, is left out.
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
    // A negative timeout makes a deadline that never expires.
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
    while (m_socket.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString rootName(const QByteArray &message)
{
    QXmlStreamReader reader(message);
    // Skips the declaration and anything else up to the first start tag; no start tag gives an
    // empty name.
    while (reader.readNext() != QXmlStreamReader::StartElement) {
        if (reader.atEnd())
            return {};
    }
    // The name is taken from this reader, but well-formedness is checked by parsing the whole
    // message again.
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
