// Nothing a client sends may stop the sample server from answering others.
#include "SampleServerProcess.h"
#include "ServerConnection.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <limits>

namespace {

enum class Ending { Close, Abort };

QByteArray catalogWithAttributes(int count)
{
    QByteArray request = "<ShowCatalog";
    for (int i = 0; i < count; ++i)
        request += " a" + QByteArray::number(i) + "=\"x\"";
    return request + "/>";
}

// Nanoseconds from the last byte of `request` to the end of its reply. The
// rest goes first and is read meanwhile, so that only the work on the whole
// request is timed, not how its bytes travel.
qint64 answerTime(ServerConnection &client, const QByteArray &request)
{
    const qsizetype before = client.messages().size();
    client.send(request.chopped(1));
    while (client.socket().bytesToWrite() > 0) {
        if (!client.socket().waitForBytesWritten(20000))
            return -1;
    }
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    client.send(request.right(1));
    while (client.messages().size() <= before) {
        if (!client.socket().waitForReadyRead(120000))
            return -1;
    }
    return timer.nsecsElapsed();
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestSampleServerRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void survivesHostileInput_data();
    void survivesHostileInput();
    void answersARequestTooLongWithAnError();
    void answersThousandsOfRequestsSentAtOnce();
    void attributeCostGrowsLinearly();
    void servesOthersWhileAnsweringAHostileRequest_data();
    void servesOthersWhileAnsweringAHostileRequest();

private:
    SampleServerProcess m_server;
};

void TestSampleServerRobustness::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestSampleServerRobustness::survivesHostileInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Ending>("ending");

    QByteArray noise(512 * 1024, Qt::Uninitialized);
    QRandomGenerator random(20240613);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    QTest::newRow("random bytes") << noise << Ending::Close;
    QTest::newRow("text and stray end tags")
        << QByteArray("hello </a></b> ]]> --> ?>").repeated(20000) << Ending::Close;
    QTest::newRow("a document that never ends")
        << "<ShowCatalog><Category>" + QByteArray(12 * 1024 * 1024, 'x') << Ending::Close;
    QTest::newRow("a comment that never ends") << "<ShowCatalog><!--" + QByteArray(1024 * 1024, '-') << Ending::Close;
    QTest::newRow("half a request, then a reset") << QByteArray("<CreateOrder><Line productId=\"P-10") << Ending::Abort;
    QTest::newRow("requests, then a reset before the replies")
        << QByteArray("<ShowCatalog/>").repeated(5000) << Ending::Abort;
}

void TestSampleServerRobustness::survivesHostileInput()
{
    QFETCH(QByteArray, input);
    QFETCH(Ending, ending);
    {
        ServerConnection hostile;
        QVERIFY(hostile.connectTo(m_server.port()));
        hostile.send(input);
        if (ending == Ending::Abort) {
            hostile.socket().abort();
        } else {
            hostile.socket().disconnectFromHost();
            QVERIFY(hostile.waitForClose());
        }
    }
    ServerConnection next;
    QVERIFY(next.connectTo(m_server.port()));
    next.send("<ShowPnA><Item productId=\"P-1002\" quantity=\"7\"/></ShowPnA>");
    QVERIFY(next.waitForMessages(2));
    QCOMPARE(rootName(next.messages().at(1)), QStringLiteral("PriceAndAvailability"));
    QVERIFY(m_server.isRunning());
}

void TestSampleServerRobustness::answersARequestTooLongWithAnError()
{
    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    // Longer than any request the server reads (8 MiB); well-formed, so only
    // its length is at fault.
    client.send("<ShowCatalog><Category>" + QByteArray(9 * 1024 * 1024, 'y') + "</Category></ShowCatalog>");
    client.send("<ShowCatalog/>");
    QVERIFY(client.waitForMessages(3, 60000));
    const QList<QByteArray> messages = client.messages();
    QCOMPARE(rootName(messages[1]), QStringLiteral("Error"));
    QCOMPARE(elementText(messages[1], QStringLiteral("Code")), QStringLiteral("RequestTooLong"));
    QCOMPARE(rootName(messages[2]), QStringLiteral("Catalog"));
}

void TestSampleServerRobustness::answersThousandsOfRequestsSentAtOnce()
{
    // Far more requests than the server keeps replies waiting for, so it must
    // stop reading and start again as the replies leave. Without a greeting
    // nothing else is on its way to keep the writing going.
    constexpr int requests = 20000;
    SampleServerProcess quiet;
    QVERIFY(quiet.start({QStringLiteral("--no-greeting")}));
    ServerConnection client;
    QVERIFY(client.connectTo(quiet.port()));
    client.send(QByteArray("<ShowPnA/>\r\n").repeated(requests));
    const QByteArray reply = kDeclarationLine + "<PriceAndAvailability/>\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(client.received().count(reply), qsizetype(requests), 60000);
    QCOMPARE(client.received().size(), requests * reply.size());
}

void TestSampleServerRobustness::attributeCostGrowsLinearly()
{
    // Four times the attributes may cost four times as much, or twice that on a
    // busy machine, but not sixteen times: the best of a few tries each. Once
    // read, a request is cut and answered at its last byte.
    const QByteArray small = catalogWithAttributes(10000);
    const QByteArray large = catalogWithAttributes(40000);
    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.waitForMessages(1)); // the greeting
    qint64 bestSmall = std::numeric_limits<qint64>::max();
    qint64 bestLarge = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const qint64 smallTime = answerTime(client, small);
        const qint64 largeTime = answerTime(client, large);
        QVERIFY2(smallTime > 0 && largeTime > 0, "no answer");
        bestSmall = qMin(bestSmall, smallTime);
        bestLarge = qMin(bestLarge, largeTime);
    }
    QVERIFY2(bestLarge <= 8 * bestSmall, qPrintable(QStringLiteral("10 k attributes: %1 ms, 40 k: %2 ms")
                                                        .arg(double(bestSmall) / 1e6)
                                                        .arg(double(bestLarge) / 1e6)));
}

void TestSampleServerRobustness::servesOthersWhileAnsweringAHostileRequest_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("400 k attributes in one element") << catalogWithAttributes(400000);

    // Every name is looked up among the declarations in scope, newest first.
    QByteArray namespaces = "<ShowCatalog>";
    for (int level = 0; level < 60; ++level) {
        namespaces += "<n";
        for (int i = 0; i < 60; ++i)
            namespaces += " xmlns:n" + QByteArray::number(level * 60 + i) + "=\"urn:n\"";
        namespaces += ">";
    }
    namespaces += QByteArray("<n0:e n0:a=\"x\" n0:b=\"x\"/>").repeated(19000) + QByteArray("</n>").repeated(60) +
                  "</ShowCatalog>";
    QTest::newRow("names looked up among thousands of namespaces") << namespaces;

    QByteArray attributeList = "<!DOCTYPE ShowCatalog [";
    for (int i = 0; i < 40000; ++i)
        attributeList += "<!ATTLIST e a" + QByteArray::number(i) + " CDATA \"x\">";
    QTest::newRow("a DTD defining 40 k attributes") << attributeList + "]><ShowCatalog/>";

    QTest::newRow("entities expanding to megabytes")
        << "<!DOCTYPE ShowCatalog [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]><ShowCatalog><Category>" +
               QByteArray("&e;").repeated(10000) + "</Category></ShowCatalog>";

    QTest::newRow("parameter entities declaring attributes for every element")
        << "<!DOCTYPE ShowCatalog [<!ENTITY % p \"<!ATTLIST e a CDATA 'x'>\">" + QByteArray("%p;").repeated(3000) +
               "]><ShowCatalog>" + QByteArray("<e/>").repeated(5000) + "</ShowCatalog>";
}

void TestSampleServerRobustness::servesOthersWhileAnsweringAHostileRequest()
{
    QFETCH(QByteArray, request);

    ServerConnection hostile;
    ServerConnection other;
    QVERIFY(hostile.connectTo(m_server.port()));
    QVERIFY(other.connectTo(m_server.port()));
    QVERIFY(hostile.waitForMessages(1));
    QVERIFY(other.waitForMessages(1));
    hostile.send(request);
    // The other request goes once the server has the hostile one whole, so
    // that it finds the server at work on it.
    while (hostile.socket().bytesToWrite() > 0)
        QVERIFY(hostile.socket().waitForBytesWritten(20000));
    QTest::qWait(200);
    other.send("<ShowPnA><Item productId=\"P-1002\" quantity=\"7\"/></ShowPnA>");
    // Generous: bounded work answers both within milliseconds.
    QVERIFY2(other.waitForMessages(2, 20000), "the other client's request waited");
    QCOMPARE(rootName(other.messages().at(1)), QStringLiteral("PriceAndAvailability"));
    QVERIFY2(hostile.waitForMessages(2, 20000), "the hostile request is not answered");
    const QByteArray answer = hostile.messages().at(1);
    QCOMPARE(rootName(answer), QStringLiteral("Error"));
    QCOMPARE(elementText(answer, QStringLiteral("Code")), QStringLiteral("RequestTooComplex"));
}

QTEST_GUILESS_MAIN(TestSampleServerRobustness)
#include "tst_sampleserver_robustness.moc"
