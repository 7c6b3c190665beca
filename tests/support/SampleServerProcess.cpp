/*
 * Runs the sample server binary, found in the folder named by QUILLET_BIN_DIR, as a QProcess.
 * start adds a system-chosen port and the no-window flag, then reads the first line of standard
 * output to learn the port; runToExit instead runs it to completion. The destructor and killNow
 * end the process through signal, which does nothing once the process has stopped.
 */
#include "SampleServerProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 20000;

} // namespace

SampleServerProcess::SampleServerProcess(StandardError errors)
{
    if (errors == StandardError::Discarded)
        m_process.setStandardErrorFile(QProcess::nullDevice());
    else if (errors == StandardError::Forwarded)
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SampleServerProcess::~SampleServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        signal(SIGCONT); // a stopped process would not die before it runs again
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SampleServerProcess::program()
{
    return qEnvironmentVariable("QUILLET_BIN_DIR") + QStringLiteral("/qiro-sample-server");
}

bool SampleServerProcess::start(const QStringList &arguments)
{
    QStringList all = arguments;
    // An explicit --port is kept as given; otherwise port 0 lets the system pick one, which the
    // listening line then reports.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    all << QStringLiteral("--no-window");
    m_process.start(program(), all);
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return false;

    // The whole first line must match, newline included; any other first line makes start fail.
    static const QRegularExpression listening(QStringLiteral("^qiro-sample-server listening on port (\\d+)\n$"));
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Waits in slices bounded by what is left of one deadline; a process that exits before
    // printing ends the wait at once.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        // At least 1 ms, because a negative time would make waitForReadyRead wait without end.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_process.readLine()));
    if (!match.hasMatch())
        return false;
    m_port = quint16(match.captured(1).toUInt());
    // A listening line that reports port 0 counts as failure.
    return m_port != 0;
}

int SampleServerProcess::runToExit(const QStringList &arguments)
{
    m_process.start(program(), arguments);
    if (!m_process.waitForFinished(kStartTimeoutMs))
        return -1;
    // A crash or a run longer than the timeout gives -1, which cannot be told apart from an exit
    // code of -1.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray SampleServerProcess::standardError()
{
    return m_process.readAllStandardError();
}

void SampleServerProcess::signal(int number)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), number);
}

void SampleServerProcess::killNow()
{
    signal(SIGKILL);
    m_process.waitForFinished(5000);
}
