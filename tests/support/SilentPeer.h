// A TCP listener on 127.0.0.1 that accepts one connection and reads nothing from
// it until told to, so whatever a client sends piles up on the client's side.
// Plain sockets, no event loop: nothing reads behind the test's back.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class SilentPeer {
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;

    bool isListening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }

    // Waits up to `timeoutMs` for the client's connection.
    bool accept(int timeoutMs);
    // Reads until the client closes the connection; false if it stays open
    // longer than `timeoutMs` (what arrived is in `received` either way).
    bool readUntilClosed(int timeoutMs, QByteArray &received);

private:
    int m_listener = -1;
    int m_connection = -1;
    quint16 m_port = 0;
};
