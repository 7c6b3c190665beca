/*
 * Test client for a server on loopback TCP, where each message is one XML document followed by CR
 * LF. connectToServer opens the socket; ask writes a request and then blocks in readMessage until
 * the buffer holds a whole message. Each wait is bounded by 10 seconds.
 */
#include "ReferenceClient.h"

#include <QDeadlineTimer>
#include <QXmlStreamReader>

namespace {

constexpr int kTimeoutMs = 10000;

// Whether the buffer starts with one whole document and its closing CR LF.
bool holdsWholeMessage(const QByteArray &buffer)
{
    if (!buffer.endsWith("\r\n"))
        return false;
    QXmlStreamReader reader(buffer);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement && --depth == 0)
            return true;
    }
    return false;
}

} // namespace

bool ReferenceClient::connectToServer(quint16 port, QString &error)
{
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!m_socket.waitForConnected(kTimeoutMs)) {
        error = m_socket.errorString();
        return false;
    }
    return true;
}

QByteArray ReferenceClient::readMessage(QString &error)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!holdsWholeMessage(m_buffer)) {
        // The wait is at least 1 ms, so a remaining time that rounds to 0 still waits instead of
        // returning at once.
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            error = QStringLiteral("no whole message from the server; got '%1'").arg(QString::fromUtf8(m_buffer));
            return {};
        }
        m_buffer += m_socket.readAll();
    }
    // Empties the buffer and returns all of it, including any bytes past the first message.
    return std::exchange(m_buffer, {});
}

QByteArray ReferenceClient::ask(const QByteArray &request, QString &error)
{
    m_socket.write(request);
    if (!m_socket.waitForBytesWritten(kTimeoutMs)) {
        error = m_socket.errorString();
        return {};
    }
    return readMessage(error);
}

void ReferenceClient::close()
{
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.waitForDisconnected(kTimeoutMs);
}

QByteArray withoutFraming(const QByteArray &message)
{
    return message.trimmed();
}

QByteArray asPaneText(const QByteArray &wireText)
{
    QByteArray text = wireText;
    // CR LF becomes LF, e.g. "a\r\nb" becomes "a\nb".
    return text.replace("\r\n", "\n");
}
