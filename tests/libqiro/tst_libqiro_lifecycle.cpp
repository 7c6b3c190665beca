// Connecting, disconnecting and the I/O thread's end, from any thread and in any
// state, including from inside the receive callback.
#include "MessageRecorder.h"
#include "ProcessFigures.h"
#include "RecordingServer.h"
#include "qiro.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Set by a test right after QIRODisconnect returns; a callback that still runs
// afterwards counts a violation.
std::atomic<bool> disconnectReturned{false};
// Never reset, so it sums violations over every round of the flood test and over every test that
// runs in this process; the flood test requires it to stay at zero.
std::atomic<int> callsAfterDisconnect{0};
// Reset at the start of each round; the flood test waits for it to pass 1000 so that the
// disconnect lands while messages are still arriving.
std::atomic<qint64> floodMessages{0};

// The message text is ignored here: what matters is how many calls there are and whether any of
// them comes after disconnectReturned was set.
void countFloodMessage(const char *)
{
    if (disconnectReturned)
        ++callsAfterDisconnect;
    ++floodMessages;
}

// Disconnects from inside the callback, on the I/O thread itself; the tests check that the rest of
// the same write is then never delivered, and that the thread ends once the callback has returned.
void disconnectOnFirstMessage(const char *message)
{
    recordMessage(message);
    QIRODisconnect();
}

std::atomic<quint16> reconnectPort{0};

// Only the first message reconnects, because exchange(0) takes the port and leaves zero for every
// later call; the test sets reconnectPort before it connects.
void reconnectOnFirstMessage(const char *message)
{
    recordMessage(message);
    if (const quint16 port = reconnectPort.exchange(0))
        QIROConnect("127.0.0.1", port);
}

// The greeting of the Nth connection, on the wire as the QIRO server sends it.
QByteArray greetingOf(qsizetype connection)
{
    // For connection 3 this gives the declaration line, then
    // <Hello><Connection>3</Connection></Hello>, then a CRLF; the chain test strips that last CRLF
    // with chopped(2), since delivered messages do not carry it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Hello><Connection>" + QByteArray::number(connection) +
           "</Connection></Hello>\r\n";
}

// Each greeting delivered starts the next link of a chain of reconnects, made
// from inside the callback with QIROConnect or QIROConnectAS.
std::atomic<int> reconnectsLeft{0};
std::atomic<quint16> chainPort{0};
std::atomic<bool> chainUsesConnectAs{false};
std::atomic<int> failedReconnects{0};

void reconnectOnEveryGreeting(const char *message)
{
    recordMessage(message);
    // fetch_sub returns the value before the decrement. Starting from 200, greetings 1 to 200 see
    // 200 down to 1 and each reconnects, while greeting 201 sees 0 and ends the chain, so 201
    // greetings arrive. A message without <Hello> never touches the count.
    if (!QByteArray(message).contains("<Hello>") || reconnectsLeft.fetch_sub(1) <= 0)
        return;
    // The data row chooses which call is used; a zero result from either one counts as a failed
    // link, and the test requires that there be none.
    const int32_t connected =
        chainUsesConnectAs ? QIROConnectAS("127.0.0.1", chainPort, 1) : QIROConnect("127.0.0.1", chainPort);
    if (!connected)
        ++failedReconnects;
}

// Threads of this process named as the library names its I/O thread.
int ioThreadCount()
{
    int count = 0;
    // On Linux each thread of the process has a directory under /proc/self/task, with its name in
    // the comm file; trimmed() drops the trailing newline before the comparison.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        // A comm file that cannot be opened, for example because its thread ended in the meantime,
        // is simply not counted.
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "qiro-io")
            ++count;
    }
    return count;
}

} // namespace

class TestLibqiroLifecycle : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectFailsCleanly_data();
    void connectFailsCleanly();
    void connectWhileConnectedClosesTheOldConnection();
    void serverClosingEndsTheConnection();
    void disconnectAndSendAreHarmlessWhenNotConnected();
    void callbackIsNeverCalledAfterDisconnectReturns();
    void disconnectFromInsideTheCallbackStopsDelivery();
    void connectFromInsideTheCallbackSwitchesServers();
    void chainOfReconnectsFromTheCallbackKeepsEveryGreeting_data();
    void chainOfReconnectsFromTheCallbackKeepsEveryGreeting();
    void everyOperationFromManyThreadsAtOnce();
    void ioThreadRunsOnlyWhileConnected();
    void programEndingWhileConnectedClosesCleanly();
};

void TestLibqiroLifecycle::init()
{
    // Every test starts with an empty recorder and recordMessage as the callback; a test that
    // needs another callback registers it after this.
    recorder().clear();
    QIRORegisterReceive(recordMessage);
}

void TestLibqiroLifecycle::cleanup()
{
    // Disconnecting first ensures that a test which fails midway leaves no connection behind for
    // the next test; both calls are allowed when nothing is connected.
    QIRODisconnect();
    QIRORegisterReceive(nullptr);
}

void TestLibqiroLifecycle::connectFailsCleanly_data()
{
    QTest::addColumn<QByteArray>("host"); // null: a NULL pointer
    QTest::addColumn<int>("port");

    // A port that just stopped listening refuses at once.
    RecordingServer closed;
    // The listener is destroyed when this function returns, so its port is read now, and by the
    // time the rows run nothing listens on it.
    QVERIFY(closed.listen());
    const int freePort = closed.port();

    QTest::newRow("nothing listens on the port") << QByteArray("127.0.0.1") << freePort;
    QTest::newRow("nothing listens on any address of localhost") << QByteArray("localhost") << freePort;
    QTest::newRow("empty host") << QByteArray("") << freePort;
    // The test turns this null QByteArray into a NULL pointer, and the row expects that to fail in
    // the same way as the empty host.
    QTest::newRow("NULL host is empty, not the local machine") << QByteArray() << freePort;
    QTest::newRow("port 0") << QByteArray("127.0.0.1") << 0;
    QTest::newRow("port above 65535") << QByteArray("127.0.0.1") << 65536 + 17943;
    QTest::newRow("negative port") << QByteArray("127.0.0.1") << -1;
}

void TestLibqiroLifecycle::connectFailsCleanly()
{
    QFETCH(const QByteArray, host);
    QFETCH(const int, port);

    // A standing connection is closed first, whatever the new one's fate.
    RecordingServer previous;
    QVERIFY(previous.listen());
    QVERIFY(QIROConnect("127.0.0.1", previous.port()));

    // For every row, including the port values that no TCP port can take, both connect calls must
    // return 0 and leave QIROConnected at 0.
    QCOMPARE(QIROConnect(host.isNull() ? nullptr : host.constData(), port), 0);
    QCOMPARE(QIROConnected(), 0);
    QCOMPARE(QIROConnectAS(host.isNull() ? nullptr : host.constData(), port, 0), 0);
    QCOMPARE(QIROConnected(), 0);
    // Exactly one connection ever reaches previous, and it ends closed: the failed connects closed
    // it rather than leaving it open or connecting to it again.
    QTRY_VERIFY(previous.connectionCount() == 1 && previous.isClosed(0));
}

void TestLibqiroLifecycle::connectWhileConnectedClosesTheOldConnection()
{
    RecordingServer first;
    RecordingServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());

    QVERIFY(QIROConnect("127.0.0.1", first.port()));
    QTRY_COMPARE(first.connectionCount(), 1);
    // The second connect uses a host name instead of an address, so name resolution is covered
    // too.
    QVERIFY(QIROConnect("localhost", second.port()));
    QVERIFY(QIROConnected());
    QTRY_COMPARE(second.connectionCount(), 1);
    QTRY_VERIFY(first.isClosed(0));

    // Traffic in both directions goes through the new connection only: the send reaches second
    // alone, first receives nothing, and only second's message is delivered.
    QIROSend("<OnlyToSecond/>");
    second.write(0, "<FromSecond/>");
    QTRY_COMPARE(second.received(0), QByteArray("<OnlyToSecond/>"));
    QTRY_COMPARE(recorder().messages(), QList<QByteArray>{"<FromSecond/>"});
    QCOMPARE(first.received(0), QByteArray());
}

void TestLibqiroLifecycle::serverClosingEndsTheConnection()
{
    RecordingServer server;
    QVERIFY(server.listen());
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 1);
    QVERIFY(QIROConnected());

    // The goodbye sent just before the close is still delivered.
    server.write(0, "<Bye/>");
    server.closeConnection(0);
    QTRY_COMPARE(QIROConnected(), 0);
    // Checked without QTRY, because once the close has been seen the goodbye must already have
    // been delivered.
    QCOMPARE(recorder().messages(), QList<QByteArray>{"<Bye/>"});

    // A send after the server's close and a disconnect of the already ended connection must both
    // be harmless; the connect that follows opens index 1 on the same server.
    QIROSend("<Ignored/>");
    QIRODisconnect();
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 2);
    QIROSend("<Again/>");
    QTRY_COMPARE(server.received(1), QByteArray("<Again/>"));
}

void TestLibqiroLifecycle::disconnectAndSendAreHarmlessWhenNotConnected()
{
    // Repeated disconnects and sends, one of them with a NULL text, before any connection exists;
    // afterwards only <First/> may reach the server, so nothing from these calls was kept.
    QIRODisconnect();
    QIRODisconnect();
    QIROSend("<NeverSent/>");
    QIROSend(nullptr);
    QCOMPARE(QIROConnected(), 0);

    RecordingServer server;
    QVERIFY(server.listen());
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 1);
    QIROSend("<First/>");
    QTRY_COMPARE(server.received(0), QByteArray("<First/>"));
}

void TestLibqiroLifecycle::callbackIsNeverCalledAfterDisconnectReturns()
{
    RecordingServer server;
    QVERIFY(server.listen());
    QIRORegisterReceive(countFloodMessage);

    // All twenty rounds use one server, so round r's connection has index r and the count reaches
    // r + 1.
    for (int round = 0; round < 20; ++round) {
        disconnectReturned = false;
        floodMessages = 0;
        QVERIFY(QIROConnect("127.0.0.1", server.port()));
        QTRY_COMPARE(server.connectionCount(), round + 1);
        server.startFlood(round);
        // The flood must already be delivering before the disconnect, so the race between a
        // running callback and QIRODisconnect is really exercised.
        QTRY_VERIFY(floodMessages > 1000);

        QIRODisconnect();
        // Set only after QIRODisconnect has returned, so any callback that counts from here on ran
        // after the return.
        disconnectReturned = true;
        // Let the flood go on against the closed connection for a while.
        QTRY_VERIFY(server.isClosed(round));
        server.stopFlood();
    }
    QCOMPARE(callsAfterDisconnect.load(), 0);
}

void TestLibqiroLifecycle::disconnectFromInsideTheCallbackStopsDelivery()
{
    RecordingServer server;
    QVERIFY(server.listen());
    QIRORegisterReceive(disconnectOnFirstMessage);
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 1);

    // Three messages in one write: the two after the disconnect are not delivered.
    server.write(0, "<a/><b/><c/>");
    QTRY_COMPARE(QIROConnected(), 0);
    QTRY_VERIFY(server.isClosed(0));
    QCOMPARE(recorder().messages(), QList<QByteArray>{"<a/>"});

    // The stopped I/O thread is joined by the next connect, which works normally.
    QIRORegisterReceive(recordMessage);
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 2);
    server.write(1, "<d/>");
    QTRY_COMPARE(recorder().messages(), (QList<QByteArray>{"<a/>", "<d/>"}));
}

void TestLibqiroLifecycle::connectFromInsideTheCallbackSwitchesServers()
{
    RecordingServer first;
    RecordingServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    reconnectPort = second.port();
    QIRORegisterReceive(reconnectOnFirstMessage);

    QVERIFY(QIROConnect("127.0.0.1", first.port()));
    QTRY_COMPARE(first.connectionCount(), 1);
    // <Moved/> switches servers from inside the callback; <Lost/> from the same write must not be
    // delivered, because the first connection is closed before it.
    first.write(0, "<Moved/><Lost/>");

    QTRY_COMPARE(second.connectionCount(), 1);
    QTRY_VERIFY(first.isClosed(0));
    QVERIFY(QIROConnected());
    second.write(0, "<Here/>");
    QTRY_COMPARE(recorder().messages(), (QList<QByteArray>{"<Moved/>", "<Here/>"}));
    QIROSend("<ToSecond/>");
    QTRY_COMPARE(second.received(0), QByteArray("<ToSecond/>"));
}

void TestLibqiroLifecycle::chainOfReconnectsFromTheCallbackKeepsEveryGreeting_data()
{
    QTest::addColumn<bool>("connectAs");

    QTest::newRow("QIROConnect") << false;
    QTest::newRow("QIROConnectAS, with a server that accepts") << true;
}

void TestLibqiroLifecycle::chainOfReconnectsFromTheCallbackKeepsEveryGreeting()
{
    QFETCH(const bool, connectAs);
    constexpr int kReconnects = 200;

    RecordingServer server;
    server.setGreeting(greetingOf);
    QVERIFY(server.listen());
    // The count with only the listening server open, which the test must return to at its end.
    const int descriptorsBefore = ProcessFigures::openDescriptors();

    // What one connection costs in descriptors, both ends in this process.
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    // Waiting for the greeting of connection 0 shows that both ends exist before the descriptors
    // are counted.
    QTRY_COMPARE(recorder().count(), qsizetype(1));
    // The chain's end must come back to this count, which proves the 200 closed connections left
    // no descriptor open.
    const int descriptorsConnected = ProcessFigures::openDescriptors();
    QIRODisconnect();
    QTRY_VERIFY(server.isClosed(0));
    QTRY_COMPARE(ProcessFigures::openDescriptors(), descriptorsBefore);

    recorder().clear();
    chainPort = server.port();
    chainUsesConnectAs = connectAs;
    failedReconnects = 0;
    reconnectsLeft = kReconnects;
    QIRORegisterReceive(reconnectOnEveryGreeting);
    // This connection, index 1, starts the chain; its greeting triggers the first reconnect.
    QVERIFY(QIROConnect("127.0.0.1", server.port()));

    // Connections 1 to kReconnects + 1 each deliver their greeting, once, first.
    QTRY_VERIFY2_WITH_TIMEOUT(
        recorder().count() == kReconnects + 1,
        qPrintable(
            QStringLiteral("the chain stalled after %1 of %2 reconnects").arg(recorder().count() - 1).arg(kReconnects)),
        30000);
    QList<QByteArray> greetings;
    for (qsizetype connection = 1; connection <= kReconnects + 1; ++connection)
        greetings.append(greetingOf(connection).chopped(2));
    QCOMPARE(recorder().messages(), greetings);
    QCOMPARE(failedReconnects.load(), 0);
    // kReconnects + 2 counts the measuring connection (index 0) plus the 201 chain connections
    // (indices 1 to 201).
    QCOMPARE(server.connectionCount(), kReconnects + 2);

    // Every earlier connection is closed, and of all of them nothing stays open
    // but what the last one needs.
    QVERIFY(QIROConnected());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // This range covers the measuring connection and every link of the chain except the
            // last one, index kReconnects + 1, which stays open.
            for (qsizetype connection = 0; connection <= kReconnects; ++connection) {
                if (!server.isClosed(connection))
                    return false;
            }
            return true;
        }(),
        30000);
    QTRY_COMPARE(ProcessFigures::openDescriptors(), descriptorsConnected);
    // Of the 201 connections' I/O threads, only the last one may remain.
    QTRY_COMPARE(ioThreadCount(), 1);

    QIROSend("<Last/>");
    QTRY_COMPARE(server.received(kReconnects + 1), QByteArray("<Last/>"));
    QIRODisconnect();
    QTRY_COMPARE(ProcessFigures::openDescriptors(), descriptorsBefore);
}

void TestLibqiroLifecycle::everyOperationFromManyThreadsAtOnce()
{
    RecordingServer server;
    QVERIFY(server.listen());
    const quint16 port = server.port();

    constexpr int kThreads = 4;
    std::atomic<int> finished{0};
    std::vector<std::jthread> workers;
    for (int thread = 0; thread < kThreads; ++thread) {
        workers.emplace_back([thread, port, &finished] {
            // Seeding with the thread's index makes each thread issue the same sequence in every
            // run, though the interleaving between threads still varies.
            std::mt19937 random(thread);
            for (int step = 0; step < 300; ++step) {
                // The six operations are drawn evenly, and the callback case also alternates
                // between recordMessage and no callback at all.
                switch (random() % 6) {
                case 0:
                    QIROConnect("127.0.0.1", port);
                    break;
                case 1:
                    QIRODisconnect();
                    break;
                case 2:
                    QIROSend("<Stress/>");
                    break;
                case 3:
                    QIROConnected();
                    break;
                case 4:
                    QIRORegisterReceive(random() % 2 ? recordMessage : nullptr);
                    break;
                default:
                    QIRODebugWrite("not shown at level 0");
                    break;
                }
            }
            ++finished;
        });
    }
    // The event loop keeps accepting the connections meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(finished == kThreads, 120000);
    // Destroying each jthread joins it; by now all of them have finished.
    workers.clear();

    // Whatever state the threads left behind, one disconnect must bring QIROConnected to 0, and a
    // new connection must then work normally.
    QIRODisconnect();
    QCOMPARE(QIROConnected(), 0);
    // A fresh server: the stressed one may still have connections in its backlog.
    RecordingServer after;
    QVERIFY(after.listen());
    QVERIFY(QIROConnect("127.0.0.1", after.port()));
    QTRY_COMPARE(after.connectionCount(), 1);
    QIROSend("<Settled/>");
    QTRY_COMPARE(after.received(0), QByteArray("<Settled/>"));
}

void TestLibqiroLifecycle::ioThreadRunsOnlyWhileConnected()
{
    RecordingServer server;
    QVERIFY(server.listen());
    // These counts are compared without QTRY, so connect must have started the thread, and
    // disconnect or a replacing connect must have ended the old one, before they return.
    QCOMPARE(ioThreadCount(), 0);

    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QCOMPARE(ioThreadCount(), 1);
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QCOMPARE(ioThreadCount(), 1); // the old connection's thread is gone
    QIRODisconnect();
    QCOMPARE(ioThreadCount(), 0);

    // A thread stopped from inside the callback ends once the callback returns.
    QIRORegisterReceive(disconnectOnFirstMessage);
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    // This is the third connection to this server; the earlier two have indices 0 and 1.
    QTRY_COMPARE(server.connectionCount(), 3);
    server.write(2, "<a/>");
    // QTRY is needed here, unlike above, because this thread can only end after the callback has
    // returned on it.
    QTRY_COMPARE(ioThreadCount(), 0);
}

void TestLibqiroLifecycle::programEndingWhileConnectedClosesCleanly()
{
    RecordingServer server;
    QVERIFY(server.listen());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LD_LIBRARY_PATH points the helper named by QIRO_CALL_HELPER at the library in
    // QUILLET_BIN_DIR.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), qEnvironmentVariable("QUILLET_BIN_DIR"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QIRO_CALL_HELPER),
                  {QStringLiteral("connect-and-exit"), QStringLiteral("127.0.0.1"), QString::number(server.port())});
    // The helper is left to end on its own, still connected, within 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("1\n"));
    // Exactly one connection must end closed with exactly <Bye/> received, so whatever was written
    // before the exit reached the server.
    QTRY_VERIFY(server.connectionCount() == 1 && server.isClosed(0));
    QCOMPARE(server.received(0), QByteArray("<Bye/>"));
}

QTEST_GUILESS_MAIN(TestLibqiroLifecycle)
#include "tst_libqiro_lifecycle.moc"
