#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A program the suite starts and owns: it dies with the suite even when the suite
// itself is killed, it is stopped by its own pid, and what it printed is kept for
// the failure report.
class ChildProcess {
public:
    explicit ChildProcess(QString name);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    // SIGTERM first; SIGKILL when it has not ended after a grace period.
    void stop();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }

    // Everything printed since the last start (the event loop must have run for new output).
    QByteArray standardOutput() const;
    QByteArray standardError() const;

    // Name, state and the end of its output, for a test's failure message.
    QString report() const;

    // Runs a short-lived tool to its end, however long that takes on a busy
    // machine; ok when it ended normally with status 0.
    struct ToolResult {
        bool ok = false;
        QByteArray output;
    };
    static ToolResult runToEnd(const QString &program, const QStringList &arguments,
                               const QProcessEnvironment &environment);

private:
    QString m_name;
    mutable QProcess m_process;
    mutable QByteArray m_stdout;
    mutable QByteArray m_stderr;
};
