// Starting the sample server beside the library and connecting with automatic
// start. Runs in a network namespace of its own, where port 17943 is free.
#include "MessageRecorder.h"
#include "PortListeners.h"
#include "RecordingServer.h"
#include "StandInPrompt.h"
#include "StderrCapture.h"
#include "qiro.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 kServerPort = 17943;
// Another port, for connects with automatic start elsewhere; free in the namespace.
constexpr quint16 kOtherPort = 17944;
// No X server has this display (checked in initTestCase), so the dialog fails.
const QByteArray kMissingDisplay = ":31999";

QString binFolder()
{
    return qEnvironmentVariable("QUILLET_BIN_DIR");
}

QString realServer()
{
    return binFolder() + QStringLiteral("/qiro-sample-server");
}

QList<pid_t> otherListeners(quint16 port = kServerPort)
{
    QList<pid_t> pids = pidsListeningOn(port);
    pids.removeAll(::getpid());
    return pids;
}

QByteArray readProcFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops the
// handshake of every further connect, which goes unanswered (the client tries
// again after a second) until makeRoom() takes the connection that waits.
class FullListener {
public:
    explicit FullListener(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto *any = reinterpret_cast<const sockaddr *>(&address);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        m_ready = m_listener >= 0 && m_waiting >= 0 &&
                  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ::bind(m_listener, any, sizeof address) == 0 && ::listen(m_listener, 0) == 0 &&
                  ::connect(m_waiting, any, sizeof address) == 0;
    }
    ~FullListener()
    {
        for (const int fd : {m_listener, m_waiting, m_taken})
            if (fd >= 0)
                ::close(fd);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    bool isReady() const { return m_ready; }

    bool makeRoom()
    {
        m_taken = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_taken >= 0;
    }

    // Takes the next connection and reads from it: true when its client
    // closes it, sending nothing, within `timeoutMs`.
    bool nextIsClosedByItsClient(int timeoutMs)
    {
        pollfd wait{m_listener, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
            return false;
        const int next = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (next < 0)
            return false;
        const auto closeNext = qScopeGuard([next] { ::close(next); });
        pollfd read{next, POLLIN, 0};
        char byte;
        return ::poll(&read, 1, timeoutMs) == 1 && ::recv(next, &byte, 1, 0) == 0;
    }

private:
    int m_listener = -1;
    int m_waiting = -1; // the connection that fills the queue
    int m_taken = -1;
    bool m_ready = false;
};

} // namespace

class TestLibqiroAutostart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startServerRunsTheServerBesideTheLibrary();
    void startServerStartsNothingWhenOneAccepts();
    void startServerLooksOnlyAtFixedPlaces_data();
    void startServerLooksOnlyAtFixedPlaces();
    void serverOutlivesTheProgramThatStartedIt();
    void connectAsStartsTheServerOnlyWhenTheModeSaysSo_data();
    void connectAsStartsTheServerOnlyWhenTheModeSaysSo();
    void connectAsStartsTheServerOnTheAskedPort_data();
    void connectAsStartsTheServerOnTheAskedPort();
    void disconnectClosesTheQuestionAndConnectAsGivesUp();
    void disconnectBeforeTheQuestionMakesConnectAsGiveUp_data();
    void disconnectBeforeTheQuestionMakesConnectAsGiveUp();

private:
    // Runs the helper with the library found in `libraryFolder`; its printed result.
    QByteArray callInProcess(const QString &libraryFolder, const QStringList &arguments);
};

void TestLibqiroAutostart::initTestCase()
{
    QVERIFY2(QFileInfo(realServer()).isExecutable(), qPrintable(realServer()));
    // The server must not try to open a window, and the prompt must find no display.
    ::unsetenv("DISPLAY");
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X31999")));
    QVERIFY(otherListeners().isEmpty());
    QVERIFY(otherListeners(kOtherPort).isEmpty());
}

void TestLibqiroAutostart::init()
{
    recorder().clear();
    QIRORegisterReceive(recordMessage);
}

void TestLibqiroAutostart::cleanup()
{
    QIRODisconnect();
    QIRORegisterReceive(nullptr);
    ::unsetenv("DISPLAY");
    QVERIFY(stopListenersOn(kServerPort));
    QVERIFY(stopListenersOn(kOtherPort));
}

QByteArray TestLibqiroAutostart::callInProcess(const QString &libraryFolder, const QStringList &arguments)
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(QIRO_CALL_HELPER), arguments);
    if (!helper.waitForFinished(30000))
        return "helper did not finish";
    return helper.readAllStandardOutput().trimmed();
}

void TestLibqiroAutostart::startServerRunsTheServerBesideTheLibrary()
{
    QCOMPARE(QIROStartServer(), 1);

    const QList<pid_t> servers = otherListeners();
    QCOMPARE(servers.size(), 1);
    const pid_t server = servers.first();
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(server)),
             QFileInfo(realServer()).canonicalFilePath());
    // Started by its path alone, with no shell and no arguments.
    QCOMPARE(readProcFile(server, "cmdline"), (binFolder() + "/qiro-sample-server").toLocal8Bit() + '\0');
    // In a session of its own, so closing the program (or its terminal) spares it.
    QCOMPARE(::getsid(server), server);

    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), kServerPort);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(client.peek(4096).contains("<Hello>"));
}

void TestLibqiroAutostart::startServerStartsNothingWhenOneAccepts()
{
    RecordingServer ours;
    QVERIFY(ours.listen(kServerPort));

    QCOMPARE(QIROStartServer(), 1);
    QVERIFY(otherListeners().isEmpty());
}

void TestLibqiroAutostart::startServerLooksOnlyAtFixedPlaces_data()
{
    QTest::addColumn<QString>("serverAt");  // relative to the install root; empty: none
    QTest::addColumn<QByteArray>("script"); // empty: a link to the real server
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("beside the library") << "lib/qiro-sample-server" << QByteArray() << QByteArray("1");
    QTest::newRow("in ../libexec/quillet") << "libexec/quillet/qiro-sample-server" << QByteArray() << QByteArray("1");
    QTest::newRow("nowhere") << QString() << QByteArray() << QByteArray("0");
    QTest::newRow("only in some other folder") << "bin/qiro-sample-server" << QByteArray() << QByteArray("0");
    QTest::newRow("a server that exits at once")
        << "lib/qiro-sample-server" << QByteArray("#!/bin/sh\nexit 3\n") << QByteArray("0");
}

void TestLibqiroAutostart::startServerLooksOnlyAtFixedPlaces()
{
    QFETCH(const QString, serverAt);
    QFETCH(const QByteArray, script);
    QFETCH(const QByteArray, result);

    // An install tree of its own: <root>/lib/libqiro.so.1 and maybe a server.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("lib")));
    QVERIFY(QFile::copy(binFolder() + "/libqiro.so.1", root.filePath(QStringLiteral("lib/libqiro.so.1"))));
    if (!serverAt.isEmpty()) {
        const QString path = root.filePath(serverAt);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (script.isEmpty()) {
            QVERIFY(QFile::link(realServer(), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    QCOMPARE(callInProcess(root.filePath(QStringLiteral("lib")), {QStringLiteral("start-server")}), result);
    QCOMPARE(otherListeners().isEmpty(), result == "0");
}

void TestLibqiroAutostart::serverOutlivesTheProgramThatStartedIt()
{
    QCOMPARE(callInProcess(binFolder(), {QStringLiteral("start-server")}), QByteArray("1"));

    // The helper has ended; the server it started still answers.
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), kServerPort);
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(otherListeners().size(), 1);
}

void TestLibqiroAutostart::connectAsStartsTheServerOnlyWhenTheModeSaysSo_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("display"); // null: DISPLAY unset
    QTest::addColumn<bool>("oursListening");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("serverStarted");

    QTest::newRow("0: no auto start") << 0 << QByteArray() << false << false << false;
    QTest::newRow("-1 (no item selected) acts as 0") << -1 << QByteArray() << false << false << false;
    QTest::newRow("an unknown mode acts as 0") << 7 << QByteArray() << false << false << false;
    QTest::newRow("1: starts the server and connects") << 1 << QByteArray() << false << true << true;
    QTest::newRow("1: a running server is used, none started") << 1 << QByteArray() << true << true << false;
    QTest::newRow("2: nobody to ask without a display") << 2 << QByteArray() << false << false << false;
    QTest::newRow("2: a dialog that cannot open is no") << 2 << kMissingDisplay << false << false << false;
    QTest::newRow("2: a running server is used without asking") << 2 << QByteArray() << true << true << false;
}

void TestLibqiroAutostart::connectAsStartsTheServerOnlyWhenTheModeSaysSo()
{
    QFETCH(const int, mode);
    QFETCH(const QByteArray, display);
    QFETCH(const bool, oursListening);
    QFETCH(const bool, connected);
    QFETCH(const bool, serverStarted);

    RecordingServer ours;
    if (oursListening)
        QVERIFY(ours.listen(kServerPort));
    if (!display.isNull())
        ::setenv("DISPLAY", display.constData(), 1);

    QCOMPARE(QIROConnectAS("localhost", kServerPort, mode), connected ? 1 : 0);
    QCOMPARE(QIROConnected(), connected ? 1 : 0);
    QCOMPARE(otherListeners().size(), serverStarted ? 1 : 0);
    if (oursListening)
        QTRY_COMPARE(ours.connectionCount(), 1);
    if (serverStarted) // the started server greets the connection it was started for
        QTRY_VERIFY(!recorder().messages().isEmpty() && recorder().messages().first().contains("<Hello>"));
}

void TestLibqiroAutostart::connectAsStartsTheServerOnTheAskedPort_data()
{
    QTest::addColumn<bool>("otherServerOn17943");

    QTest::newRow("nothing listens anywhere") << false;
    QTest::newRow("another server holds 17943") << true;
}

void TestLibqiroAutostart::connectAsStartsTheServerOnTheAskedPort()
{
    QFETCH(const bool, otherServerOn17943);

    RecordingServer other;
    if (otherServerOn17943)
        QVERIFY(other.listen(kServerPort));

    QCOMPARE(QIROConnectAS("localhost", kOtherPort, 1), 1);
    QCOMPARE(QIROConnected(), 1);
    QTRY_VERIFY(!recorder().messages().isEmpty() && recorder().messages().first().contains("<Hello>"));

    // One server, the one beside the library, told the port; none on 17943.
    const QList<pid_t> servers = otherListeners(kOtherPort);
    QCOMPARE(servers.size(), 1);
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(servers.first())),
             QFileInfo(realServer()).canonicalFilePath());
    QCOMPARE(readProcFile(servers.first(), "cmdline"),
             realServer().toLocal8Bit() + '\0' + "--port" + '\0' + QByteArray::number(kOtherPort) + '\0');
    QVERIFY(otherListeners(kServerPort).isEmpty());
    QCOMPARE(other.connectionCount(), 0);
    // cleanup() stops the server, on either port, and fails if one stays.
}

void TestLibqiroAutostart::disconnectClosesTheQuestionAndConnectAsGivesUp()
{
    using namespace std::chrono_literals;
    StandInPrompt prompt("exec sleep 600");
    QVERIFY(prompt.isValid());
    prompt.closeUnansweredAfter(10s); // a library that waits for the answer would hang the test
    std::atomic<int> result{-1};
    std::thread connecting([&] { result = QIROConnectAS("localhost", kServerPort, 2); });
    const auto join = qScopeGuard([&] { connecting.join(); });
    QTRY_COMPARE(prompt.started().size(), qsizetype(1));
    const pid_t asked = prompt.started().first();
    QVERIFY(!StandInPrompt::isGone(asked));
    QCOMPARE(result.load(), -1);

    QIRODisconnect();
    QVERIFY2(StandInPrompt::isGone(asked), "the question should be closed and reaped when QIRODisconnect returns");
    QTRY_VERIFY_WITH_TIMEOUT(result != -1, 2000);
    QCOMPARE(result.load(), 0);
    QCOMPARE(QIROConnected(), 0);
    QVERIFY(otherListeners().isEmpty());

    // The disconnect ended only the connect it overtook: the next one asks
    // again, and its yes starts the server.
    QVERIFY(prompt.setAnswer("exit 0"));
    QCOMPARE(QIROConnectAS("localhost", kServerPort, 2), 1);
    QCOMPARE(prompt.started().size(), qsizetype(2));
    QCOMPARE(otherListeners().size(), 1);
    QCOMPARE(QIROConnected(), 1);
}

void TestLibqiroAutostart::disconnectBeforeTheQuestionMakesConnectAsGiveUp_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("acceptedAfterTheDisconnect");

    QTest::newRow("2: nothing accepts; nobody asked") << 2 << false;
    QTest::newRow("1: nothing accepts; no server started") << 1 << false;
    QTest::newRow("0: accepted after; closed again") << 0 << true;
    QTest::newRow("2: accepted after; closed again") << 2 << true;
}

void TestLibqiroAutostart::disconnectBeforeTheQuestionMakesConnectAsGiveUp()
{
    // The connect's handshake goes unanswered, so the disconnect comes while it
    // is on its way to the question; the listener then either goes on dropping
    // the handshake (nothing accepts) or takes it, after the disconnect.
    using namespace std::chrono_literals;
    QFETCH(const int, mode);
    QFETCH(const bool, acceptedAfterTheDisconnect);
    StandInPrompt prompt("exec sleep 600");
    QVERIFY(prompt.isValid());
    prompt.closeUnansweredAfter(10s);
    FullListener server(kServerPort);
    QVERIFY(server.isReady());
    QIRODebugEnable(1);
    const auto quiet = qScopeGuard([] { QIRODebugEnable(0); });
    StderrCapture log;

    std::atomic<int> result{-1};
    std::thread connecting([&] { result = QIROConnectAS("127.0.0.1", kServerPort, mode); });
    const auto join = qScopeGuard([&] { connecting.join(); });
    QTRY_VERIFY(log.current().contains("connecting to 127.0.0.1:17943"));
    QIRODisconnect();
    if (acceptedAfterTheDisconnect) {
        QVERIFY(server.makeRoom());
        QVERIFY2(server.nextIsClosedByItsClient(5000), "the connection made after the disconnect should be closed");
    }

    QTRY_VERIFY_WITH_TIMEOUT(result != -1, 15000);
    QCOMPARE(result.load(), 0);
    QCOMPARE(QIROConnected(), 0);
    QVERIFY2(prompt.started().isEmpty(), "nobody should have been asked");
    QVERIFY(otherListeners().isEmpty());
    const QByteArray written = log.finish();
    const char *firstConnect =
        acceptedAfterTheDisconnect ? "connected to 127.0.0.1:17943" : "connect to 127.0.0.1:17943 failed";
    QVERIFY2(written.contains(firstConnect), written.constData());
    // A server started here could not listen beside ours, so only its start says so.
    QVERIFY2(!written.contains(" starting /"), written.constData());
}

QTEST_GUILESS_MAIN(TestLibqiroAutostart)
#include "tst_libqiro_autostart.moc"
