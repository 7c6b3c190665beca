// Runs a benchmark as a tester's desktop runs it: on a virtual X server with a
// window manager, a session bus with the accessibility bus, and, with
// --listen, an assistive client listening for every change of text, as a
// screen reader does.
//
//   desktop-bench-run [--listen] PROGRAM [ARGUMENTS...]
//
// PROGRAM runs with Qt on X11 and its accessibility switched on; its standard
// output is passed on, followed by the listener's line.
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "Waiting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool listen = !arguments.isEmpty() && arguments.front() == QLatin1String("--listen");
    if (listen)
        arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: desktop-bench-run [--listen] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const QString program = arguments.takeFirst();

    QTemporaryDir home;
    DesktopSession desktop;
    QString error;
    if (!desktop.start(QStringLiteral(QUILLET_SOURCE_DIR "/tests/support/openbox-rc.xml"), error)) {
        std::fprintf(stderr, "desktop-bench-run: %s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment environment = desktop.environment(home.path());
    environment.insert(QStringLiteral("QUILLET_BIN_DIR"), qEnvironmentVariable("QUILLET_BIN_DIR"));

    ChildProcess listener(QStringLiteral("text-change-listener"));
    if (listen) {
        if (!listener.start(QCoreApplication::applicationDirPath() + QStringLiteral("/text-change-listener"), {},
                            environment) ||
            !waitUntil(
                QStringLiteral("the listener to listen"),
                [&] { return listener.standardOutput().contains("listening"); },
                [&] { return listener.isRunning(); })) {
            std::fprintf(stderr, "desktop-bench-run: the listener did not start: %s\n", qPrintable(listener.report()));
            return 1;
        }
    }

    QProcess benchmark;
    benchmark.setProcessEnvironment(environment);
    benchmark.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    benchmark.start(program, arguments);
    if (!benchmark.waitForFinished(-1) || benchmark.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "desktop-bench-run: %s did not finish\n", qPrintable(program));
        return 1;
    }
    QByteArray line = benchmark.readAllStandardOutput().trimmed();
    if (listen) {
        listener.stop(); // SIGTERM: it prints what it heard
        QByteArray heard = listener.standardOutput();
        heard = heard.mid(heard.indexOf("listener_events")).trimmed();
        line += ' ' + heard;
    }
    std::printf("%s\n", line.constData());
    return benchmark.exitCode();
}
