#include "DirectPage.h"
#include "ProcessFigures.h"
#include "SampleServerProcess.h"
#include "ThreadedServer.h"
#include "WindowFixture.h"

#include "ClientConnection.h"

#include <QElapsedTimer>
#include <QTcpSocket>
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

// The direct page against servers that fail: the real sample server killed, made
// to trickle or flood, and loopback servers that reset, stay silent, pour without
// end or send bytes that are no text. Each case checks what the tester sees: the
// pane, the error box, and whether the window is still there and answering.
namespace {

constexpr quint16 kPort = 17943;

QString paneForm(const QByteArray &bytes)
{
    // Only for ASCII replies: the pane shows every line break as LF.
    return QString::fromLatin1(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The whole reply the sample server started with `arguments` gives `request`,
// fetched on another port with a plain socket, for comparison.
QByteArray referenceReply(const QStringList &arguments, const QByteArray &request)
{
    SampleServerProcess reference(SampleServerProcess::StandardError::Discarded);
    if (!reference.start(arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                 QStringLiteral("--close-after"), QStringLiteral("1")}))
        return {};
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), reference.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

// Counts the turns of a 10 ms timer: the window's event loop is still running.
class Ticker {
public:
    Ticker()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(10);
    }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    int m_ticks = 0;
};

} // namespace

class TestDirectFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serverKilledMidReplyLeavesWhatArrived();
    void resetByPeerShowsTheRecvErrorAndKeepsThePane_data();
    void resetByPeerShowsTheRecvErrorAndKeepsThePane();
    void replyOneByteAtATimeArrivesExactly();
    void silentServerLeavesTheWindowResponsiveAndDisconnectWorks();
    void endlessFloodKeepsTheWindowResponsiveAndDisconnectStopsIt();
    void closingTheWindowDuringAFloodNeitherWaitsNorCrashes();
    void fullPaneSaysSoOnceWhileTheConnectionGoesOn();
    void bytesThatAreNoTextShowAsReplacementsAndLineBreaks_data();
    void bytesThatAreNoTextShowAsReplacementsAndLineBreaks();

private:
    void connectWindow();
    TextPane *pane() const { return f->pane("memData"); }

    std::unique_ptr<WindowFixture> f;
};

void TestDirectFaults::init()
{
    f = std::make_unique<WindowFixture>();
    const QString samples = qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs/");
    for (const char *name : {RequestDocuments::kShowCatalog, RequestDocuments::kShowPnA}) {
        QFile sample(samples + QString::fromLatin1(name));
        QVERIFY2(sample.open(QIODevice::ReadOnly), qPrintable(sample.fileName()));
        f->writeDocument(name, sample.readAll());
    }
}

void TestDirectFaults::cleanup()
{
    f.reset();
}

void TestDirectFaults::connectWindow()
{
    f->click("btnConnect");
    QTRY_VERIFY2(f->window->activeConnection(), "the window should connect");
}

void TestDirectFaults::serverKilledMidReplyLeavesWhatArrived()
{
    // A 4 MB reply in pieces of 4 KB a few milliseconds apart takes seconds:
    // plenty of time to kill the server halfway.
    const QStringList flood = {QStringLiteral("--no-greeting"), QStringLiteral("--flood"), QStringLiteral("4000000"),
                               QStringLiteral("--flood-shape"), QStringLiteral("lines")};
    QFile request(RequestDocuments::path(RequestDocuments::kShowCatalog));
    QVERIFY(request.open(QIODevice::ReadOnly));
    const QString whole = paneForm(referenceReply(flood, request.readAll()));
    QVERIFY(whole.size() > 3000000);

    SampleServerProcess server(SampleServerProcess::StandardError::Discarded);
    QVERIFY(server.start(flood + QStringList{QStringLiteral("--port"), QString::number(kPort),
                                             QStringLiteral("--chunk"), QStringLiteral("4096")}));
    connectWindow();
    f->click("btnShowCatalog");
    QTRY_VERIFY_WITH_TIMEOUT(pane()->text().size() > 200000, 20000);
    server.killNow();

    QTRY_VERIFY2(!f->window->activeConnection(), "the connection should end with the server");
    const QString shown = pane()->text();
    QVERIFY2(shown.size() > 200000, "the pane should keep what arrived before the server died");
    QVERIFY2(shown.size() < whole.size(), "the server should have died before the reply was complete");
    QVERIFY2(whole.startsWith(shown), "the pane should hold exactly the part of the reply that arrived");
    // The system closes a killed server's socket in order: for the client the
    // reply just ends, as when a server closes.
    QVERIFY2(f->boxes.empty(), f->boxes.empty() ? "" : qPrintable(f->boxes[0].text));
    QVERIFY(f->window->isVisible());
}

void TestDirectFaults::resetByPeerShowsTheRecvErrorAndKeepsThePane_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("reset after part of a reply") << QByteArray("<Reply>the first part");
    QTest::newRow("reset before any byte") << QByteArray();
}

void TestDirectFaults::resetByPeerShowsTheRecvErrorAndKeepsThePane()
{
    QFETCH(QByteArray, before);
    std::atomic<bool> resetNow{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        ThreadedServer::writeAll(client, before.constData(), std::size_t(before.size()), stopping);
        while (!resetNow && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ThreadedServer::resetOnClose(client);
    });
    QVERIFY(server.isListening());
    connectWindow();
    // The bytes must be in the pane before the reset: a reset discards what the
    // system has not yet handed over.
    QTRY_COMPARE(pane()->text(), QString::fromLatin1(before));
    QTest::qWait(20);
    resetNow = true;

    QTRY_COMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes[0].title, QStringLiteral("Halvane QIRO"));
    QCOMPARE(f->boxes[0].text, QStringLiteral("Windows socket error: Connection reset by peer (104), on API 'recv'"));
    QVERIFY(!f->window->activeConnection());
    QCOMPARE(pane()->text(), QString::fromLatin1(before));
}

void TestDirectFaults::replyOneByteAtATimeArrivesExactly()
{
    const QStringList trickle = {QStringLiteral("--no-greeting")};
    QFile request(RequestDocuments::path(RequestDocuments::kShowPnA));
    QVERIFY(request.open(QIODevice::ReadOnly));
    const QByteArray reply = referenceReply(trickle, request.readAll());
    QVERIFY2(reply.contains("P-1001"), reply.constData()); // the reply names the products asked for

    SampleServerProcess server(SampleServerProcess::StandardError::Discarded);
    QVERIFY(
        server.start(trickle + QStringList{QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--chunk"),
                                           QStringLiteral("1"), QStringLiteral("--close-after"), QStringLiteral("1")}));
    connectWindow();
    f->click("btnShowPnA");
    // The server closes once the last byte is out.
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->activeConnection(), 30000);
    QCOMPARE(pane()->text(), QString::fromUtf8(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(f->boxes.empty());
}

void TestDirectFaults::silentServerLeavesTheWindowResponsiveAndDisconnectWorks()
{
    std::atomic<qint64> requestBytes{0};
    std::atomic<bool> clientClosed{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        clientClosed = ThreadedServer::waitForPeerClose(client, stopping, &requestBytes);
    });
    QVERIFY(server.isListening());
    connectWindow();
    f->click("btnShowCatalog");
    QTRY_COMPARE(requestBytes.load(), QFile(RequestDocuments::path(RequestDocuments::kShowCatalog)).size());

    Ticker ticker;
    QTest::qWait(300);
    QVERIFY2(ticker.ticks() > 0, "the window's event loop should run while the server stays silent");
    QVERIFY(f->window->activeConnection());
    QCOMPARE(pane()->text(), QString());

    f->click("btnDisConnect");
    QVERIFY(!f->window->activeConnection());
    QTRY_VERIFY2(clientClosed.load(), "the server should see the window close the connection");
    QVERIFY(f->boxes.empty());
}

void TestDirectFaults::fullPaneSaysSoOnceWhileTheConnectionGoesOn()
{
    // Far more than the pane may hold and than the system's buffers take,
    // then, once the tester cleared the pane, one line more; the server keeps
    // the connection open throughout. The box stays open until the whole flood
    // has been written: only a window that reads on behind its box gets there.
    constexpr qsizetype kCapacity = 1 << 20;
    constexpr qsizetype kFlood = kCapacity + (48 << 20);
    QByteArray flood;
    flood.reserve(kFlood + 128);
    for (int n = 0; flood.size() < kFlood; ++n)
        flood += "<Line n=\"" + QByteArray::number(n) + "\">" + QByteArray(80, 'x') + "</Line>\r\n";
    const QByteArray afterClear = "<After clear=\"yes\"/>";
    std::atomic<bool> floodWritten{false};
    std::atomic<bool> sendMore{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        if (!ThreadedServer::writeAll(client, flood.constData(), std::size_t(flood.size()), stopping))
            return;
        floodWritten = true;
        while (!sendMore && !stopping)
            QThread::msleep(5);
        if (ThreadedServer::writeAll(client, afterClear.constData(), std::size_t(afterClear.size()), stopping))
            ThreadedServer::waitForPeerClose(client, stopping);
    });
    QVERIFY(server.isListening());
    // What the page has read of it, shown or not: the box stays open until all
    // of the flood is read, so that nothing of it is still on its way after Clear.
    qsizetype arrived = 0;
    QObject::connect(f->window->findChild<DirectPage *>(), &DirectPage::textArrived, f->window.get(),
                     [&](const ReceivedText &text) { arrived += text.size(); });
    const qsizetype floodCharacters = paneForm(flood).size();
    bool floodEndedBehindTheBox = false;
    f->keepBoxOpen = [&] {
        floodEndedBehindTheBox = floodWritten && arrived == floodCharacters;
        return !floodEndedBehindTheBox;
    };
    pane()->setCapacity(kCapacity);
    connectWindow();

    QTRY_COMPARE_WITH_TIMEOUT(f->boxes.size(), std::size_t(1), 20000);
    QCOMPARE(f->boxes.front().kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes.front().text, QStringLiteral("The pane is full (1 MiB): what arrives now is not shown. "
                                                   "Clear it to see more."));
    f->settleBoxes();
    QVERIFY2(floodEndedBehindTheBox, "the window should go on reading while the box is open");
    QTest::qWait(100);
    QCOMPARE(f->boxes.size(), std::size_t(1)); // once, not once a read
    QVERIFY(pane()->isFull());
    QVERIFY2(pane()->text() == paneForm(flood.left(2 * kCapacity)).left(kCapacity),
             "the pane holds what arrived, up to its bound");
    QVERIFY2(f->window->activeConnection(), "the connection goes on");

    f->click("btnClear");
    sendMore = true;
    QTRY_COMPARE(pane()->text(), QString::fromLatin1(afterClear));
    QCOMPARE(f->boxes.size(), std::size_t(1));
    f->click("btnDisConnect");
}

void TestDirectFaults::endlessFloodKeepsTheWindowResponsiveAndDisconnectStopsIt()
{
    // Lines of 100 bytes, written as fast as the window takes them, up to 200 MB.
    constexpr qint64 kLimit = 200LL << 20;
    QByteArray block;
    for (int i = 0; i < 640; ++i)
        block += QByteArray(98, char('a' + i % 26)) + "\r\n";
    std::atomic<qint64> written{0};
    std::atomic<bool> stoppedByPeer{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        while (written < kLimit) {
            if (!ThreadedServer::writeAll(client, block.constData(), std::size_t(block.size()), stopping)) {
                stoppedByPeer = !stopping;
                return;
            }
            written += block.size();
        }
    });
    QVERIFY(server.isListening());
    const long residentBefore = long(ProcessFigures::residentBytes() / 1024);
    connectWindow();

    // Pour for a while: until 32 MB are out and the timer has had its turn,
    // or a few seconds have passed. On a machine busy with other tests 32 MB
    // can be out before the thread gets the core back for a timer's turn.
    Ticker ticker;
    QElapsedTimer pouring;
    pouring.start();
    long residentPeak = residentBefore;
    while ((written < (32LL << 20) || ticker.ticks() == 0) && pouring.elapsed() < 4000) {
        QTest::qWait(20);
        residentPeak = std::max(residentPeak, long(ProcessFigures::residentBytes() / 1024));
    }
    const qint64 writtenBeforeDisconnect = written;
    QVERIFY2(writtenBeforeDisconnect > (1 << 20), "the flood should have got going");
    QVERIFY2(ticker.ticks() > 0, "the 10 ms timer should fire while the flood pours in");
    QVERIFY2(!pane()->text().isEmpty(), "the flood should show in the pane");
    QVERIFY(f->window->activeConnection());

    f->click("btnDisConnect");
    QVERIFY(!f->window->activeConnection());
    QCOMPARE(pane()->text(), QString());
    QTRY_VERIFY2(server.sessionsEnded() == 1, "the server's writes should fail once the window disconnects");
    QVERIFY2(stoppedByPeer, "the flood should end because the window went, not at its limit");
    QVERIFY(written < kLimit);
    QVERIFY(f->boxes.empty());

    // The pane holds what arrived (two bytes a character, plus its layout: about
    // twice what was written in all); what the window buffers besides must stay
    // bounded by flow control, not grow with everything the server could write.
    const long growthKiB = residentPeak - residentBefore;
    const long boundKiB = long(writtenBeforeDisconnect / 1024) * 4 + 64 * 1024;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed memory in quarantine, so resident size says nothing there.
    QVERIFY2(growthKiB < boundKiB, qPrintable(QStringLiteral("resident memory grew by %1 KiB for %2 KiB written")
                                                  .arg(growthKiB)
                                                  .arg(writtenBeforeDisconnect / 1024)));
#else
    Q_UNUSED(growthKiB);
    Q_UNUSED(boundKiB);
#endif
}

void TestDirectFaults::closingTheWindowDuringAFloodNeitherWaitsNorCrashes()
{
    // The window goes while its connection's thread reads and decodes a flood
    // as fast as the server writes it: it goes at once, the thread with it,
    // and the server sees the connection close.
    QByteArray block;
    for (int i = 0; i < 640; ++i)
        block += QByteArray(98, char('a' + i % 26)) + "\xC3\xA9\r\n";
    std::atomic<bool> stoppedByPeer{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        while (ThreadedServer::writeAll(client, block.constData(), std::size_t(block.size()), stopping)) {
        }
        stoppedByPeer = !stopping;
    });
    QVERIFY(server.isListening());
    connectWindow();
    QTRY_VERIFY2(pane()->length() > (8 << 20), "the flood should be pouring in");

    QElapsedTimer clock;
    clock.start();
    f->window->close();
    f->window.reset();
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("closing took %1 ms").arg(clock.elapsed())));
    QTRY_VERIFY2(stoppedByPeer.load(), "the server should see the connection go with the window");
    // The fixture's window, for what follows.
    f->window = std::make_unique<TForm1>(clientLibrary());
    f->window->show();
}

void TestDirectFaults::bytesThatAreNoTextShowAsReplacementsAndLineBreaks_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("shown");
    const QString replacement(QChar(0xfffd));
    QTest::newRow("NUL bytes stay in the text")
        << QByteArrayLiteral("\0a\0\0b\0") << QStringLiteral("\u0000a\u0000\u0000b\u0000");
    QTest::newRow("bytes FF FE: one replacement each")
        << QByteArray("<a>\xff\xfe</a>") << "<a>" + replacement + replacement + "</a>";
    QTest::newRow("overlong slash C0 AF: two replacements")
        << QByteArray("x\xc0\xafy") << "x" + replacement + replacement + "y";
    QTest::newRow("encoded surrogate ED A0 80: three replacements")
        << QByteArray("\xed\xa0\x80!") << replacement.repeated(3) + "!";
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf") << replacement.repeated(2);
    QTest::newRow("character cut off by the close") << QByteArray("tail\xe2\x82") << "tail" + replacement;
    QTest::newRow("lone CR at the very end") << QByteArray("line\r") << QStringLiteral("line\n");
    QTest::newRow("CR CR LF at the very end") << QByteArray("a\r\r\n") << QStringLiteral("a\n\n");
    QTest::newRow("only a CR") << QByteArray("\r") << QStringLiteral("\n");
}

void TestDirectFaults::bytesThatAreNoTextShowAsReplacementsAndLineBreaks()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, shown);
    std::atomic<bool> sendNow{false};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        while (!sendNow && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ThreadedServer::writeAll(client, sent.constData(), std::size_t(sent.size()), stopping);
        ::shutdown(client, SHUT_WR); // then the server closes
        ThreadedServer::waitForPeerClose(client, stopping);
    });
    QVERIFY(server.isListening());
    connectWindow();
    sendNow = true;

    QTRY_VERIFY2(!f->window->activeConnection(), "the server closing should end the connection");
    QCOMPARE(pane()->text(), shown);
    QVERIFY(f->boxes.empty());
}

QTEST_MAIN(TestDirectFaults)
#include "tst_direct_faults.moc"
