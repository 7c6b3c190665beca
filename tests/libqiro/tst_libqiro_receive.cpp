// How the library turns the server's byte stream into messages for the callback:
// whole documents, each once, in order, however TCP splits or joins them.
#include "MessageRecorder.h"
#include "ProcessFigures.h"
#include "RecordingServer.h"
#include "StderrCapture.h"
#include "qiro.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// 64 << 20 is 67,108,864 bytes (64 MiB); the limit rows send documents of exactly this size and of
// one byte more.
constexpr qint64 kMessageLimit = 64 << 20; // the documented bound

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// A document of exactly `size` bytes: <a>xxx...</a>.
QByteArray documentOfSize(qint64 size)
{
    // The seven subtracted bytes are the three of "<a>" and the four of "</a>"; for size 10 the
    // result is "<a>xxx</a>". Sizes below 7 are not meant to be passed.
    return "<a>" + QByteArray(size - 7, 'x') + "</a>";
}

// Counts numbered flood messages per callback and checks they never go back.
struct FloodCounter {
    std::atomic<qint64> count{0};
    std::atomic<qint64> lastNumber{-1};
    std::atomic<bool> outOfOrder{false};

    void take(const char *message)
    {
        // The number is read from the text after the first six bytes and before the last three.
        const qint64 number = QByteArray(message).mid(6).chopped(3).toLongLong();
        // exchange stores the new number and returns the previous one; any number that is not
        // above the previous one, a repeat included, flags disorder. Because lastNumber starts at
        // -1, a first message numbered 0 passes.
        if (number <= lastNumber.exchange(number))
            outOfOrder = true;
        ++count;
    }
};

// Globals, because a receive callback is a plain function with no context argument; they are never
// reset.
FloodCounter firstCounter;
FloodCounter secondCounter;

void countIntoFirst(const char *message)
{
    firstCounter.take(message);
}

void countIntoSecond(const char *message)
{
    secondCounter.take(message);
}

} // namespace

class TestLibqiroReceive : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void streamIsCutIntoWholeMessages_data();
    void streamIsCutIntoWholeMessages();
    void messageLargerThanAnyBufferArrivesWhole();
    void messageWithNulByteIsSeenUpToTheNul();
    void messageOverTheLimitIsDroppedAndCuttingGoesOn_data();
    void messageOverTheLimitIsDroppedAndCuttingGoesOn();
    void neverFinishedMessageKeepsMemoryBounded();
    void changingTheCallbackWhileMessagesFlowIsSafe();

private:
    std::unique_ptr<RecordingServer> m_server;
};

void TestLibqiroReceive::init()
{
    recorder().clear();
    QIRORegisterReceive(recordMessage);
    // Each test gets a fresh server, so the library's connection always has index 0.
    m_server = std::make_unique<RecordingServer>();
    QVERIFY(m_server->listen());
    QVERIFY(QIROConnect("127.0.0.1", m_server->port()));
    QTRY_COMPARE(m_server->connectionCount(), 1);
}

void TestLibqiroReceive::cleanup()
{
    // The disconnect comes before the server is destroyed.
    QIRODisconnect();
    QIRORegisterReceive(nullptr);
    m_server.reset();
}

void TestLibqiroReceive::streamIsCutIntoWholeMessages_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<qsizetype>("pieceSize"); // 0: the whole stream in one write

    struct Stream {
        const char *name;
        QByteArray bytes;
        QList<QByteArray> messages;
    };
    const QByteArray hello = "<Hello><Win32WindowHandle>0</Win32WindowHandle></Hello>";
    const QByteArray catalog = "<Catalog><Product id=\"1\">Pen</Product></Catalog>";
    // Every "</a>" and ">" inside the attribute values, the CDATA section, the comment and the
    // processing instruction must be skipped; only the final "</a>" closes the document.
    const QByteArray tricky = "<a x=\"</a>\" y='>'><![CDATA[</a>]]><!-- </a> --><?pi </a>?></a>";
    const Stream streams[] = {
        {"one document", catalog, {catalog}},
        {"greeting and reply as the server frames them",
         kDeclaration + hello + "\r\n" + kDeclaration + catalog + "\r\n",
         {kDeclaration + hello, kDeclaration + catalog}},
        {"three documents joined", "<a/><b>2</b><c/>", {"<a/>", "<b>2</b>", "<c/>"}},
        {"end tags inside quotes, CDATA, comments and PIs", tricky + "<b/>", {tricky, "<b/>"}},
        {"stray bytes between documents are dropped", "<a/>\r\n junk </x> <b/>", {"<a/>", "<b/>"}},
    };
    // Each stream yields three rows, one per piece size, so the table has 15 rows.
    for (const Stream &stream : streams) {
        QTest::addRow("%s, in one write", stream.name) << stream.bytes << stream.messages << qsizetype(0);
        QTest::addRow("%s, byte by byte", stream.name) << stream.bytes << stream.messages << qsizetype(1);
        QTest::addRow("%s, in 7-byte pieces", stream.name) << stream.bytes << stream.messages << qsizetype(7);
    }
}

void TestLibqiroReceive::streamIsCutIntoWholeMessages()
{
    QFETCH(const QByteArray, stream);
    QFETCH(const QList<QByteArray>, messages);
    QFETCH(const qsizetype, pieceSize);

    // A marker after the stream shows when everything before it was handled.
    const QByteArray marker = "<End/>";
    if (pieceSize == 0) {
        m_server->write(0, stream + marker);
    } else {
        m_server->writeInPieces(0, stream + marker, pieceSize);
    }

    QTRY_VERIFY_WITH_TIMEOUT(recorder().messages().contains(marker), 20000);
    // The marker must be the last message and nothing unexpected may come before it.
    QCOMPARE(recorder().messages(), messages + QList<QByteArray>{marker});
}

void TestLibqiroReceive::messageLargerThanAnyBufferArrivesWhole()
{
    QByteArray big = kDeclaration + "<Catalog>";
    while (big.size() < 5'000'000)
        big += "<Product id=\"" + QByteArray::number(big.size()) + "\"/>";
    big += "</Catalog>";

    // <After/> behind the CRLF shows that cutting goes on after the large document.
    m_server->write(0, big + "\r\n<After/>");

    QTRY_COMPARE_WITH_TIMEOUT(recorder().count(), qsizetype(2), 30000);
    const QList<QByteArray> received = recorder().messages();
    QCOMPARE(received.first().size(), big.size());
    QCOMPARE(received.first(), big);
    QCOMPARE(received.last(), QByteArray("<After/>"));
}

void TestLibqiroReceive::messageWithNulByteIsSeenUpToTheNul()
{
    // The callback gets a C string: a NUL inside a message ends it there.
    m_server->write(0, QByteArray("<a>before\0after</a><b/>", 23));

    QTRY_COMPARE(recorder().count(), qsizetype(2));
    QCOMPARE(recorder().messages(), (QList<QByteArray>{"<a>before", "<b/>"}));
}

void TestLibqiroReceive::messageOverTheLimitIsDroppedAndCuttingGoesOn_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("exactly at the limit: delivered") << kMessageLimit << true;
    QTest::newRow("one byte over the limit: dropped") << kMessageLimit + 1 << false;
}

void TestLibqiroReceive::messageOverTheLimitIsDroppedAndCuttingGoesOn()
{
    QFETCH(const qint64, size);
    QFETCH(const bool, delivered);

    // Debug output is on and stderr is captured before the write, so the drop report is caught.
    QIRODebugEnable(1);
    StderrCapture debugOutput;
    const QByteArray document = documentOfSize(size);
    m_server->write(0, document + "<Next/>");

    // <Next/> arriving in both rows shows that cutting resumes after a dropped document.
    QTRY_VERIFY_WITH_TIMEOUT(recorder().messages().contains("<Next/>"), 60000);
    QIRODebugEnable(0);
    const QList<QByteArray> lines = debugOutput.finishLibraryLines();

    const QList<QByteArray> messages = recorder().messages();
    QCOMPARE(messages.size(), delivered ? 2 : 1);
    if (delivered)
        QVERIFY(messages.first() == document);
    const bool reported = std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) {
        return line.contains("dropped a message") && line.contains("limit");
    });
    // The report must appear in just the row where the document was dropped.
    QCOMPARE(reported, !delivered);
}

void TestLibqiroReceive::neverFinishedMessageKeepsMemoryBounded()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("sanitizers keep shadow and freed memory, so the process size says nothing here");
#endif
    // Five times the limit of one unfinished document: if the library kept it
    // all, this process would grow by that much.
    constexpr qint64 kStreamed = 5 * kMessageLimit;
    const qint64 before = ProcessFigures::residentBytes();
    // Guards against a failed reading, which would make the growth check meaningless.
    QVERIFY(before > 0);

    m_server->write(0, "<Endless>");
    m_server->stream(0, kStreamed, [](qint64, qint64 size) { return QByteArray(size, 'y'); });
    // Waits until every byte has left the server's socket, so the library has had all of them to
    // read.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->streamFinished() && m_server->socket(0)->bytesToWrite() == 0, 120000);

    const qint64 grown = ProcessFigures::residentBytes() - before;
    QVERIFY2(grown < 2 * kMessageLimit, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    QVERIFY(QIROConnected());

    m_server->write(0, "</Endless><Next/>");
    QTRY_VERIFY_WITH_TIMEOUT(recorder().messages().contains("<Next/>"), 30000);
    // Only <Next/> arrives: the oversized document is not delivered even once its end tag comes.
    QCOMPARE(recorder().messages(), QList<QByteArray>{"<Next/>"});
}

void TestLibqiroReceive::changingTheCallbackWhileMessagesFlowIsSafe()
{
    m_server->startFlood(0);
    QTRY_VERIFY(m_server->floodedMessages() > 10000);

    std::atomic<bool> switched{false};
    std::jthread switcher([&switched] {
        // 20000 switches cycle through the first counter, the second counter and no callback; the
        // registration after the loop leaves the first counter in place.
        for (int i = 0; i < 20000; ++i) {
            switch (i % 3) {
            case 0:
                QIRORegisterReceive(countIntoFirst);
                break;
            case 1:
                QIRORegisterReceive(countIntoSecond);
                break;
            default:
                QIRORegisterReceive(nullptr);
                break;
            }
        }
        QIRORegisterReceive(countIntoFirst);
        switched = true;
    });
    // The event loop keeps the flood going while the callback changes.
    QTRY_VERIFY_WITH_TIMEOUT(switched, 60000);
    switcher.join();

    // After the last switch every new message reaches the first counter.
    const qint64 settled = firstCounter.count;
    QTRY_VERIFY(firstCounter.count > settled + 1000);
    m_server->stopFlood();
    QIRODisconnect();

    // The sum may fall below the flooded count, since messages that arrive while no callback is
    // registered are not counted, but a sum above it would mean a message was delivered twice.
    QVERIFY(firstCounter.count + secondCounter.count <= m_server->floodedMessages());
    QVERIFY(!firstCounter.outOfOrder);
    QVERIFY(!secondCounter.outOfOrder);
}

QTEST_GUILESS_MAIN(TestLibqiroReceive)
#include "tst_libqiro_receive.moc"
