#include "ChildProcess.h"

#include "Waiting.h"

#include <sys/prctl.h>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kStopGraceMs = 5000;
constexpr int kToolSliceMs = 100;
constexpr qsizetype kReportTail = 2000;

QString tail(const QByteArray &bytes)
{
    const QByteArray end = bytes.size() > kReportTail ? "..." + bytes.right(kReportTail) : bytes;
    return QString::fromUtf8(end).trimmed();
}

} // namespace

ChildProcess::ChildProcess(QString name) : m_name(std::move(name))
{
    // Should the suite die (a crash, a CTest timeout), its children go with it
    // instead of holding the display or the port.
    const pid_t suite = ::getpid();
    m_process.setChildProcessModifier([suite] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != suite)
            ::_exit(127);
    });
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_stdout.clear();
    m_stderr.clear();
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    // Until it runs or could not be run, however long a busy machine takes.
    return m_process.waitForStarted(-1);
}

void ChildProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopGraceMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopGraceMs);
    }
}

QByteArray ChildProcess::standardOutput() const
{
    m_stdout += m_process.readAllStandardOutput();
    return m_stdout;
}

QByteArray ChildProcess::standardError() const
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

QString ChildProcess::report() const
{
    QString state;
    if (isRunning())
        state = QStringLiteral("running as pid %1").arg(pid());
    else if (m_process.exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed or was killed");
    else
        state = QStringLiteral("exited with status %1").arg(m_process.exitCode());
    return QStringLiteral("%1 (%2)\n  stdout: %3\n  stderr: %4")
        .arg(m_name, state, tail(standardOutput()), tail(standardError()));
}

ChildProcess::ToolResult ChildProcess::runToEnd(const QString &program, const QStringList &arguments,
                                                const QProcessEnvironment &environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(-1))
        return {};
    QByteArray output;
    waitUntil(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" to end"), [&] {
        // Returns as soon as the tool ends; reading as it goes, so that a large
        // answer (a screenshot) never fills the pipe.
        tool.waitForFinished(kToolSliceMs);
        output += tool.readAllStandardOutput();
        return tool.state() == QProcess::NotRunning;
    });
    return {tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, output};
}
