#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// A second client of the sample server, to learn what the server sends for a
// request independently of Quillet: one request at a time, each answered by one
// message ("<?xml ...?>" CR LF, one document, CR LF).
class ReferenceClient {
public:
    bool connectToServer(quint16 port, QString &error);
    // The next whole message as it came on the wire, framing included.
    QByteArray readMessage(QString &error);
    QByteArray ask(const QByteArray &request, QString &error);
    void close();

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The message as the client library delivers it: without the white space the
// server puts after each document.
QByteArray withoutFraming(const QByteArray &message);
// Text as a pane shows it and the clipboard gives it back: line breaks are LF.
QByteArray asPaneText(const QByteArray &wireText);
