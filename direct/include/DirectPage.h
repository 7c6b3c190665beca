#pragma once

#include "ReceivedText.h"
#include "RequestDocuments.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>

class ClientConnection;
class ClientSocket;
class RequestReader;

namespace history {
class ReplyHistory;
}

// The direct page: its connection to the server, the documents it writes and
// what arriving bytes become in the pane. The window wires its controls and the
// socket's notifications to these, and the page's text straight to its pane;
// it keeps none of the page's state.
class DirectPage : public QObject {
    Q_OBJECT

public:
    explicit DirectPage(QObject *parent = nullptr);
    ~DirectPage() override;

    // The socket whose notifications the window handles; "sockClient".
    ClientSocket &socket() const { return *sockClient; }
    // The connection the socket announced; null when there is none.
    ClientConnection *activeConnection() const { return m_activeConnection; }
    // The page's history of replies and of its connections.
    history::ReplyHistory &replies() const { return *m_replies; }

    // Connect: looks "localhost" up and connects to the server's port.
    void connect();
    // Disconnect: closes the connection at once.
    void disconnect();

    // One send button: the request's text (the client-properties template filled
    // with `ownHandle`) goes out as a text, a document as read as a stream.
    // The document is read beside the window and sent once read, after what
    // earlier clicks asked for; when it can't be read or there is no
    // connection then, sendFailed() tells why and nothing is sent.
    void send(RequestDocuments::Request request, quint32 ownHandle);
    // GetMany: the pair, one after the other, as the two buttons would; a
    // failure of the second leaves the first sent.
    void SendManyDirect(quint32 ownHandle);
    // Whether a send asked for has not ended yet.
    bool isSending() const;

    // The socket's notifications.
    void connectionEstablished(ClientConnection *connection);
    void connectionEnded(ClientConnection *connection);
    void takeArrived(ClientConnection *connection);

signals:
    // What arrived, decoded and made ready for the pane as the connection's
    // thread read it; a character cut off by the end of the stream shows as a
    // replacement, before the end is told.
    void textArrived(const ReceivedText &text);
    // A send ended with this error (a QuilletError, or out of memory) and sent
    // nothing more.
    void sendFailed(std::exception_ptr error);

private:
    ClientConnection &requireConnection() const;
    void sendNow(RequestDocuments::Request request, QByteArray document);
    void connectionOutcome(bool wasConnected, const QString &errorMessage, bool refused);

    ClientSocket *sockClient;         // child of this
    RequestReader *m_reader;          // child of this
    history::ReplyHistory *m_replies; // child of this
    QPointer<ClientConnection> m_activeConnection;
};
