#include "ChildProcess.h"
#include "DesktopSession.h"
#include "DisplayConnection.h"
#include "RecordingServer.h"
#include "Waiting.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <cstdio>
#include <cstring>

// Set Focus on a real desktop: a virtual X server with a window manager, the real
// window and another program's top-level window. The test brings up the desktop
// (the desktop suites' own) and runs the check in a child process on it. Both run
// in the test's network namespace, which gives the window the fixed port to
// itself and in which alone the desktop's X server can be reached.
namespace {

constexpr char kCheckArgument[] = "--on-desktop";
constexpr quint16 kServerPort = 17943;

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
    quint32 activeWindow() const { return m_display->activeWindow(); }
    void activate(quint32 window);
    void connectAndGreet(const QByteArray &handleText, int messagesSoFar);
    void clickSetFocus() { QTest::mouseClick(f->control<QLabel>("lblSetFocus"), Qt::LeftButton); }
    quint32 ownWindow() const { return f->window->nativeHandle(); }
    bool targetShown() const { return m_target.isRunning() && m_display->isViewable(m_targetWindow); }
    // The click's request has reached the X server once the click has returned
    // (the window's connection is flushed): whatever it asked of the window
    // manager has come about once the window manager has dealt with it.
    bool setFocusActivatesTheTarget()
    {
        return m_display->windowManagerBrings(
            QStringLiteral("Set Focus to make the server's window the active one"),
            [this] { return activeWindow() == m_targetWindow; }, [this] { return targetShown(); });
    }

    ChildProcess m_target{QStringLiteral("the Set Focus target")};
    quint32 m_targetWindow = 0;
    // Over the connection the window itself is on: what it sees is what the
    // window manager shows it.
    std::unique_ptr<DisplayConnection> m_display;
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
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11 && x11->connection());
    m_display = DisplayConnection::borrow(x11->connection());
    QVERIFY2(m_target.start(program, arguments, QProcessEnvironment::systemEnvironment()), qPrintable(program));

    const QRegularExpression named(QStringLiteral("^%1$").arg(QRegularExpression::escape(title)));
    QList<quint32> found;
    QVERIFY2(waitUntil(
                 QStringLiteral("a window named ") + title,
                 [&] { return !(found = m_display->viewableWindows(named)).isEmpty(); },
                 [&] { return m_target.isRunning(); }),
             qPrintable(QStringLiteral("no window named ") + title + QStringLiteral(": ") + m_target.report()));
    m_targetWindow = found.first();
}

void TestSetFocusOnDesktop::init()
{
    f = std::make_unique<WindowFixture>();
    QVERIFY(waitUntil(QStringLiteral("the window to be shown"), [this] {
        const QWindow *shown = f->window->windowHandle();
        return shown && shown->isExposed();
    }));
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
    QVERIFY2(m_display->activate(window), "the window to activate is no longer shown");
}

void TestSetFocusOnDesktop::connectAndGreet(const QByteArray &handleText, int messagesSoFar)
{
    f->click("btnDLLConnect");
    QVERIFY(waitUntil(QStringLiteral("the library's connection"), [this] { return server->hasClient(); }));
    server->send(greeting(handleText));
    const auto counted = [this] { return f->window->libraryPage().receivedCount(); };
    QVERIFY2(waitUntil(
                 QStringLiteral("the greeting to be counted"), [&] { return counted() == messagesSoFar + 1; },
                 [&] { return counted() <= messagesSoFar + 1; }),
             qPrintable(QStringLiteral("%1 messages counted").arg(counted())));
}

void TestSetFocusOnDesktop::clickBringsTheServerWindowToTheFront()
{
    connectAndGreet(QByteArray::number(m_targetWindow), 0);
    QCOMPARE(quint32(f->window->libraryPage().serviceWindow()), m_targetWindow);
    auto *label = f->control<QLabel>("lblSetFocus");
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    activate(ownWindow());
    clickSetFocus();
    QVERIFY2(setFocusActivatesTheTarget(), "Set Focus did not make the server's window the active one");

    // Disconnect gives the label its usual colour back but keeps the window.
    f->click("btnDLLDisco");
    QCOMPARE(label->palette().color(QPalette::WindowText),
             f->control<QLabel>("lblDLLStatus")->palette().color(QPalette::WindowText));
    activate(ownWindow());
    clickSetFocus();
    QVERIFY2(setFocusActivatesTheTarget(),
             "after Disconnect, Set Focus did not make the server's window the active one");
    QVERIFY(f->boxes.empty());
}

void TestSetFocusOnDesktop::unreadableHandleLeavesTheActiveWindowAlone()
{
    connectAndGreet(QByteArray::number(m_targetWindow), 0);
    server->send(greeting(QByteArray::number(m_targetWindow) + "x"));
    const auto counted = [this] { return f->window->libraryPage().receivedCount(); };
    QVERIFY2(waitUntil(
                 QStringLiteral("the second greeting to be counted"), [&] { return counted() == 2; },
                 [&] { return counted() <= 2; }),
             qPrintable(QStringLiteral("%1 messages counted").arg(counted())));
    QCOMPARE(f->window->libraryPage().serviceWindow(), 0);

    activate(ownWindow());
    clickSetFocus();
    // Whatever the click asked of the window manager, it has done once it has
    // answered a request made after it.
    QVERIFY(m_display->waitForWindowManager());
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
    // The check needs no session bus, and no accessibility tree on one.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    return environment;
}

void TestSetFocus::initTestCase()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "openbox"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable("needs " + missing.join(QStringLiteral(", ")) +
                         " (packages xvfb, openbox; see scripts/install-deps)"));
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
    ChildProcess check(QStringLiteral("the check on the desktop"));
    QVERIFY(check.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kCheckArgument)},
                        desktopEnvironment()));
    // Its output as it comes, so that a check that hangs shows how far it got.
    qsizetype printedOut = 0, printedErr = 0;
    const auto passOn = [&] {
        const QByteArray out = check.standardOutput(), err = check.standardError();
        std::fwrite(out.constData() + printedOut, 1, size_t(out.size() - printedOut), stdout);
        std::fwrite(err.constData() + printedErr, 1, size_t(err.size() - printedErr), stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        printedOut = out.size();
        printedErr = err.size();
    };
    waitUntil(QStringLiteral("the check on the desktop to end"), [&] {
        passOn();
        return !check.isRunning();
    });
    passOn();
    QVERIFY2(check.exitedNormally(), qPrintable(check.report()));
    QCOMPARE(check.exitCode(), 0);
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
