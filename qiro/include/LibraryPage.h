#pragma once

#include "LibraryReceiver.h"
#include "ReceivedText.h"
#include "RequestDocuments.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

class PacedAction;
class RequestReader;
class ThreadWakeUp;
class QiroLibrary;

namespace history {
class ReplyHistory;
}

// The library page: everything it does with the client library, and what it
// keeps. It connects, sends the request documents, receives and counts the
// messages, recognises the server's greeting and brings the server's window to
// the front. The window wires its controls to these and shows what the signals
// say; it keeps none of the page's state.
class LibraryPage : public QObject {
    Q_OBJECT

public:
    explicit LibraryPage(const QiroLibrary &library, QObject *parent = nullptr);
    ~LibraryPage() override;

    // Messages received through the library since the window was created.
    qint32 receivedCount() const { return m_receivedCount; }
    // The server window's handle from its greeting; 0 when none is known.
    qint32 serviceWindow() const { return m_serviceWindow; }
    // The page's history of replies and of its connection.
    history::ReplyHistory &replies() const { return *m_replies; }

    // Window created: the count back to 0 and the library's debug output off.
    void startStep();
    // Window closing: the library disconnects, even when it never connected,
    // and a Connect w/AS still on its way ends at once, without connecting
    // (a question it has open is closed).
    void stopStep();

    void registerReceive();
    // Each registers the receive callback again first; true when connected.
    bool connect();
    // Connect w/AS runs on a thread of its own, as the library may ask the
    // tester first and the window must go on meanwhile: connectFinished() tells
    // the result. A second one while it runs does nothing.
    void connectWithAutoStart(qint32 mode);
    bool isConnecting() const { return m_connecting; }
    bool startServer();
    void disconnect();
    void debugChange(qint32 level);

    // One send button: nothing at all without a connection; otherwise a debug line,
    // then the document (the client-properties template filled with `ownHandle`),
    // read beside the window and sent once read, after what earlier clicks
    // asked for. sendFailed() tells why one could not be sent.
    void sendDocument(RequestDocuments::Request request, quint32 ownHandle);

    // GetMany: the filled client-properties request, then createOrder, whether or
    // not connected (the library ignores sends without a connection).
    void SendManyViaLibrary(quint32 ownHandle);
    // Whether a send asked for has not ended yet.
    bool isSending() const;

    // Set Focus: the server window from the greeting to the front, if one is known.
    void setFocus();

signals:
    // Received messages made ready for the pane beside the window, joined
    // exactly as they came; valid during the call.
    void messagesShown(const ReceivedText &text);
    void receivedCountChanged(qint32 count);
    // A greeting named a window that Set Focus can bring to the front.
    void greetingRecognised();
    void connectingChanged(bool connecting);
    void connectFinished(bool connected);
    // A send ended with this error (a QuilletError, or out of memory) and sent
    // nothing more.
    void sendFailed(std::exception_ptr error);

private:
    void LibraryReceive(const LibraryReceiver::Delivery &messages);
    void sendText(RequestDocuments::Request request, const QByteArray &SendBuffer);
    void finishConnect(bool connected);
    void endConnectWithAutoStart();
    void showCount();
    // A connection row: what a connect came to, and a close noticed by polling.
    void connectionResult(bool connected);
    void watchConnection();
    void notSent(RequestDocuments::Request request);

    const QiroLibrary &m_library;
    LibraryReceiver *m_receiver;      // child of this
    RequestReader *m_reader;          // child of this
    history::ReplyHistory *m_replies; // child of this
    // While connected, whether the connection still stands is looked at now and then.
    QTimer *m_connectionWatch; // child of this
    bool m_connected = false;
    qint32 m_receivedCount = 0;
    qint32 m_serviceWindow = 0;
    PacedAction *m_countShown; // child of this
    bool m_connecting = false;
    std::thread m_connectThread;
    // What the connect thread found, and its wake-up for the GUI thread.
    std::atomic<bool> m_connectResult{false};
    ThreadWakeUp *m_connectDone;
};
