// Starting the sample server beside the library and connecting with automatic
// start. Runs in a network namespace of its own, where port 17943 is free.
#include "RecordingServer.h"
#include "MessageRecorder.h"
#include "PortListeners.h"
#include "qiro.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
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
    QTest::addColumn<QString>("serverAt"); // relative to the install root; empty: none
    QTest::addColumn<QByteArray>("script"); // empty: a link to the real server
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("beside the library") << "lib/qiro-sample-server" << QByteArray() << QByteArray("1");
    QTest::newRow("in ../libexec/quillet") << "libexec/quillet/qiro-sample-server" << QByteArray() << QByteArray("1");
    QTest::newRow("nowhere") << QString() << QByteArray() << QByteArray("0");
    QTest::newRow("only in some other folder") << "bin/qiro-sample-server" << QByteArray() << QByteArray("0");
    QTest::newRow("a server that exits at once") << "lib/qiro-sample-server" << QByteArray("#!/bin/sh\nexit 3\n")
                                                 << QByteArray("0");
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

QTEST_GUILESS_MAIN(TestLibqiroAutostart)
#include "tst_libqiro_autostart.moc"
