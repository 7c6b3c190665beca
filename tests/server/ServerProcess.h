// The real qiro-sample-server, started for one test and killed with it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess();

    static QString program();

    // Starts the server with `arguments` (a system-chosen port and no window
    // unless they say otherwise) and waits for its "listening" line.
    bool start(const QStringList &arguments = {});
    // Starts it with exactly `arguments` and waits for it to exit.
    int runToExit(const QStringList &arguments);

    quint16 port() const { return port_; }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    QByteArray standardError();

private:
    QProcess process_;
    quint16 port_ = 0;
};
