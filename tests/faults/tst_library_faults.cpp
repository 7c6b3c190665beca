#include "MessageRecorder.h"
#include "PortListeners.h"
#include "ProcessFigures.h"
#include "SampleServerProcess.h"
#include "StandInPrompt.h"
#include "ThreadedServer.h"
#include "WindowFixture.h"

#include "LibraryReceiver.h"

#include <qiro.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The client library against servers that fail: through its C interface (a
// server gone while a big send is being written, a thousand connections made
// and dropped) and through the window (a storm of messages while the tester
// disconnects or closes the window).
namespace {

constexpr quint16 kPort = 17943;

QByteArray stormMessage(int n)
{
    return "<Storm n=\"" + QByteArray::number(n) + "\"/>";
}

// A message of some sixty bytes, numbered.
QByteArray paddedMessage(int n)
{
    return "<Padded n=\"" + QByteArray::number(n) + "\">" + QByteArray(40, '.') + "</Padded>";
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
    void slowWindowHoldsTheLibraryBackAndLosesNothing_data();
    void slowWindowHoldsTheLibraryBackAndLosesNothing();
    void fullPaneSaysSoOnceWhileTheCountGoesOn();
    void promptOfConnectWithAutoStartLeavesTheWindowRunning();
    void closingTheWindowWhileConnectWithAutoStartAsksEndsTheQuestion_data();
    void closingTheWindowWhileConnectWithAutoStartAsksEndsTheQuestion();
};

void TestLibraryFaults::init()
{
    recorder().clear();
    QIRORegisterReceive(&recordMessage);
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
    SampleServerProcess sample(SampleServerProcess::StandardError::Discarded);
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
        QVERIFY2(taken >= kTaken && taken < qint64(big.size()),
                 "the server should have gone in the middle of the send");

    // The library is fit for the next connection: it connects, sends and receives.
    std::atomic<qint64> requestBytes{0};
    ThreadedServer next(0, [&](int client, const std::atomic<bool> &stopping) {
        const QByteArray answer = "<After/>\r\n";
        ThreadedServer::writeAll(client, answer.constData(), std::size_t(answer.size()), stopping);
        ThreadedServer::waitForPeerClose(client, stopping, &requestBytes);
    });
    QVERIFY(QIROConnect("127.0.0.1", next.port()));
    QIROSend("<Again/>");
    QTRY_COMPARE(recorder().count(), qsizetype(1));
    QCOMPARE(recorder().messages(), QByteArrayList{"<After/>"});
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
    QTRY_VERIFY_WITH_TIMEOUT(f->window->libraryPage().receivedCount() >= 2000, 20000);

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
        QCOMPARE(f->window->libraryPage().receivedCount(), 0);
        QCOMPARE(f->pane("Memo1")->text(), QString());
        QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Status"));
        return;
    }

    // What the library handed over before it stopped still shows (a backlog is
    // shown over several turns of the event loop); after that, nothing more comes.
    int count = -1;
    for (int turns = 0; turns < 60 && count != f->window->libraryPage().receivedCount(); ++turns) {
        count = f->window->libraryPage().receivedCount();
        QTest::qWait(300);
    }
    QCOMPARE(f->window->libraryPage().receivedCount(), count);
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
    SampleServerProcess server(SampleServerProcess::StandardError::Discarded);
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
            while (recorder().count() < index + 1 && wait.elapsed() < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (recorder().count() != index + 1)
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
    const long residentKiB = long(ProcessFigures::residentBytes() / 1024);

    QElapsedTimer clock;
    clock.start();
    int done = 3;
    for (; done < kCycles + 3 && clock.elapsed() < 60000; ++done)
        QVERIFY2(cycle(done), qPrintable(QStringLiteral("cycle %1 failed").arg(done)));
    if (done < kCycles + 3)
        qWarning("only %d cycles in the time allowed", done - 3);

    QCOMPARE(ProcessFigures::openDescriptors(), descriptors);
    QCOMPARE(ProcessFigures::threads(), threads);
    const long growthKiB = long(ProcessFigures::residentBytes() / 1024) - residentKiB;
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

void TestLibraryFaults::slowWindowHoldsTheLibraryBackAndLosesNothing_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("the window catches up") << QString();
    QTest::newRow("Disconnect pressed while the library waits") << QStringLiteral("disconnect");
    QTest::newRow("window closed while the library waits") << QStringLiteral("close");
}

void TestLibraryFaults::slowWindowHoldsTheLibraryBackAndLosesNothing()
{
    // Far more than the hand-over and the system's socket buffers may hold
    // (some megabytes on loopback), written as fast as the library reads.
    QFETCH(QString, stop);
    constexpr int kMessages = 600000;
    constexpr qsizetype kBound = 256 * 1024;
    QByteArray wire;
    QByteArray shown;
    for (int n = 0; n < kMessages; ++n) {
        const QByteArray message = paddedMessage(n);
        wire += message + "\r\n";
        shown += message;
    }
    std::atomic<qint64> written{0};
    std::atomic<bool> go{false};
    ThreadedServer flood(kPort, [&](int client, const std::atomic<bool> &stopping) {
        // Not while the window is connecting: a connect lets the hand-over pass its bound.
        while (!go && !stopping)
            QThread::msleep(5);
        for (qsizetype at = 0; at < wire.size(); at += 4096) {
            const qsizetype piece = std::min<qsizetype>(4096, wire.size() - at);
            if (!ThreadedServer::writeAll(client, wire.constData() + at, std::size_t(piece), stopping))
                return;
            written += piece;
        }
        ThreadedServer::waitForPeerClose(client, stopping);
    });
    QVERIFY(flood.isListening());

    auto f = std::make_unique<WindowFixture>();
    LibraryReceiver::setQueueBound(kBound);
    const long residentBefore = long(ProcessFigures::residentBytes() / 1024);
    f->click("btnDLLConnect");
    go = true;
    QTRY_VERIFY(f->window->libraryPage().receivedCount() > 0);

    // The window does not serve its event loop for a while: the hand-over fills
    // to its bound, the library waits, and TCP holds the server back.
    QThread::msleep(1500);
    const qint64 writtenWhileBlocked = written;
    QThread::msleep(500);
    QVERIFY2(LibraryReceiver::queuedBytes() <= kBound + 4096,
             qPrintable(QStringLiteral("%1 bytes wait for the window").arg(LibraryReceiver::queuedBytes())));
    QCOMPARE(written.load(), writtenWhileBlocked); // held back, not buffered without end
    QVERIFY2(writtenWhileBlocked < wire.size(), "the server should have been held back before the end");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed memory in quarantine, so resident size says nothing there.
    QVERIFY2(long(ProcessFigures::residentBytes() / 1024) - residentBefore < 96 * 1024,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB")
                            .arg(long(ProcessFigures::residentBytes() / 1024) - residentBefore)));
#endif

    if (stop.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(f->window->libraryPage().receivedCount() == kMessages, 60000);
        QVERIFY2(f->pane("Memo1")->text() == QString::fromLatin1(shown), "every message, once and in order");
        QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QString::number(kMessages));
        return;
    }

    // Stopping while the library's thread waits inside the callback must not
    // wait for the window: the callback is let go first.
    QElapsedTimer clock;
    clock.start();
    if (stop == QLatin1String("disconnect"))
        f->click("btnDLLDisco");
    else
        f->window->close();
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("stopping took %1 ms").arg(clock.elapsed())));
    QVERIFY(!clientLibrary().isConnected());
    // What was handed over shows, in order; nothing comes after.
    int count = -1;
    for (int turns = 0; turns < 60 && count != f->window->libraryPage().receivedCount(); ++turns) {
        count = f->window->libraryPage().receivedCount();
        QTest::qWait(200);
    }
    QByteArray firstMessages;
    for (int n = 0; n < count; ++n)
        firstMessages += paddedMessage(n);
    QVERIFY2(f->pane("Memo1")->text() == QString::fromLatin1(firstMessages),
             qPrintable(QStringLiteral("the pane should hold messages 0 to %1 and nothing else").arg(count - 1)));
}

void TestLibraryFaults::fullPaneSaysSoOnceWhileTheCountGoesOn()
{
    // The box stays open until every message has been counted: only a page
    // that takes deliveries on behind its box gets there. The messages are
    // several of the hand-over's blocks, so that most come while the box is
    // open. After Clear, one message more shows.
    constexpr int kMessages = 100000;
    constexpr qsizetype kCapacity = 256 * 1024;
    // Enough to fill the pane goes first; the rest once the box is open, so
    // that it all comes behind the box however fast the page counts.
    QByteArray fillsThePane;
    QByteArray behindTheBox;
    for (int n = 0; n < kMessages; ++n)
        (fillsThePane.size() < 2 * kCapacity ? fillsThePane : behindTheBox) += paddedMessage(n) + "\r\n";
    const QByteArray afterClear = "<After clear=\"yes\"/>";
    std::atomic<bool> boxOpen{false};
    std::atomic<bool> sendMore{false};
    ThreadedServer flood(kPort, [&](int client, const std::atomic<bool> &stopping) {
        if (!ThreadedServer::writeAll(client, fillsThePane.constData(), std::size_t(fillsThePane.size()), stopping))
            return;
        while (!boxOpen && !stopping)
            QThread::msleep(5);
        if (!ThreadedServer::writeAll(client, behindTheBox.constData(), std::size_t(behindTheBox.size()), stopping))
            return;
        while (!sendMore && !stopping)
            QThread::msleep(5);
        if (ThreadedServer::writeAll(client, afterClear.constData(), std::size_t(afterClear.size()), stopping))
            ThreadedServer::waitForPeerClose(client, stopping);
    });
    QVERIFY(flood.isListening());
    auto f = std::make_unique<WindowFixture>();
    bool countedBehindTheBox = false;
    int countWhenTheBoxOpened = -1;
    f->keepBoxOpen = [&] {
        const int count = f->window->libraryPage().receivedCount();
        if (countWhenTheBoxOpened < 0)
            countWhenTheBoxOpened = count;
        boxOpen = true;
        countedBehindTheBox = count == kMessages;
        return !countedBehindTheBox;
    };
    TextPane *pane = f->pane("Memo1");
    pane->setCapacity(kCapacity);
    f->click("btnDLLConnect");

    // The count reaches the end although the pane stopped at its bound.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->libraryPage().receivedCount(), kMessages, 30000);
    f->settleBoxes();
    QVERIFY2(countWhenTheBoxOpened < kMessages,
             qPrintable(QStringLiteral("all %1 messages were counted before the box opened").arg(kMessages)));
    QVERIFY2(countedBehindTheBox, "the page should go on counting while the box is open");
    QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QString::number(kMessages));
    QCOMPARE(f->boxes.size(), std::size_t(1));
    QCOMPARE(f->boxes.front().text, QStringLiteral("The pane is full (256 KiB): what arrives now is not shown. "
                                                   "Clear it to see more."));
    QCOMPARE(pane->length(), 256 * 1024);
    QVERIFY(clientLibrary().isConnected());

    f->click("btnDLLClear");
    sendMore = true;
    QTRY_COMPARE(pane->text(), QString::fromLatin1(afterClear));
    QCOMPARE(f->window->libraryPage().receivedCount(), kMessages + 1);
    QCOMPARE(f->boxes.size(), std::size_t(1));
}

void TestLibraryFaults::promptOfConnectWithAutoStartLeavesTheWindowRunning()
{
    // The library asks through xmessage when a display is named: this one takes
    // a second and a half to say no.
    StandInPrompt prompt("sleep 1.5\nexit 1");
    QVERIFY(prompt.isValid());

    auto f = std::make_unique<WindowFixture>();
    f->control<QComboBox>("cbAutoStart")->setCurrentIndex(2); // "2 - prompt"
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(10);

    QTest::mouseClick(f->control("btnConnectAS"), Qt::LeftButton);
    QVERIFY(f->window->libraryPage().isConnecting());
    // No second connect can start while the first one asks.
    for (const char *name : {"btnConnectAS", "btnDLLConnect", "btnStartServer", "btnRegReceiveAS", "btnDLLDisco"})
        QVERIFY2(!f->control(name)->isEnabled(), name);
    QTest::mouseClick(f->control("btnDLLConnect"), Qt::LeftButton);
    QVERIFY(!clientLibrary().isConnected());

    QTRY_VERIFY_WITH_TIMEOUT(!f->window->libraryPage().isConnecting(), 10000);
    QVERIFY2(ticks >= 50,
             qPrintable(QStringLiteral("the event loop ran %1 times while the prompt was open").arg(ticks)));
    for (const char *name : {"btnConnectAS", "btnDLLConnect", "btnStartServer", "btnRegReceiveAS", "btnDLLDisco"})
        QVERIFY2(f->control(name)->isEnabled(), name);
    QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Status")); // declined: nothing changes
    QVERIFY(!clientLibrary().isConnected());
}

void TestLibraryFaults::closingTheWindowWhileConnectWithAutoStartAsksEndsTheQuestion_data()
{
    QTest::addColumn<bool>("destroyOnly");
    QTest::newRow("window closed") << false;
    QTest::newRow("window destroyed without closing") << true;
}

void TestLibraryFaults::closingTheWindowWhileConnectWithAutoStartAsksEndsTheQuestion()
{
    using namespace std::chrono_literals;
    QFETCH(const bool, destroyOnly);
    StandInPrompt prompt("exec sleep 600"); // the tester never answers
    QVERIFY(prompt.isValid());
    prompt.closeUnansweredAfter(10s); // a window that waits for the answer would hang the test

    auto f = std::make_unique<WindowFixture>();
    f->control<QComboBox>("cbAutoStart")->setCurrentIndex(2); // "2 - prompt"
    QTest::mouseClick(f->control("btnConnectAS"), Qt::LeftButton);
    QTRY_COMPARE(prompt.started().size(), qsizetype(1));
    const pid_t asked = prompt.started().first();
    QVERIFY(f->window->libraryPage().isConnecting());

    QElapsedTimer clock;
    clock.start();
    if (destroyOnly)
        f->window.reset();
    else
        f->window->close();
    const qint64 closingMs = clock.elapsed();
    if (destroyOnly)
        f->window = std::make_unique<TForm1>(clientLibrary()); // the fixture closes one as it goes
    QVERIFY2(closingMs < 5000, qPrintable(QStringLiteral("closing took %1 ms").arg(closingMs)));
    QVERIFY2(StandInPrompt::isGone(asked), "the question should be gone with the window");
    QVERIFY(!clientLibrary().isConnected());
    if (!destroyOnly) {
        // The connect said it gave up; the closed window shows nothing new.
        QTRY_VERIFY(!f->window->libraryPage().isConnecting());
        QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Status"));
    }
    QCOMPARE(prompt.started().size(), qsizetype(1));
    QVERIFY(pidsListeningOn(kPort).isEmpty()); // no server started
    QVERIFY(f->boxes.empty());
}
