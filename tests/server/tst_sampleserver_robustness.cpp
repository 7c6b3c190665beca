// Nothing a client sends may stop the sample server from answering others.
#include "ServerConnection.h"
#include "ServerProcess.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

enum class Ending { Close, Abort };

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

private:
    ServerProcess server_;
};

void TestSampleServerRobustness::initTestCase()
{
    QVERIFY(server_.start());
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
    QTest::newRow("text and stray end tags") << QByteArray("hello </a></b> ]]> --> ?>").repeated(20000) << Ending::Close;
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
        QVERIFY(hostile.connectTo(server_.port()));
        hostile.send(input);
        if (ending == Ending::Abort) {
            hostile.socket().abort();
        } else {
            hostile.socket().disconnectFromHost();
            QVERIFY(hostile.waitForClose());
        }
    }
    ServerConnection next;
    QVERIFY(next.connectTo(server_.port()));
    next.send("<ShowPnA><Item productId=\"P-1002\" quantity=\"7\"/></ShowPnA>");
    QVERIFY(next.waitForMessages(2));
    QCOMPARE(rootName(next.messages().at(1)), QStringLiteral("PriceAndAvailability"));
    QVERIFY(server_.isRunning());
}

void TestSampleServerRobustness::answersARequestTooLongWithAnError()
{
    ServerConnection client;
    QVERIFY(client.connectTo(server_.port()));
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
    ServerProcess quiet;
    QVERIFY(quiet.start({QStringLiteral("--no-greeting")}));
    ServerConnection client;
    QVERIFY(client.connectTo(quiet.port()));
    client.send(QByteArray("<ShowPnA/>\r\n").repeated(requests));
    const QByteArray reply = kDeclarationLine + "<PriceAndAvailability/>\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(client.received().count(reply), qsizetype(requests), 60000);
    QCOMPARE(client.received().size(), requests * reply.size());
}

QTEST_GUILESS_MAIN(TestSampleServerRobustness)
#include "tst_sampleserver_robustness.moc"
