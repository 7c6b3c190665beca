// qiro-sample-server: a small QIRO server for trying out and testing clients.
#include "ActivityLog.h"
#include "QiroServer.h"
#include "RequestRecorder.h"
#include "ServerOptions.h"
#include "ServerWindow.h"

#include "X11Display.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // This decides between QApplication and QCoreApplication, so it must run before either exists.
    const bool withWindow = windowWanted(argc, argv);
    // Qt aborts on a display it cannot open; the tester who named one hears why
    // and how to do without.
    if (withWindow) {
        // The display is probed before QApplication is constructed, which turns Qt's abort into a
        // readable message and exit status 1.
        if (const QString problem = x11DisplayProblem(qgetenv("DISPLAY")); !problem.isEmpty()) {
            std::fprintf(stderr,
                         "qiro-sample-server: cannot open a graphical display for its window (%s); "
                         "run it with --no-window to serve without one\n",
                         qPrintable(problem));
            return 1;
        }
    }
    std::unique_ptr<QCoreApplication> app;
    if (withWindow)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qiro-sample-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    // This call can print help, the version or an error and exit the process without returning.
    const ServerOptions options = parseServerOptions(*app);

    // The recorder always exists but is opened only when a path was given. A failure to open it
    // stops the server before it listens.
    RequestRecorder recorder;
    if (!options.recordPath.isEmpty()) {
        QString error;
        if (!recorder.open(options.recordPath, error)) {
            std::fprintf(stderr, "qiro-sample-server: cannot record to %s: %s\n", qPrintable(options.recordPath),
                         qPrintable(error));
            return 1;
        }
    }

    ActivityLog log;
    std::unique_ptr<ServerWindow> window;
    quint32 windowHandle = 0;
    if (withWindow) {
        window = std::make_unique<ServerWindow>();
        QObject::connect(&log, &ActivityLog::lineWritten, window.get(), &ServerWindow::addLine);
        window->show();
        // winId is read after show, once the window has been shown.
        windowHandle = quint32(window->winId());
    }

    QiroServer server(options, log, recorder, windowHandle);
    QString error;
    if (!server.listen(error)) {
        std::fprintf(stderr, "qiro-sample-server: %s\n", qPrintable(error));
        return 1;
    }
    // With --port 0 this prints the port the system actually chose. The explicit flush matters
    // because stdout read through a pipe is fully buffered, and whoever waits for this line would
    // otherwise not see it.
    std::printf("qiro-sample-server listening on port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app->exec();
}
