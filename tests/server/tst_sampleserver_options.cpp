// The sample server's test options: --record, --flood, --close-after, --chunk,
// --delay.
#include "SampleServerProcess.h"
#include "ServerConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each slot starts its own server with the option under test and checks its effect over a real
// connection.
class TestSampleServerOptions : public QObject {
    Q_OBJECT

private slots:
    void recordsExactBytes();
    void floodsExactly_data();
    void floodsExactly();
    void closesAfterEnoughRequests();
    void writesInChunks();
    void delaysReplies();
};

void TestSampleServerOptions::recordsExactBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("wire.bin"));
    SampleServerProcess server;
    QVERIFY(server.start({QStringLiteral("--record"), path}));

    // Garbage, a request cut in two, binary bytes and a second connection.
    const QList<QByteArray> first = {QByteArray("junk \r\n\0\xff", 10), QByteArray("<ShowCata"),
                                     QByteArray("log/>\r\n")};
    const QByteArray second = "<ShowPnA><Item productId=\"P-1001\"/></ShowPnA>";
    ServerConnection a;
    QVERIFY(a.connectTo(server.port()));
    QByteArray expected;
    // expected collects every byte in the order it is sent, across both connections.
    for (const QByteArray &piece : first) {
        a.send(piece);
        expected += piece;
    }
    // The reply to ShowCatalog needs the last piece. Once two messages are in, all of a's bytes
    // have reached the server before b connects, which fixes their order in the record.
    QVERIFY(a.waitForMessages(2));
    ServerConnection b;
    QVERIFY(b.connectTo(server.port()));
    b.send(second);
    expected += second;
    // Waiting for b's reply means the server has read b's bytes before the file is opened.
    QVERIFY(b.waitForMessages(2));

    QFile recorded(path);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // The record must be exactly the bytes sent, in order, with none of the replies.
    QCOMPARE(recorded.readAll(), expected);
}

void TestSampleServerOptions::floodsExactly_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("one line, 3 MB and a bit") << "line" << qint64(3 * 1024 * 1024 + 7);
    QTest::newRow("lines, ending in a partial line") << "lines" << qint64(3 * 1024 * 1024 + 7);
    QTest::newRow("lines, ending in a one-byte line") << "lines" << qint64(73 + 401);
    QTest::newRow("lines, whole lines only") << "lines" << qint64(73 + 5000);
    QTest::newRow("one line, smallest flood") << "line" << qint64(70);
}

void TestSampleServerOptions::floodsExactly()
{
    QFETCH(QString, shape);
    QFETCH(qint64, bytes);

    SampleServerProcess server;
    // With no greeting, the received bytes are the flood alone. Closing after the one request
    // marks where the flood ends.
    QVERIFY(server.start({QStringLiteral("--no-greeting"), QStringLiteral("--close-after"), QStringLiteral("1"),
                          QStringLiteral("--flood"), QString::number(bytes), QStringLiteral("--flood-shape"), shape}));
    ServerConnection client;
    QVERIFY(client.connectTo(server.port()));
    client.send("<ShowCatalog/>");
    QVERIFY(client.waitForClose(60000));

    const QByteArray flood = client.received();
    // The byte count is exact, with the declaration and the final CR LF included.
    QCOMPARE(qint64(flood.size()), bytes);
    QVERIFY(flood.startsWith(kDeclarationLine));
    QVERIFY(flood.endsWith("</Flood>\r\n"));
    QVERIFY(wellFormed(flood));
    // The flood without its declaration line and its final CR LF.
    const QByteArray document = flood.mid(kDeclarationLine.size()).chopped(2);
    if (shape == QLatin1String("line")) {
        QVERIFY(!document.contains('\r') && !document.contains('\n'));
        return;
    }
    // <Flood shape="lines">, text lines of 100 bytes with their CR LF (the last
    // may be shorter), </Flood>.
    const QList<QByteArray> lines = document.split('\n');
    QVERIFY(lines.size() >= 2);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        // Adds back the '\n' that split removed. A 99-byte piece ending in '\r' is therefore a
        // full 100-byte line. Only the last text line may be shorter.
        const qsizetype withCrLf = lines[i].size() + 1;
        if (i + 2 < lines.size())
            QCOMPARE(withCrLf, qsizetype(100));
        else
            QVERIFY(withCrLf <= 100);
        QVERIFY(lines[i].endsWith('\r'));
    }
    QVERIFY(lines.last().endsWith("</Flood>"));
}

void TestSampleServerOptions::closesAfterEnoughRequests()
{
    SampleServerProcess server;
    // The third request goes unanswered. The client gets the greeting and two replies, then the
    // close, and those three messages are every byte received.
    QVERIFY(server.start({QStringLiteral("--close-after"), QStringLiteral("2")}));
    ServerConnection client;
    QVERIFY(client.connectTo(server.port()));
    client.send("<ShowCatalog/><ShowPnA/><GetProdQuote/>");
    QVERIFY(client.waitForClose());
    const QList<QByteArray> messages = client.messages();
    QCOMPARE(messages.size(), 3);
    QCOMPARE(rootName(messages[1]), QStringLiteral("Catalog"));
    QCOMPARE(rootName(messages[2]), QStringLiteral("PriceAndAvailability"));
    QCOMPARE(messages.join(), client.received());
}

void TestSampleServerOptions::writesInChunks()
{
    SampleServerProcess server;
    QVERIFY(server.start({QStringLiteral("--chunk"), QStringLiteral("7")}));
    ServerConnection client;
    QVERIFY(client.connectTo(server.port()));
    client.send("<SetClientProps><Win32WindowHandle>77</Win32WindowHandle></SetClientProps>");
    QVERIFY(client.waitForMessages(2));
    const QList<QByteArray> messages = client.messages();
    QCOMPARE(rootName(messages[0]), QStringLiteral("Hello"));
    // The 40-byte declaration line is followed by '<', so Hello starts at zero-based index 41,
    // which is 42 counted from 1.
    QCOMPARE(messages[0].indexOf("Hello") + 1, 42);
    // The reply carries the handle that the request set.
    QCOMPARE(elementText(messages[1], QStringLiteral("Win32WindowHandle")), QStringLiteral("77"));
    // Pieces a few milliseconds apart cannot all arrive in one read.
    QVERIFY2(client.readCount() > 2, qPrintable(QString::number(client.readCount())));
}

void TestSampleServerOptions::delaysReplies()
{
    constexpr int delayMs = 400;
    SampleServerProcess server;
    // With no greeting, the first message is the delayed reply. The timer starts before the
    // request goes out, so the elapsed time covers the whole delay.
    QVERIFY(server.start({QStringLiteral("--no-greeting"), QStringLiteral("--delay"), QString::number(delayMs)}));
    ServerConnection client;
    QVERIFY(client.connectTo(server.port()));
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    client.send("<ShowCatalog/>");
    QVERIFY(client.waitForMessages(1));
    QVERIFY(sinceRequest.elapsed() >= delayMs);
}

QTEST_GUILESS_MAIN(TestSampleServerOptions)
#include "tst_sampleserver_options.moc"
