#include "FaultServers.h"
#include "WindowFixture.h"

#include <qiro.h>

#include <QLabel>

#include <mutex>

// The client library against servers that fail: through its C interface (a
// server gone while a big send is being written, a thousand connections made
// and dropped) and through the window (a storm of messages while the tester
// disconnects or closes the window).
namespace {

constexpr quint16 kPort = 17943;

// What the library handed to the test's callback.
struct Delivered {
    std::mutex lock;
    QByteArrayList messages;
    std::atomic<int> count{0};
};

Delivered &delivered()
{
    static Delivered instance;
    return instance;
}

void countMessage(const char *message)
{
    Delivered &d = delivered();
    const std::lock_guard guard(d.lock);
    d.messages.append(QByteArray(message));
    ++d.count;
}

void resetDelivered()
{
    Delivered &d = delivered();
    const std::lock_guard guard(d.lock);
    d.messages.clear();
    d.count = 0;
}

QByteArray stormMessage(int n)
{
    return "<Storm n=\"" + QByteArray::number(n) + "\"/>";
}

} // namespace

class TestLibraryFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serverGoneDuringBigSendEndsTheConnection_data();
    void serverGoneDuringBigSendEndsTheConnection();
    void stormWhileTheTesterStopsKeepsCountAndPaneTogether_data();
    void stormWhileTheTesterStopsKeepsCountAndPaneTogether();
    void thousandConnectionsLeaveNothingBehind_data();
    void thousandConnectionsLeaveNothingBehind();
};

void TestLibraryFaults::init()
{
    resetDelivered();
    QIRORegisterReceive(&countMessage);
}

void TestLibraryFaults::cleanup()
{
    QIRODisconnect();
    QIRORegisterReceive(nullptr);
}

void TestLibraryFaults::serverGoneDuringBigSendEndsTheConnection_data()
{
    QTest::addColumn<bool>("realServer");
    // A stopped server reads nothing, so of 10 MB only what the socket buffers
    // hold (a few MB) gets out before the kill.
    QTest::newRow("sample server stopped, then killed (SIGKILL)") << true;
    QTest::newRow("loopback server takes 64 KB, then resets") << false;
}

void TestLibraryFaults::serverGoneDuringBigSendEndsTheConnection()
{
    QFETCH(bool, realServer);
    constexpr qint64 kTaken = 64 * 1024;
    std::atomic<qint64> taken{0};
    SampleServer sample;
    std::unique_ptr<ThreadedServer> loopback;
    if (realServer) {
        QVERIFY(sample.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-greeting")}));
    } else {
        loopback = std::make_unique<ThreadedServer>(
            0,
            [&](int client, const std::atomic<bool> &stopping) {
                char buffer[4096];
                while (taken < kTaken && !stopping) {
                    pollfd wait{client, POLLIN, 0};
                    if (::poll(&wait, 1, 20) > 0) {
                        const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (got <= 0)
                            return;
                        taken += got;
                    }
                }
                ThreadedServer::resetOnClose(client);
            },
            4096);
        QVERIFY(loopback->isListening());
    }
    const quint16 port = realServer ? sample.port() : loopback->port();
    QVERIFY(QIROConnect("127.0.0.1", port));
    if (realServer)
        sample.signal(SIGSTOP);

    const std::string big = "<Big>" + std::string(10 * 1024 * 1024, 'x') + "</Big>";
    QIROSend(big.c_str());
    if (realServer) {
        QTest::qWait(300); // the I/O thread meanwhile fills the socket buffers
        QVERIFY(QIROConnected());
        sample.killNow();
    }

    QTRY_VERIFY_WITH_TIMEOUT(!QIROConnected(), 10000);
    if (!realServer)
        QVERIFY2(taken >= kTaken && taken < qint64(big.size()), "the server should have gone in the middle of the send");

    // The library is fit for the next connection: it connects, sends and receives.
    std::atomic<qint64> requestBytes{0};
    ThreadedServer next(0, [&](int client, const std::atomic<bool> &stopping) {
        const QByteArray answer = "<After/>\r\n";
        ThreadedServer::writeAll(client, answer.constData(), std::size_t(answer.size()), stopping);
        ThreadedServer::waitForPeerClose(client, stopping, &requestBytes);
    });
    QVERIFY(QIROConnect("127.0.0.1", next.port()));
    QIROSend("<Again/>");
    QTRY_COMPARE(delivered().count.load(), 1);
    QCOMPARE(delivered().messages, QByteArrayList{"<After/>"});
    QTRY_COMPARE(requestBytes.load(), qint64(8));
}

void TestLibraryFaults::stormWhileTheTesterStopsKeepsCountAndPaneTogether_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("Disconnect pressed") << QStringLiteral("disconnect");
    QTest::newRow("window closed") << QStringLiteral("close");
    QTest::newRow("window closed and destroyed at once") << QStringLiteral("destroy");
}

void TestLibraryFaults::stormWhileTheTesterStopsKeepsCountAndPaneTogether()
{
    QFETCH(QString, stop);
    // Numbered messages, written as fast as the library takes them, until the
    // window's side goes (or a bound far beyond what the test waits for).
    constexpr int kBound = 5000000;
    std::atomic<int> sent{0};
    ThreadedServer storm(kPort, [&](int client, const std::atomic<bool> &stopping) {
        QByteArray batch;
        for (int n = 0; n < kBound; ++n) {
            batch += stormMessage(n) + "\r\n";
            if (batch.size() >= 4096 || n == kBound - 1) {
                if (!ThreadedServer::writeAll(client, batch.constData(), std::size_t(batch.size()), stopping))
                    return;
                batch.clear();
                sent = n + 1;
            }
        }
    });
    QVERIFY(storm.isListening());

    auto f = std::make_unique<WindowFixture>();
    f->click("btnDLLConnect");
    QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Looks ok"));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->receivedCount >= 2000, 20000);

    if (stop == QLatin1String("disconnect"))
        f->click("btnDLLDisco");
    else
        f->window->close();
    QVERIFY2(!clientLibrary().isConnected(), "the library should be disconnected once the click returns");
    QTRY_VERIFY2(storm.sessionsEnded() == 1, "the server should see the connection go");
    QVERIFY2(sent < kBound, "the storm should have been cut off, not have run out");

    if (stop == QLatin1String("destroy")) {
        f->window.reset();
        // A new window gets nothing the library may still have had for the old one.
        f->window = std::make_unique<TForm1>(clientLibrary());
        f->window->show();
        QTest::qWait(300);
        QCOMPARE(f->window->receivedCount, 0);
        QCOMPARE(f->pane("Memo1")->text(), QString());
        QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Status"));
        return;
    }

    // What the library handed over before it stopped still shows (a backlog is
    // shown over several turns of the event loop); after that, nothing more comes.
    int count = -1;
    for (int turns = 0; turns < 60 && count != f->window->receivedCount; ++turns) {
        count = f->window->receivedCount;
        QTest::qWait(300);
    }
    QCOMPARE(f->window->receivedCount, count);
    QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QString::number(count));
    QVERIFY(count >= 2000);

    // The pane holds exactly the first `count` messages, joined in order.
    TextPane *pane = f->pane("Memo1");
    QByteArray expected;
    for (int n = 0; n < count; ++n)
        expected += stormMessage(n);
    QVERIFY2(pane->text() == QString::fromLatin1(expected),
             qPrintable(QStringLiteral("the pane should hold messages 0 to %1 and nothing else").arg(count - 1)));
    QVERIFY(f->boxes.empty());
}

void TestLibraryFaults::thousandConnectionsLeaveNothingBehind_data()
{
    QTest::addColumn<bool>("greeting");
    QTest::newRow("connect, disconnect") << false;
    QTest::newRow("connect, greeting delivered, disconnect") << true;
}

void TestLibraryFaults::thousandConnectionsLeaveNothingBehind()
{
    QFETCH(bool, greeting);
    constexpr int kCycles = 1000;
    SampleServer server;
    QStringList arguments = {QStringLiteral("--port"), QStringLiteral("0")};
    if (!greeting)
        arguments << QStringLiteral("--no-greeting");
    QVERIFY(server.start(arguments));

    auto cycle = [&](int index) {
        if (!QIROConnect("127.0.0.1", server.port()))
            return false;
        if (greeting) {
            QElapsedTimer wait;
            wait.start();
            while (delivered().count < index + 1 && wait.elapsed() < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (delivered().count != index + 1)
                return false;
        }
        QIRODisconnect();
        return !QIROConnected();
    };

    // The first connection sets up what lives as long as the library does.
    for (int i = 0; i < 3; ++i)
        QVERIFY(cycle(i));
    const int descriptors = ProcessFigures::openDescriptors();
    const int threads = ProcessFigures::threads();
    const long residentKiB = ProcessFigures::residentKiB();

    QElapsedTimer clock;
    clock.start();
    int done = 3;
    for (; done < kCycles + 3 && clock.elapsed() < 60000; ++done)
        QVERIFY2(cycle(done), qPrintable(QStringLiteral("cycle %1 failed").arg(done)));
    if (done < kCycles + 3)
        qWarning("only %d cycles in the time allowed", done - 3);

    QCOMPARE(ProcessFigures::openDescriptors(), descriptors);
    QCOMPARE(ProcessFigures::threads(), threads);
    const long growthKiB = ProcessFigures::residentKiB() - residentKiB;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed memory in quarantine, so resident size says nothing there.
    QVERIFY2(growthKiB < 8 * 1024, qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growthKiB)));
#else
    Q_UNUSED(growthKiB);
#endif
    QVERIFY(server.isRunning());
}

QTEST_MAIN(TestLibraryFaults)
#include "tst_library_faults.moc"
