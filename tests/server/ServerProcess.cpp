/*
 * Runs the sample server binary found in QUILLET_BIN_DIR as a child process. start() launches it
 * and reads its port from the first line it prints. runToExit() runs it to the end for its exit
 * code. The destructor kills whatever is still running.
 */
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace {

constexpr int kStartTimeoutMs = 20000;

} // namespace

ServerProcess::~ServerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString ServerProcess::program()
{
    return qEnvironmentVariable("QUILLET_BIN_DIR") + QStringLiteral("/qiro-sample-server");
}

bool ServerProcess::start(const QStringList &arguments)
{
    QStringList all = arguments;
    // Port 0 lets the system choose, which is why the port is read back from the listening line.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    all << QStringLiteral("--no-window");
    process_.start(program(), all);
    if (!process_.waitForStarted(kStartTimeoutMs))
        return false;

    static const QRegularExpression listening(QStringLiteral("^qiro-sample-server listening on port (\\d+)\n$"));
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Waits for a whole first line and gives up when the deadline passes or the process stops.
    // That line must match exactly, or start fails.
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            return false;
        process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(process_.readLine()));
    if (!match.hasMatch())
        return false;
    port_ = quint16(match.captured(1).toUInt());
    return port_ != 0;
}

int ServerProcess::runToExit(const QStringList &arguments)
{
    process_.start(program(), arguments);
    if (!process_.waitForFinished(kStartTimeoutMs))
        return -1;
    // -1 stands for both a timeout and a crash.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray ServerProcess::standardError()
{
    return process_.readAllStandardError();
}
