#include "DesktopSession.h"
#include "RecordingServer.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

// Set Focus on a real desktop: a virtual X server with a window manager, the real
// window and another program's top-level window. The test brings up the desktop
// (the desktop suites' own) and runs the check in a child process on it; the
// child has a network namespace of its own, as the window always connects to the
// fixed port.
namespace {

constexpr char kCheckArgument[] = "--on-desktop";
constexpr quint16 kServerPort = 17943;
constexpr int kToolTimeoutMs = 30000;

// A process this test started, stopped by its own pid when the guard goes away,
// whether or not the checks passed.
class OwnedProcess {
public:
    OwnedProcess() = default;
    OwnedProcess(const OwnedProcess &) = delete;
    OwnedProcess &operator=(const OwnedProcess &) = delete;
    ~OwnedProcess() { stop(); }

    QProcess process;

    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForStarted(kToolTimeoutMs);
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(-1);
        }
    }
};

// Runs a short-lived tool to its end and gives back what it printed; empty when it
// could not run or did not end in time (it is then killed).
QByteArray runTool(const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    OwnedProcess tool;
    if (!tool.start(program, arguments, environment) || !tool.process.waitForFinished(kToolTimeoutMs))
        return {};
    return tool.process.readAllStandardOutput();
}

// The window id in xprop's answer for a window-valued root property, 0 when unset.
quint32 rootWindowProperty(const char *name, const QProcessEnvironment &environment)
{
    const QByteArray answer = runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)},
                                      environment);
    const qsizetype hash = answer.indexOf('#');
    if (hash < 0)
        return 0;
    bool ok = false;
    const quint32 id = answer.mid(hash + 1).trimmed().split(',').first().toUInt(&ok, 16);
    return ok ? id : 0;
}

QByteArray greeting(const QByteArray &handleText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Hello><Win32WindowHandle>" + handleText +
           "</Win32WindowHandle></Hello>\r\n";
}

} // namespace

// ---- The check, run on the virtual display ---------------------------------

class TestSetFocusOnDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickBringsTheServerWindowToTheFront();
    void unreadableHandleLeavesTheActiveWindowAlone();

private:
    quint32 activeWindow() const
    {
        return rootWindowProperty("_NET_ACTIVE_WINDOW", QProcessEnvironment::systemEnvironment());
    }
    void activate(quint32 window);
    void connectAndGreet(const QByteArray &handleText, int messagesSoFar);
    void clickSetFocus() { QTest::mouseClick(f->control<QLabel>("lblSetFocus"), Qt::LeftButton); }
    quint32 ownWindow() const { return f->window->nativeHandle(); }

    OwnedProcess m_target;
    quint32 m_targetWindow = 0;
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<RecordingServer> server;
};

void TestSetFocusOnDesktop::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), qPrintable(QGuiApplication::platformName()));

    // The real sample server owns a top-level window whenever it has a display;
    // xmessage stands in where the server has not been built.
    const QString sampleServer =
        QDir(qEnvironmentVariable("QUILLET_BIN_DIR")).filePath(QStringLiteral("qiro-sample-server"));
    QString program, title;
    QStringList arguments;
    if (QFileInfo(sampleServer).isExecutable()) {
        program = sampleServer;
        arguments = {QStringLiteral("--port"), QStringLiteral("0")};
        title = QStringLiteral("QIRO sample server");
    } else {
        program = QStringLiteral("xmessage");
        arguments = {QStringLiteral("-title"), QStringLiteral("Set Focus target"), QStringLiteral("target")};
        title = QStringLiteral("Set Focus target");
    }
    QVERIFY2(m_target.start(program, arguments, QProcessEnvironment::systemEnvironment()), qPrintable(program));

    const QStringList search = {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)};
    const QByteArray found = runTool(QStringLiteral("xdotool"), search);
    bool ok = false;
    m_targetWindow = found.trimmed().split('\n').first().toUInt(&ok);
    QVERIFY2(ok && m_targetWindow != 0, qPrintable("no window named " + title));
}

void TestSetFocusOnDesktop::init()
{
    f = std::make_unique<WindowFixture>();
    QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
    server = std::make_unique<RecordingServer>();
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
}

void TestSetFocusOnDesktop::cleanup()
{
    f.reset();
    server.reset();
}

void TestSetFocusOnDesktop::activate(quint32 window)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(window)});
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 10000);
}

void TestSetFocusOnDesktop::connectAndGreet(const QByteArray &handleText, int messagesSoFar)
{
    f->click("btnDLLConnect");
    QTRY_VERIFY(server->hasClient());
    server->send(greeting(handleText));
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), messagesSoFar + 1);
}

void TestSetFocusOnDesktop::clickBringsTheServerWindowToTheFront()
{
    connectAndGreet(QByteArray::number(m_targetWindow), 0);
    QCOMPARE(quint32(f->window->libraryPage().serviceWindow()), m_targetWindow);
    auto *label = f->control<QLabel>("lblSetFocus");
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    activate(ownWindow());
    clickSetFocus();
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), m_targetWindow, 10000);

    // Disconnect gives the label its usual colour back but keeps the window.
    f->click("btnDLLDisco");
    QCOMPARE(label->palette().color(QPalette::WindowText),
             f->control<QLabel>("lblDLLStatus")->palette().color(QPalette::WindowText));
    activate(ownWindow());
    clickSetFocus();
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), m_targetWindow, 10000);
    QVERIFY(f->boxes.empty());
}

void TestSetFocusOnDesktop::unreadableHandleLeavesTheActiveWindowAlone()
{
    connectAndGreet(QByteArray::number(m_targetWindow), 0);
    server->send(greeting(QByteArray::number(m_targetWindow) + "x"));
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 2);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 0);

    activate(ownWindow());
    clickSetFocus();
    // Nothing to wait for when nothing should happen: give the window manager the
    // time an activation takes above, then look.
    QTest::qWait(1000);
    QCOMPARE(activeWindow(), ownWindow());
    QVERIFY(f->boxes.empty());
}

// ---- The desktop around it -------------------------------------------------

class TestSetFocus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void setFocusOnARealDesktop();

private:
    QProcessEnvironment desktopEnvironment() const;

    QTemporaryDir m_home;
    DesktopSession m_desktop;
};

QProcessEnvironment TestSetFocus::desktopEnvironment() const
{
    QProcessEnvironment environment = m_desktop.environment(m_home.path());
    // The check runs in a network namespace of its own, where the desktop's
    // session bus cannot be reached; it needs none.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    return environment;
}

void TestSetFocus::initTestCase()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "openbox", "xprop", "xdotool", "unshare"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable("needs " + missing.join(QStringLiteral(", ")) +
                         " (packages xvfb, openbox, x11-utils, xdotool; see scripts/install-deps)"));
    QVERIFY(m_home.isValid());

    QString error;
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
}

void TestSetFocus::cleanupTestCase()
{
    m_desktop.stop();
}

void TestSetFocus::setFocusOnARealDesktop()
{
    const QString runInNetns = qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/tests/run-in-netns");
    OwnedProcess check;
    check.process.setProcessChannelMode(QProcess::MergedChannels);
    QVERIFY(check.start(runInNetns, {QCoreApplication::applicationFilePath(), QString::fromLatin1(kCheckArgument)},
                        desktopEnvironment()));
    const bool ended = check.process.waitForFinished(120000);
    const QByteArray output = check.process.readAll();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    QVERIFY2(ended, "the check on the desktop did not end in time");
    QCOMPARE(check.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.process.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kCheckArgument) == 0) {
        QApplication application(argc, argv);
        QStringList arguments = QCoreApplication::arguments();
        arguments.removeAt(1);
        TestSetFocusOnDesktop check;
        return QTest::qExec(&check, arguments);
    }
    QCoreApplication application(argc, argv);
    TestSetFocus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_set_focus.moc"
