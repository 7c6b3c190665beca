#pragma once

#include <QByteArray>
#include <QtGlobal>

class QiroLibrary;

// What the library page does with the client library: connecting, sending the
// request documents and bringing the server's window to the front. The window
// wires its controls to these and shows their results.
class LibraryPage {
public:
    explicit LibraryPage(const QiroLibrary &library) : m_library(library) {}

    static constexpr char kHost[] = "localhost";
    static constexpr qint32 kPort = 17943;

    // Window created: the library's debug output off.
    void startStep();
    // Window closing: the library disconnects, even when it never connected.
    void stopStep();

    void registerReceive();
    // Each registers the receive callback again first; true when connected.
    bool connect();
    bool connectWithAutoStart(qint32 mode);
    bool startServer();
    void disconnect();
    void debugChange(qint32 level);

    enum class Document { SetClientProps, ShowCatalog, ShowPnA, CreateOrder, GetProdQuote };

    // One send button: nothing at all without a connection; otherwise a debug line,
    // then the document (the client-properties template filled with `ownHandle`).
    void sendDocument(Document document, quint32 ownHandle);

    // GetMany: the filled client-properties request, then createOrder, whether or
    // not connected (the library ignores sends without a connection).
    void SendManyViaLibrary(quint32 ownHandle);

    // Set Focus with the server window's handle from its greeting.
    void setFocus(qint32 serviceWindow);

private:
    void sendText(const QByteArray &SendBuffer, const char *fileName);

    const QiroLibrary &m_library;
};
