/*
 * Drives ClientSocket the way the window does, through a SocketUser that logs each notification as
 * a string, against RecordingServer or, for precise timing, a ThreadedServer on its own thread.
 * init builds a fresh server, socket and user for each test, and cleanup tears them down in
 * reverse order. Most checks compare the whole event log exactly. Waits use QTRY with kPatience.
 * The ending tests then wait kQuietSpell more to prove that nothing else arrives.
 */
#include "RecordingServer.h"
#include "ThreadedServer.h"

#include "ClientSocket.h"
#include "ReceivedTextDecoder.h"
#include "ReceivedTextStream.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

constexpr int kPatience = 30000; // ms; generous, the machine is shared
constexpr int kQuietSpell = 300; // ms in which nothing more may happen

// Bytes whose every megabyte differs from the others, so that lost, doubled or
// reordered pieces show.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 10) * 3 + (i >> 20));
    return bytes;
}

quint16 portNobodyListensOn()
{
    QTcpServer probe;
    // If listen fails, serverPort() is 0 and the row would try port 0.
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // free again once the probe is gone
}

// Uses the socket the way the window does, and keeps a log of what it heard.
class SocketUser : public QObject {
public:
    explicit SocketUser(ClientSocket &socket, ClientConnection::Arrival arrival = ClientConnection::Arrival::Bytes)
    {
        // Set before any connection exists, so every connection the socket makes uses this arrival
        // mode.
        socket.setArrival(arrival);
        connect(&socket, &ClientSocket::connected, this, [this](ClientConnection *c) {
            events << QStringLiteral("connected");
            connection = c;
            everConnected << c;
        });
        connect(&socket, &ClientSocket::disconnected, this, [this](ClientConnection *c) {
            // A disconnect from some connection other than the current one is logged differently.
            // No expected list contains that entry, so it fails the comparison.
            events << (c == connection ? QStringLiteral("disconnected") : QStringLiteral("disconnected (stranger)"));
            connection = nullptr;
        });
        connect(&socket, &ClientSocket::dataArrived, this, [this](ClientConnection *c) {
            const QString event = c == connection ? QStringLiteral("data") : QStringLiteral("data (stranger)");
            // Consecutive data notifications are logged once, so logs compare equal however the
            // bytes were split; dataNotifications still counts each one.
            if (events.isEmpty() || events.last() != event)
                events << event;
            QByteArray piece;
            // Both the byte and the text channel are drained on every notification. Only the
            // channel for the chosen arrival mode should fill, which the last test checks.
            c->receiveInto(piece);
            received += piece;
            const ReceivedText arrived = c->takeText();
            for (const ReceivedText::Piece &text : arrived.pieces())
                receivedText +=
                    text.wide ? QString::fromUtf16(text.wideText(), text.length)
                              : QString::fromLatin1(reinterpret_cast<const char *>(text.narrowText()), text.length);
            ++dataNotifications;
        });
        connect(&socket, &ClientSocket::socketError, this,
                [this](const QString &message) { events << QStringLiteral("error: ") + message; });
    }

    QStringList events;
    ClientConnection *connection = nullptr; // as the window's activeConnection
    // QPointer goes null once a connection object is deleted, which lets a test see the old
    // connection being released.
    QList<QPointer<ClientConnection>> everConnected;
    QByteArray received;
    QString receivedText;
    int dataNotifications = 0;
};

// Bytes written that the peer's system has not acknowledged yet.
int unacknowledged(int socket)
{
    int bytes = 0;
    // SIOCOUTQ reports the send queue not yet acknowledged; -1 signals a failed ioctl.
    return ::ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

struct Send {
    enum Kind { Text, Stream } kind;
    QByteArray bytes;
};
using Sends = QList<Send>;

} // namespace

// Required for QTest::addColumn<Sends> to accept the list type.
Q_DECLARE_METATYPE(Sends)

class TestClientSocket : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsAndDisconnects();
    void hostAndPortHoldWhileActive();
    void sendsReachTheWireWholeAndInOrder_data();
    void sendsReachTheWireWholeAndInOrder();
    void everyArrivedByteIsDelivered();
    void serverClosingIsANormalEnd_data();
    void serverClosingIsANormalEnd();
    void resetByThePeerIsReported_data();
    void resetByThePeerIsReported();
    void failedConnectsAreReported_data();
    void failedConnectsAreReported();
    void nothingFollowsTheEnd_data();
    void nothingFollowsTheEnd();
    void theEndComesAfterWhatArrivedBeforeIt_data();
    void theEndComesAfterWhatArrivedBeforeIt();

private:
    // Connects the socket to the server and waits for both ends to see it.
    void connectToServer();

    std::unique_ptr<RecordingServer> server;
    std::unique_ptr<ClientSocket> socket;
    std::unique_ptr<SocketUser> user;
};

void TestClientSocket::init()
{
    // The user is made after the socket it listens to, and cleanup resets them in reverse, so the
    // user's slots are gone before the socket is destroyed.
    server = std::make_unique<RecordingServer>();
    server->keepReceiveBuffersSmall();
    QVERIFY(server->listen());
    socket = std::make_unique<ClientSocket>();
    user = std::make_unique<SocketUser>(*socket);
}

void TestClientSocket::cleanup()
{
    user.reset();
    socket.reset();
    server.reset();
}

void TestClientSocket::connectToServer()
{
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(server->port());
    socket->setActive(true);
    // The client's notification and the server's accept come from separate event sources, so both
    // are awaited.
    QTRY_COMPARE_WITH_TIMEOUT(user->events, QStringList{"connected"}, kPatience);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 1, kPatience);
}

void TestClientSocket::connectsAndDisconnects()
{
    // A new socket is inactive, with port 0 and an empty host.
    QVERIFY(!socket->isActive());
    QCOMPARE(socket->port(), quint16(0));
    QVERIFY(socket->host().isEmpty());

    socket->setHost(QStringLiteral("localhost"));
    socket->setPort(server->port());
    socket->setActive(true);
    QVERIFY(socket->isActive());
    QVERIFY2(user->events.isEmpty(), "notifications come from the event loop, not from setActive");
    QTRY_COMPARE_WITH_TIMEOUT(user->events, QStringList{"connected"}, kPatience);
    QVERIFY(user->connection);

    // Connecting again while connected changes nothing.
    socket->setActive(true);
    user->connection->sendText("ping");
    QTRY_COMPARE_WITH_TIMEOUT(server->received(), QByteArray("ping"), kPatience);
    // Still one connection, so the second setActive(true) did not reconnect.
    QCOMPARE(server->connectionCount(), 1);

    socket->setActive(false);
    // Compared without waiting: setActive(false) delivers the disconnected notification before it
    // returns.
    QCOMPARE(user->events, (QStringList{"connected", "disconnected"}));
    QVERIFY(!socket->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(server->isClosed(), kPatience);
    // The connection object may be deleted later through the event loop, hence the timed wait.
    QTRY_VERIFY2_WITH_TIMEOUT(user->everConnected.first().isNull(), "the old connection object is released", kPatience);

    // A new start makes a new connection.
    socket->setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(user->events, (QStringList{"connected", "disconnected", "connected"}), kPatience);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, kPatience);
    user->connection->sendText("again");
    QTRY_COMPARE_WITH_TIMEOUT(server->received(), QByteArray("again"), kPatience);
}

void TestClientSocket::hostAndPortHoldWhileActive()
{
    connectToServer();
    // A failed QTRY in the helper only returns from the helper, so the test has to stop here
    // itself.
    if (QTest::currentTestFailed())
        return;
    socket->setHost(QStringLiteral("elsewhere.invalid"));
    socket->setPort(quint16(server->port() + 1));
    // While the socket is active, the new host and port are ignored.
    QCOMPARE(socket->host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(socket->port(), server->port());

    socket->setActive(false);
    socket->setHost(QStringLiteral("localhost"));
    socket->setPort(quint16(server->port() + 1));
    // Once the socket is inactive, the same setters take effect.
    QCOMPARE(socket->host(), QStringLiteral("localhost"));
    QCOMPARE(socket->port(), quint16(server->port() + 1));
}

void TestClientSocket::sendsReachTheWireWholeAndInOrder_data()
{
    QTest::addColumn<Sends>("sends");
    // The server does not read until every send has been made, so that the
    // first big stream is still being written when the next sends come.
    QTest::addColumn<bool>("holdServer");

    const QByteArray document("<?xml version=\"1.0\"?>\r\n<ShowCatalog/>\r\n");
    // The explicit length of 12 keeps the embedded NUL and the bytes after it.
    const QByteArray rawBytes("a\0b\r\n\xff\xfe%s%n", 12);
    // Each is 16 MiB, far beyond the server's 64 KiB receive buffer, so the write stays under way
    // while the server holds.
    const QByteArray big1 = pattern(16 << 20, 'A');
    const QByteArray big2 = pattern(16 << 20, 'B');

    QTest::newRow("text: bytes unchanged, NUL and high bytes included") << Sends{{Send::Text, rawBytes}} << false;
    QTest::newRow("stream: bytes unchanged") << Sends{{Send::Stream, rawBytes + document}} << false;
    QTest::newRow("text then stream: text first, nothing between")
        << Sends{{Send::Text, "<SetClientProps>123</SetClientProps>"}, {Send::Stream, document}} << false;
    QTest::newRow("a second stream while the first is still being written: both whole, in order")
        << Sends{{Send::Stream, big1}, {Send::Stream, big2}} << true;
    QTest::newRow("text and streams while a stream is being written keep their order")
        << Sends{{Send::Stream, big1}, {Send::Text, rawBytes}, {Send::Stream, document}, {Send::Text, "end"}} << true;
}

void TestClientSocket::sendsReachTheWireWholeAndInOrder()
{
    QFETCH(Sends, sends);
    QFETCH(bool, holdServer);
    connectToServer();
    if (QTest::currentTestFailed())
        return;

    // Held rows stop the server before anything is sent.
    server->setReading(!holdServer);
    QByteArray expected;
    for (qsizetype i = 0; i < sends.size(); ++i) {
        const Send &send = sends[i];
        if (send.kind == Send::Text)
            user->connection->sendText(send.bytes);
        else
            user->connection->sendStream(send.bytes);
        expected += send.bytes;
        // Only after the first send: every later send is queued while that stream still has bytes
        // to write.
        if (holdServer && i == 0) {
            // Let the first stream run into the stopped server.
            QTRY_VERIFY_WITH_TIMEOUT(server->unreadBytes() > 0, kPatience);
            QVERIFY2(user->connection->bytesToWrite() > 0, "the first stream is still being written");
        }
    }
    // Resuming also drains what the server's socket buffered while held.
    server->setReading(true);

    // The size is waited for first, so a failure reports counts; the contents are compared once.
    QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), expected.size(), kPatience);
    QVERIFY2(server->received() == expected, "the bytes on the wire are the bytes sent, in order");
    // Any socketError would show as an entry starting with error: in the joined log.
    QVERIFY(!user->events.join('|').contains("error"));
}

void TestClientSocket::everyArrivedByteIsDelivered()
{
    connectToServer();
    if (QTest::currentTestFailed())
        return;
    const QByteArray reply = pattern(8 << 20, 'r');
    server->send(reply);
    QTRY_COMPARE_WITH_TIMEOUT(user->received.size(), reply.size(), kPatience);
    QVERIFY(user->received == reply);
    // The 8 MiB reply arrives in many notifications, yet the log shows a single data entry because
    // repeats are collapsed.
    QVERIFY2(user->dataNotifications > 1, "the reply came in many pieces");
    QCOMPARE(user->events, (QStringList{"connected", "data"}));
}

void TestClientSocket::serverClosingIsANormalEnd_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("closes without a word") << QByteArray();
    QTest::newRow("sends a reply, then closes at once") << QByteArray("<?xml version=\"1.0\"?>\r\n<Bye/>\r\n");
    QTest::newRow("sends megabytes, then closes at once") << pattern(4 << 20, 'c');
}

void TestClientSocket::serverClosingIsANormalEnd()
{
    QFETCH(QByteArray, reply);
    connectToServer();
    if (QTest::currentTestFailed())
        return;
    // An empty row closes without sending anything, so no data event is expected.
    if (!reply.isEmpty())
        server->send(reply);
    server->closeConnection();

    // The socket going inactive is how the client shows it saw the end.
    QTRY_VERIFY_WITH_TIMEOUT(!socket->isActive(), kPatience);
    QVERIFY(user->received == reply);
    QStringList expected{"connected"};
    if (!reply.isEmpty())
        expected << "data";
    expected << "disconnected";
    QCOMPARE(user->events, expected);
}

void TestClientSocket::resetByThePeerIsReported_data()
{
    QTest::addColumn<QByteArray>("pendingStream");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("reset while idle: the read fails")
        << QByteArray() << QStringLiteral("Windows socket error: Connection reset by peer (104), on API 'recv'");
    QTest::newRow("reset while a stream is being written: the send fails")
        << pattern(16 << 20, 's')
        << QStringLiteral("Windows socket error: Connection reset by peer (104), on API 'send'");
}

void TestClientSocket::resetByThePeerIsReported()
{
    QFETCH(QByteArray, pendingStream);
    QFETCH(QString, expectedError);
    connectToServer();
    if (QTest::currentTestFailed())
        return;
    if (!pendingStream.isEmpty()) {
        server->setReading(false);
        user->connection->sendStream(pendingStream);
        // The reset must land while the client still has the stream to send, so the error comes
        // from send rather than recv.
        QTRY_VERIFY_WITH_TIMEOUT(server->unreadBytes() > 0, kPatience);
    }
    server->resetConnection();

    QTRY_VERIFY_WITH_TIMEOUT(!socket->isActive(), kPatience);
    // The order is fixed: disconnected first, then the error.
    QCOMPARE(user->events, (QStringList{"connected", "disconnected", "error: " + expectedError}));
}

void TestClientSocket::failedConnectsAreReported_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QString>("expectedError"); // a pattern

    QTest::newRow("nothing listens on the port")
        << QStringLiteral("127.0.0.1") << portNobodyListensOn() << QStringLiteral("^Asynchronous socket error 111$");
    QTest::newRow("nothing listens on the port of localhost")
        << QStringLiteral("localhost") << portNobodyListensOn() << QStringLiteral("^Asynchronous socket error 111$");
    // The .invalid domain never resolves; the resolver answers at once.
    QTest::newRow("the name cannot be looked up")
        << QStringLiteral("no-such-host.invalid") << quint16(17943)
        << QStringLiteral("^Windows socket error: \\S.* \\(-?\\d+\\), on API 'ASync Lookup'$");
}

void TestClientSocket::failedConnectsAreReported()
{
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(QString, expectedError);

    socket->setHost(host);
    socket->setPort(port);
    socket->setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(!socket->isActive(), kPatience);
    // A failed connect leaves only the error, with neither connected nor disconnected.
    QCOMPARE(user->events.size(), 1);
    // mid(1) drops the row's leading caret so the anchor sits before the prefix. For example,
    // ^Asynchronous socket error 111$ becomes ^error: Asynchronous socket error 111$.
    QVERIFY2(QRegularExpression("^error: " + expectedError.mid(1)).match(user->events.first()).hasMatch(),
             qPrintable(user->events.first()));

    // The socket is ready for the next attempt.
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(server->port());
    socket->setActive(true);
    // A second entry appearing, and it being connected, shows the socket recovered.
    QTRY_COMPARE_WITH_TIMEOUT(user->events.size(), 2, kPatience);
    QCOMPARE(user->events.last(), QStringLiteral("connected"));
}

// Endings in awkward orders: each must leave exactly the notifications listed
// and nothing after them, whatever was still under way.
void TestClientSocket::nothingFollowsTheEnd_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("expectedEvents");

    // Empty lists: a socket closed before it connected must report nothing at all.
    QTest::newRow("closed before the lookup started") << "close at once" << QStringList{};
    QTest::newRow("closed while looking up and connecting") << "close while connecting" << QStringList{};
    QTest::newRow("destroyed while connecting") << "destroy while connecting" << QStringList{};
    QTest::newRow("closed twice") << "close twice" << QStringList{"connected", "disconnected"};
    QTest::newRow("closed with data waiting to be read")
        << "close with data waiting" << QStringList{"connected", "disconnected"};
    QTest::newRow("closed while a stream is being written")
        << "close while sending" << QStringList{"connected", "disconnected"};
    QTest::newRow("destroyed while a stream is being written") << "destroy while sending" << QStringList{"connected"};
    // The server leaves unread bytes behind, so the system resets the connection.
    QTest::newRow("the server closes while a stream is being written")
        << "server closes while sending"
        << QStringList{"connected", "disconnected",
                       "error: Windows socket error: Connection reset by peer (104), on API 'send'"};
}

void TestClientSocket::nothingFollowsTheEnd()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, expectedEvents);
    // The connection's own thread may have connected before the window looks
    // again: then the socket was connected when it was closed, and says so.
    const auto connectedMeanwhile = [&](const QStringList &whenConnected) {
        if (user->events == QStringList{"connected"})
            expectedEvents = whenConnected;
    };

    socket->setHost(QStringLiteral("localhost"));
    socket->setPort(server->port());
    socket->setActive(true);
    if (scenario == "close at once") {
        socket->setActive(false);
    } else if (scenario == "close while connecting") {
        // Runs a single pass of pending events, which may or may not already include the connected
        // notification.
        QCoreApplication::processEvents(); // the connect has begun
        connectedMeanwhile({"connected", "disconnected"});
        socket->setActive(false);
    } else if (scenario == "destroy while connecting") {
        QCoreApplication::processEvents();
        connectedMeanwhile({"connected"});
        // The socket is gone from here on, hence the null check at the end.
        socket.reset();
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(user->events, QStringList{"connected"}, kPatience);
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 1, kPatience);
        if (scenario == "close twice") {
            socket->setActive(false);
            socket->setActive(false);
        } else if (scenario == "close with data waiting") {
            // Closing the client before the event loop runs means none of these bytes is
            // delivered, so no data entry is expected.
            server->send(pattern(1 << 20, 'w'));
            server->closeConnection();
            socket->setActive(false);
        } else {
            // Same setup as the reset test: the server holds and the stream fills its buffer, so
            // the end comes mid-send.
            server->setReading(false);
            user->connection->sendStream(pattern(16 << 20, 'x'));
            QTRY_VERIFY_WITH_TIMEOUT(server->unreadBytes() > 0, kPatience);
            if (scenario == "close while sending")
                socket->setActive(false);
            else if (scenario == "destroy while sending")
                socket.reset();
            else
                server->closeConnection();
        }
    }
    // After the expected log appears, a quiet spell follows and the log must still be unchanged,
    // proving nothing came later.
    QTRY_COMPARE_WITH_TIMEOUT(user->events, expectedEvents, kPatience);
    QTest::qWait(kQuietSpell);
    QCOMPARE(user->events, expectedEvents);
    // The socket is null after the destroy scenarios.
    if (socket)
        QVERIFY(!socket->isActive());
}

void TestClientSocket::theEndComesAfterWhatArrivedBeforeIt_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("asText");
    QTest::addColumn<QStringList>("expectedEvents");
    const QStringList closed{"connected", "data", "disconnected"};
    const QStringList reset =
        closed + QStringList{"error: Windows socket error: Connection reset by peer (104), on API 'recv'"};
    QTest::newRow("closed right after a reply, bytes") << false << false << closed;
    QTest::newRow("closed right after a reply, decoded") << false << true << closed;
    QTest::newRow("reset right after a reply, bytes") << true << false << reset;
    QTest::newRow("reset right after a reply, decoded") << true << true << reset;
}

void TestClientSocket::theEndComesAfterWhatArrivedBeforeIt()
{
    // The reply and the end reach the connection's thread while the window's
    // thread is busy, so that both wait for it together: it hears the reply
    // first, whole, then the end. The reply ends inside a character, which the
    // end shows as a replacement.
    QFETCH(bool, reset);
    QFETCH(bool, asText);
    QFETCH(QStringList, expectedEvents);
    // 3 MiB of pattern, then a short tail whose last two bytes begin a character that never
    // completes.
    const QByteArray reply = pattern(3 << 20, 'e') + "\r\n<End>caf\xC3\xA9\xE2\x82";
    // Shared with the server thread: go releases the write, and sent reports that the reply and
    // the end are out.
    std::atomic<bool> go{false};
    std::atomic<bool> sent{false};
    ThreadedServer server(0, [&](int client, const std::atomic<bool> &stopping) {
        while (!go && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ThreadedServer::writeAll(client, reply.constData(), std::size_t(reply.size()), stopping))
            return;
        // Every byte is in the client's system before the end goes after it.
        while (unacknowledged(client) > 0 && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reset)
            ThreadedServer::resetOnClose(client);
        sent = true;
    });
    QVERIFY(server.isListening());
    // Replaces the user from init with one in this row's arrival mode; the old user's slots go
    // with it.
    user = std::make_unique<SocketUser>(*socket,
                                        asText ? ClientConnection::Arrival::Text : ClientConnection::Arrival::Bytes);
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(server.port());
    socket->setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(user->events, QStringList{"connected"}, kPatience);
    // The window's thread does not look while the server writes and ends.
    go = true;
    while (!sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The end also gets time to reach the connection's thread before the window's thread looks
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    QTRY_COMPARE_WITH_TIMEOUT(user->events, expectedEvents, kPatience);
    if (asText) {
        ReceivedTextDecoder decoder;
        // finish() emits whatever the decoder makes of the unfinished last character, which must
        // also have reached the user.
        const QString expected = decoder.decode(reply);
        QVERIFY2(user->receivedText == expected + decoder.finish(), "the text arrived whole before the end");
        QVERIFY(user->received.isEmpty());
        // Zero shows that none of the decoding was done on the test's own thread.
        QCOMPARE(ReceivedTextStream::bytesDecodedOnThisThread(), 0); // all of it on the connection's thread
    } else {
        QVERIFY2(user->received == reply, "the bytes arrived whole before the end");
        QVERIFY(user->receivedText.isEmpty());
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_clientsocket.moc"
