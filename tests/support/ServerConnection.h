// A client connection to the sample server, collecting what it sends
// and cutting it into the server's messages (declaration line, document, CR LF).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

class ServerConnection {
public:
    ServerConnection();

    bool connectTo(quint16 port, const QHostAddress &address = QHostAddress::LocalHost);
    void send(const QByteArray &bytes);

    // Every complete message received so far, in order.
    QList<QByteArray> messages() const;
    // Waits until `count` messages are complete; a negative `timeoutMs` waits
    // however long it takes.
    bool waitForMessages(int count, int timeoutMs = 20000);
    // Waits until the server closes the connection; negative: however long.
    bool waitForClose(int timeoutMs = 20000);

    const QByteArray &received() const { return m_received; }
    int readCount() const { return m_readCount; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    int m_readCount = 0;
};

// The root element's name of a message, empty when it is not well-formed XML.
QString rootName(const QByteArray &message);
// The text of the first element so named anywhere in the message.
QString elementText(const QByteArray &message, const QString &name);
// Whether the message is one well-formed XML document.
bool wellFormed(const QByteArray &message);

extern const QByteArray kDeclarationLine;
