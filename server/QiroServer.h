// Listens on both loopback addresses, one port, and starts a session for every
// client that connects.
#pragma once

#include "ActivityLog.h"
#include "RequestHandler.h"
#include "RequestRecorder.h"
#include "ServerOptions.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

class QiroServer : public QObject {
    Q_OBJECT

public:
    QiroServer(const ServerOptions &options, ActivityLog &log, RequestRecorder &recorder, quint32 windowHandle,
               QObject *parent = nullptr);

    // Listens on 127.0.0.1 and ::1 on options.port (0: one the system chooses,
    // free on both). False, with the reason in `error`, when that fails.
    bool listen(QString &error);
    quint16 port() const { return m_ipv4.serverPort(); }

private:
    void acceptFrom(QTcpServer &listener);

    const ServerOptions &m_options;
    ActivityLog &m_log;
    RequestRecorder &m_recorder;
    const quint32 m_windowHandle;
    RequestHandler m_handler;
    QTcpServer m_ipv4;
    QTcpServer m_ipv6;
    int m_nextSessionId = 1;
};
