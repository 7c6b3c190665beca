// One client connection: cuts what arrives into requests, answers each in
// order, and writes the replies as fast as the client takes them.
#pragma once

#include "OutgoingMessage.h"
#include "RequestStream.h"
#include "ServerOptions.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

class ActivityLog;
struct Answer;
class QTcpSocket;
class RequestHandler;
class RequestRecorder;

struct SessionContext {
    const ServerOptions &options;
    RequestHandler &handler;
    ActivityLog &log;
    RequestRecorder &recorder;
    quint32 windowHandle;
};

class ClientSession : public QObject {
    Q_OBJECT

public:
    // Takes `socket` as its child; the session deletes itself when it closes.
    ClientSession(QTcpSocket *socket, int id, const SessionContext &context, QObject *parent);

private:
    struct Pending {
        OutgoingMessage message;
        QString name;       // the reply's root name, for the log
        QDeadlineTimer due; // not before this (--delay)
        bool started = false;
    };

    void readIncoming();
    void takeDocument(std::string_view document);
    // A request answered without being read: too long, or not UTF-8.
    void takeUnread(const Answer &answer, const QString &what);
    void enqueue(OutgoingMessage message, const QString &name, int delayMs);
    void writeOutgoing();
    void scheduleRead();
    bool tooMuchQueued() const;
    void closed();
    void log(const QString &text) const;

    QTcpSocket *m_socket;
    const int m_id;
    SessionContext m_context;
    RequestStream m_requests;
    std::deque<Pending> m_outgoing;
    QTimer m_pause; // the gap between chunks, or the wait for a delayed reply
    int m_requestsTaken = 0;
    bool m_readPaused = false;
    bool m_readScheduled = false;
    bool m_closeWhenWritten = false;
};
