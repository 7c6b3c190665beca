// What QIROSend puts on the wire: the texts' bytes exactly, in order, nothing
// added, whatever their size and from whichever thread.
#include "ProcessFigures.h"
#include "RecordingServer.h"
#include "SilentPeer.h"
#include "StderrCapture.h"
#include "qiro.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The send queue's bound for the test that reaches it, lowered from 256 MiB so
// the test stays light; the library reads it at connect time.
constexpr qint64 kQueueLimit = 8 << 20;

// Text number `n` of `size` bytes, each filled with its own letter so that a
// byte out of place shows.
QByteArray numberedText(int n, qint64 size)
{
    QByteArray text = "<t n=\"" + QByteArray::number(n) + "\">";
    text += QByteArray(size - text.size() - 4, char('a' + n % 26));
    return text + "</t>";
}

// The N in the library's "dropped N bytes not yet written" line; 0 without one.
qint64 droppedBytes(const QList<QByteArray> &lines)
{
    static const QRegularExpression dropped(QStringLiteral("dropped (\\d+) bytes? not yet written"));
    for (const QByteArray &line : lines) {
        const auto match = dropped.match(QString::fromLatin1(line));
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return 0;
}

} // namespace

class TestLibqiroSend : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textsArriveExactlyAndInOrder_data();
    void textsArriveExactlyAndInOrder();
    void sendsFromManyThreadsKeepEachThreadsOrder();
    void sendRightBeforeDisconnectStillArrives();
    void sendWithoutConnectionIsDroppedNotKept();
    void peerThatNeverReadsClosesTheConnectionAtTheBound_data();
    void peerThatNeverReadsClosesTheConnectionAtTheBound();

private:
    void connectTo(RecordingServer &server);

    std::unique_ptr<RecordingServer> m_server;
};

void TestLibqiroSend::init()
{
    m_server = std::make_unique<RecordingServer>();
    QVERIFY(m_server->listen());
    connectTo(*m_server);
}

void TestLibqiroSend::cleanup()
{
    QIRODisconnect();
    QIRODebugEnable(0);
    qunsetenv("QIRO_SEND_QUEUE_LIMIT");
    m_server.reset();
}

void TestLibqiroSend::connectTo(RecordingServer &server)
{
    const qsizetype before = server.connectionCount();
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), before + 1);
}

void TestLibqiroSend::textsArriveExactlyAndInOrder_data()
{
    // A null QByteArray in `texts` stands for a NULL pointer.
    QTest::addColumn<QList<QByteArray>>("texts");

    QTest::newRow("one document") << QList<QByteArray>{"<?xml version=\"1.0\"?>\r\n<ShowCatalog/>\r\n"};

    QList<QByteArray> many;
    for (int i = 0; i < 1000; ++i)
        many.append("<Request n=\"" + QByteArray::number(i) + "\">" + QByteArray(i % 97, 'x') + "</Request>");
    QTest::newRow("a thousand documents, back to back, in order") << many;

    QByteArray big;
    big.reserve(5'000'100);
    big += "<Catalog>";
    while (big.size() < 5'000'000)
        big += "<Item id=\"" + QByteArray::number(big.size()) + "\">a product</Item>\r\n";
    big += "</Catalog>";
    QTest::newRow("a 5 MB document") << QList<QByteArray>{big};

    QByteArray everyByte;
    for (int byte = 1; byte < 256; ++byte)
        everyByte += char(byte);
    QTest::newRow("every byte value but NUL, unchanged") << QList<QByteArray>{"<a>", everyByte, "</a>"};

    QTest::newRow("empty and NULL texts add nothing")
        << QList<QByteArray>{"<a/>", QByteArray(""), QByteArray(), "<b/>"};
}

void TestLibqiroSend::textsArriveExactlyAndInOrder()
{
    QFETCH(const QList<QByteArray>, texts);

    QByteArray expected;
    for (const QByteArray &text : texts) {
        QIROSend(text.isNull() ? nullptr : text.constData());
        expected += text;
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_server->received(0).size() >= expected.size(), 30000);
    QCOMPARE(m_server->received(0), expected);
}

void TestLibqiroSend::sendsFromManyThreadsKeepEachThreadsOrder()
{
    constexpr int kThreads = 4;
    constexpr int kSendsPerThread = 500;

    std::vector<std::thread> senders;
    for (int thread = 0; thread < kThreads; ++thread) {
        senders.emplace_back([thread] {
            for (int n = 0; n < kSendsPerThread; ++n) {
                const QByteArray text =
                    "<m t=\"" + QByteArray::number(thread) + "\" n=\"" + QByteArray::number(n) + "\"/>";
                QIROSend(text.constData()); // the buffer dies right after: the library must have copied it
            }
        });
    }
    for (auto &sender : senders)
        sender.join();

    const QRegularExpression message(QStringLiteral("<m t=\"(\\d)\" n=\"(\\d+)\"/>"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->received(0).count("<m ") >= kThreads * kSendsPerThread, 30000);

    // The whole stream must be made of whole messages, each thread's in its order.
    const QString stream = QString::fromLatin1(m_server->received(0));
    int next[kThreads] = {};
    qsizetype at = 0;
    while (at < stream.size()) {
        const auto match =
            message.match(stream, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        QVERIFY2(match.hasMatch(), qPrintable("broken message at offset " + QString::number(at)));
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[thread]);
        ++next[thread];
        at = match.capturedEnd();
    }
    for (const int sent : next)
        QCOMPARE(sent, kSendsPerThread);
}

void TestLibqiroSend::sendRightBeforeDisconnectStillArrives()
{
    // What the socket takes at once goes out before the close; a few KiB always fit.
    const QByteArray last = "<CreateOrder>" + QByteArray(4000, 'o') + "</CreateOrder>";
    QIROSend("<ShowCatalog/>");
    QIROSend(last.constData());
    QIRODisconnect();

    QTRY_VERIFY(m_server->isClosed(0));
    QCOMPARE(m_server->received(0), "<ShowCatalog/>" + last);
}

void TestLibqiroSend::sendWithoutConnectionIsDroppedNotKept()
{
    QIRODisconnect();
    QIROSend("<Lost/>");
    QTRY_VERIFY(m_server->isClosed(0));

    connectTo(*m_server);
    QIROSend("<Kept/>");
    QTRY_COMPARE(m_server->received(1), QByteArray("<Kept/>"));
    QCOMPARE(m_server->received(0), QByteArray());
}

void TestLibqiroSend::peerThatNeverReadsClosesTheConnectionAtTheBound_data()
{
    QTest::addColumn<qint64>("textSize");
    QTest::addColumn<int>("texts"); // sent until the connection closes

    // Without a bound all of them would be queued, 128 MiB.
    QTest::newRow("many texts of 1 MiB") << qint64(1 << 20) << 128;
    QTest::newRow("one text longer than the bound") << kQueueLimit + 1 << 1;
}

void TestLibqiroSend::peerThatNeverReadsClosesTheConnectionAtTheBound()
{
    QFETCH(const qint64, textSize);
    QFETCH(const int, texts);

    SilentPeer peer;
    QVERIFY(peer.isListening());
    qputenv("QIRO_SEND_QUEUE_LIMIT", QByteArray::number(kQueueLimit));
    QVERIFY(QIROConnect("127.0.0.1", peer.port()));
    qunsetenv("QIRO_SEND_QUEUE_LIMIT");
    QVERIFY(peer.accept(5000));

    StderrCapture capture;
    QIRODebugEnable(1);
    const qint64 residentBefore = ProcessFigures::residentBytes();
    int refused = -1; // the texts before it were queued
    for (int n = 0; n < texts && refused < 0; ++n) {
        QIROSend(numberedText(n, textSize).constData()); // returns at once, however full the queue
        if (!QIROConnected())
            refused = n;
    }
    const qint64 residentGrowth = ProcessFigures::residentBytes() - residentBefore;
    QIROSend("<AfterTheClose/>");
    QByteArray received;
    const bool closed = peer.readUntilClosed(30000, received);
    QIRODisconnect();
    QIRODebugEnable(0);
    const QList<QByteArray> lines = capture.finishLibraryLines();

    // The send that would pass the bound closed the connection, before the
    // queue grew far beyond it.
    QVERIFY2(refused >= 0, "the connection stood through every send");
    QByteArray queued;
    for (int n = 0; n < refused; ++n)
        queued += numberedText(n, textSize);
    QVERIFY2(queued.size() <= 2 * kQueueLimit, qPrintable(QStringLiteral("%1 bytes queued").arg(queued.size())));
    QCOMPARE(QIROConnected(), 0);
    const auto refusal = std::find_if(lines.begin(), lines.end(), [&](const QByteArray &line) {
        return line.contains("send of " + QByteArray::number(textSize) + " bytes refused") &&
               line.contains("limit is " + QByteArray::number(kQueueLimit)) && line.contains("closing the connection");
    });
    QVERIFY2(refusal != lines.end(), lines.join('\n').constData());
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QByteArray &line) { return line.contains("send ignored, not connected: 16 bytes"); }));

    // Nothing vanished unreported: the peer got a prefix of what was queued and
    // then the end of the connection, and the debug output owns up to the rest.
    QVERIFY2(closed, "the connection stayed open on the peer's side");
    QVERIFY(queued.startsWith(received));
    QCOMPARE(received.size() + droppedBytes(lines), queued.size());

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed memory in quarantine, so resident size says nothing there.
    QVERIFY2(residentGrowth < 4 * kQueueLimit,
             qPrintable(QStringLiteral("resident memory grew by %1 bytes").arg(residentGrowth)));
#else
    Q_UNUSED(residentGrowth);
#endif
}

QTEST_GUILESS_MAIN(TestLibqiroSend)
#include "tst_libqiro_send.moc"
