#pragma once

#include <QByteArrayList>
#include <QObject>

// Carries the client library's messages from its I/O thread to the GUI thread.
//
// The library calls LibraryReceive on its own thread, and QIRODisconnect waits for
// that thread; so the hand-over must never wait for the GUI thread. A message is
// copied into a queue under a short lock, and the GUI thread is woken once, through
// an eventfd its event loop watches, for however many messages pile up meanwhile:
// a flood of small messages costs one bounded update of the window per turn.
class LibraryReceiver : public QObject {
    Q_OBJECT

public:
    // Messages go to this receiver from now on, until it is destroyed.
    explicit LibraryReceiver(QObject *parent = nullptr);
    ~LibraryReceiver() override;

    // The receive callback for QIRORegisterReceive.
    static void LibraryReceive(const char *message);

signals:
    // The next messages in arrival order: all that arrived, or as many as one turn takes.
    void messagesArrived(const QByteArrayList &messages);

private:
    void deliver();

    int m_wakeFd;
};
