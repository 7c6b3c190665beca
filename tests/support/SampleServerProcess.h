// The real qiro-sample-server as a child process for one test or benchmark,
// killed with the object unless it was stopped before.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class SampleServerProcess {
public:
    // What becomes of the server's standard error (a line per request).
    enum class StandardError {
        Kept,      // for standardError()
        Discarded, // noise: a test that never reads it would otherwise block the server once the pipe fills
        Forwarded, // to this process's standard error
    };

    explicit SampleServerProcess(StandardError errors = StandardError::Kept);
    SampleServerProcess(const SampleServerProcess &) = delete;
    SampleServerProcess &operator=(const SampleServerProcess &) = delete;
    ~SampleServerProcess();

    static QString program();

    // Starts the server with `arguments` (a system-chosen port and no window
    // unless they say otherwise) and waits for its "listening" line.
    bool start(const QStringList &arguments = {});
    // Starts it with exactly `arguments` and waits for it to exit.
    int runToExit(const QStringList &arguments);

    quint16 port() const { return m_port; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QByteArray standardError();
    void signal(int number);
    // SIGKILL, as a crash ends a server: no chance to finish what it was writing.
    void killNow();

private:
    QProcess m_process;
    quint16 m_port = 0;
};
