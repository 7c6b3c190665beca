// What the sample server says: the greeting, replies in order however the
// requests are cut, error replies, requests at the bounds of what it reads,
// quantities, text not in UTF-8, the sample requests, both loopbacks.
#include "SampleServerProcess.h"
#include "ServerConnection.h"

#include <QFile>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

namespace {

// `<name a0="x" a1="x" ...>` with `count` attributes, then `rest`.
QByteArray withAttributes(const QByteArray &name, int count, const QByteArray &rest = "/>")
{
    // For example, withAttributes("a", 2) gives <a a0="x" a1="x"/>.
    QByteArray tag = "<" + name;
    for (int i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + "=\"x\"";
    return tag + rest;
}

// A ShowCatalog request whose DTD defines `count` attributes of ShowCatalog,
// whose defaults hold `defaultBytes` bytes in all.
QByteArray withAttributeDefinitions(int count, int defaultBytes)
{
    QByteArray list = "<!DOCTYPE ShowCatalog [<!ATTLIST ShowCatalog";
    for (int i = 0; i < count; ++i) {
        // Spreads defaultBytes over the definitions, one extra byte to each of the first
        // defaultBytes % count. For 4 and 1025, the first default has 257 bytes and the other
        // three have 256.
        const int bytes = defaultBytes / count + (i < defaultBytes % count ? 1 : 0);
        list += " d" + QByteArray::number(i) + " CDATA \"" + QByteArray(bytes, 'v') + "\"";
    }
    return list + ">]><ShowCatalog/>";
}

// A ShowCatalog request whose DTD holds `count` entity declarations, whose
// category refers to the first one `references` times.
QByteArray withEntities(int count, int references)
{
    QByteArray dtd = "<!DOCTYPE ShowCatalog [";
    for (int i = 0; i < count; ++i)
        dtd += "<!ENTITY e" + QByteArray::number(i) + " \"Office\">";
    // Only e0 is referred to. The other declarations only add to the DTD's count.
    return dtd + "]><ShowCatalog><Category>" + QByteArray("&e0;").repeated(references) + "</Category></ShowCatalog>";
}

// A ShowCatalog request that declares `count` namespaces, 32 to an element
// (fewer than one element may have attributes).
QByteArray withNamespaces(int count)
{
    QByteArray open;
    QByteArray close;
    // Each further group of 32 opens a nested Note. close is built in reverse so the end tags
    // nest. For 65, this gives ShowCatalog, Note and Note with 32, 32 and 1 declarations.
    for (int first = 0; first < count; first += 32) {
        const QByteArray name = first == 0 ? "ShowCatalog" : "Note";
        open += "<" + name;
        for (int i = first; i < qMin(count, first + 32); ++i)
            open += " xmlns:n" + QByteArray::number(i) + "=\"urn:n" + QByteArray::number(i) + "\"";
        open += ">";
        close.prepend("</" + name + ">");
    }
    return open + close;
}

QByteArray encoded(const char *encoding, const QString &text)
{
    // Gives the text's bytes in the named encoding. Rows that want a mark add it themselves.
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

} // namespace

// Most slots use one shared server. A few start their own to try an option or a port that is
// already taken.
class TestSampleServerProtocol : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void greetsEachConnection();
    void sendsNoGreetingWhenTold();
    void answersInOrder_data();
    void answersInOrder();
    void answersErrors_data();
    void answersErrors();
    void resolvesNoExternalEntity();
    void answersRequestsAtTheBounds_data();
    void answersRequestsAtTheBounds();
    void answersQuantities_data();
    void answersQuantities();
    void answersTextNotInUtf8WithAnError_data();
    void answersTextNotInUtf8WithAnError();
    void answersTheSampleRequests_data();
    void answersTheSampleRequests();
    void listensOnBothLoopbacks_data();
    void listensOnBothLoopbacks();
    void exitsWhenThePortIsTaken();

private:
    // The server shared by every slot that needs no options of its own.
    SampleServerProcess m_server;
};

void TestSampleServerProtocol::initTestCase()
{
    // Fails early, naming the path, when the program is not there.
    QVERIFY2(QFile::exists(SampleServerProcess::program()), qPrintable(SampleServerProcess::program()));
    QVERIFY(m_server.start());
}

void TestSampleServerProtocol::greetsEachConnection()
{
    // Two connections in turn, so each must get its own greeting.
    for (int connection = 0; connection < 2; ++connection) {
        ServerConnection client;
        QVERIFY(client.connectTo(m_server.port()));
        QVERIFY(client.waitForMessages(1));
        const QByteArray greeting = client.messages().first();
        // The greeting is everything received so far, so nothing else came with it.
        QCOMPARE(greeting, client.received());
        QVERIFY(greeting.startsWith(kDeclarationLine));
        QVERIFY(greeting.endsWith("</Hello>\r\n"));
        // The 40-byte declaration line and '<' put Hello at index 41, which is 42 counted from 1.
        QCOMPARE(greeting.indexOf("Hello") + 1, 42); // counted from 1
        QCOMPARE(rootName(greeting), QStringLiteral("Hello"));
        QCOMPARE(elementText(greeting, QStringLiteral("Win32WindowHandle")), QStringLiteral("0"));
    }
}

void TestSampleServerProtocol::sendsNoGreetingWhenTold()
{
    SampleServerProcess quiet;
    QVERIFY(quiet.start({QStringLiteral("--no-greeting")}));
    ServerConnection client;
    QVERIFY(client.connectTo(quiet.port()));
    client.send("<ShowCatalog/>");
    QVERIFY(client.waitForMessages(1));
    // Without a greeting, the first message is the reply.
    QCOMPARE(rootName(client.messages().first()), QStringLiteral("Catalog"));
}

void TestSampleServerProtocol::answersInOrder_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<int>("pieceBytes"); // 0: one write
    QTest::addColumn<QStringList>("replies");

    // A declaration line and a comment come before the element, so the request is more than a bare
    // element.
    const QByteArray catalog =
        kDeclarationLine + "<!-- catalog, please -->\r\n<ShowCatalog><Category>Office</Category></ShowCatalog>";
    const QByteArray order =
        "<CreateOrder><Customer id=\"C-1\"/><Line productId=\"P-1001\" quantity=\"3\"/></CreateOrder>";
    QTest::newRow("a request split byte by byte") << catalog << 1 << QStringList{"Catalog"};
    QTest::newRow("two requests joined in one write")
        << catalog + order << 0 << QStringList{"Catalog", "OrderConfirmation"};
    // Requests joined with CR LF and with a bare LF, sent in five-byte pieces that cut through
    // tags.
    QTest::newRow("three requests in five-byte pieces")
        << order + "\r\n" + catalog + "\n<ShowPnA><Item productId=\"P-2001\"/></ShowPnA>" << 5
        << QStringList{"OrderConfirmation", "Catalog", "PriceAndAvailability"};
}

void TestSampleServerProtocol::answersInOrder()
{
    QFETCH(QByteArray, requests);
    QFETCH(int, pieceBytes);
    QFETCH(QStringList, replies);

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.waitForMessages(1)); // the greeting
    if (pieceBytes == 0) {
        // With 0 the requests go in one write. Otherwise they go in pieces of pieceBytes each, the
        // last possibly shorter.
        client.send(requests);
    } else {
        for (qsizetype at = 0; at < requests.size(); at += pieceBytes)
            client.send(requests.mid(at, pieceBytes));
    }
    QVERIFY(client.waitForMessages(1 + int(replies.size())));
    const QList<QByteArray> messages = client.messages();
    // Exactly this many messages, so no extra reply came.
    QCOMPARE(messages.size(), 1 + replies.size());
    for (int i = 0; i < replies.size(); ++i)
        QCOMPARE(rootName(messages[1 + i]), replies[i]);
}

void TestSampleServerProtocol::answersErrors_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("code");

    QTest::newRow("unknown request") << QByteArray("<NoSuchRequest><X/></NoSuchRequest>") << "UnknownRequest";
    QTest::newRow("tags that do not match") << QByteArray("<ShowCatalog><a></ShowCatalog></a>") << "MalformedRequest";
    QTest::newRow("attribute without quotes") << QByteArray("<ShowCatalog max=3/>") << "MalformedRequest";
    QTest::newRow("undeclared entity") << QByteArray("<ShowCatalog>&nothing;</ShowCatalog>") << "MalformedRequest";
    // Ten levels, each referring ten times to the one below, so a9 would expand to 16 × 10^9
    // characters. The row expects MalformedRequest.
    QByteArray bomb = "<!DOCTYPE ShowCatalog [<!ENTITY a0 \"aaaaaaaaaaaaaaaa\">";
    for (int level = 1; level < 10; ++level) {
        bomb += QStringLiteral("<!ENTITY a%1 \"").arg(level).toLatin1();
        for (int i = 0; i < 10; ++i)
            bomb += QStringLiteral("&a%1;").arg(level - 1).toLatin1();
        bomb += "\">";
    }
    bomb += "]><ShowCatalog><Category>&a9;</Category></ShowCatalog>";
    QTest::newRow("entity expansion bomb") << bomb << "MalformedRequest";
    // 200 nested elements.
    QTest::newRow("elements nested too deeply")
        << QByteArray("<a>").repeated(200) + QByteArray("</a>").repeated(200) << "RequestTooComplex";

    // One past each bound on a request's shape (answersRequestsAtTheBounds has them at the bound).
    QTest::newRow("65 attributes in one element") << withAttributes("ShowCatalog", 65) << "RequestTooComplex";
    // 2001 elements of 50 attributes each make 100050 attributes.
    QTest::newRow("more than 100000 attributes in all")
        << "<ShowCatalog>" + withAttributes("a", 50).repeated(2001) + "</ShowCatalog>"
        << "RequestTooComplex";
    // 257 references to one entity.
    QTest::newRow("257 entity references") << withEntities(1, 257) << "RequestTooComplex";
    QTest::newRow("1025 DTD declarations") << withEntities(1025, 1) << "RequestTooComplex";
    // 65 definitions with one byte of default each.
    QTest::newRow("65 attribute definitions") << withAttributeDefinitions(65, 65) << "RequestTooComplex";
    // 1025 default bytes spread over four definitions.
    QTest::newRow("1025 bytes of attribute defaults") << withAttributeDefinitions(4, 1025) << "RequestTooComplex";
    QTest::newRow("an attribute default that refers to an entity")
        << QByteArray("<!DOCTYPE ShowCatalog [<!ENTITY e \"x\"><!ATTLIST ShowCatalog d CDATA \"&e;\">]><ShowCatalog/>")
        << "RequestTooComplex";
    QTest::newRow("a parameter entity")
        << QByteArray("<!DOCTYPE ShowCatalog [<!ENTITY % p \"<!ENTITY e 'x'>\">%p;]><ShowCatalog/>")
        << "RequestTooComplex";
    QTest::newRow("65 namespace declarations") << withNamespaces(65) << "RequestTooComplex";
}

void TestSampleServerProtocol::answersErrors()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, code);

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    client.send(request);
    client.send("<ShowCatalog/>"); // still answered after the error
    // The greeting, the error reply, and the catalog.
    QVERIFY(client.waitForMessages(3));
    const QList<QByteArray> messages = client.messages();
    QCOMPARE(rootName(messages[1]), QStringLiteral("Error"));
    QCOMPARE(elementText(messages[1], QStringLiteral("Code")), code);
    // An error must carry both a code and a non-empty message.
    QVERIFY(!elementText(messages[1], QStringLiteral("Message")).isEmpty());
    QCOMPARE(rootName(messages[2]), QStringLiteral("Catalog"));
}

void TestSampleServerProtocol::resolvesNoExternalEntity()
{
    // A temporary file with known content, which the request names as an external entity.
    QTemporaryFile secret;
    QVERIFY(secret.open());
    secret.write("secret-file-content");
    secret.close();
    const QByteArray request = "<!DOCTYPE ShowCatalog [<!ENTITY x SYSTEM \"file://" + secret.fileName().toUtf8() +
                               "\">]><ShowCatalog><Category>&x;</Category></ShowCatalog>";
    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    client.send(request);
    QVERIFY(client.waitForMessages(2));
    QVERIFY(!client.received().contains("secret-file-content"));
}

void TestSampleServerProtocol::answersRequestsAtTheBounds_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("64 attributes in one element") << withAttributes("ShowCatalog", 64) << "Catalog";
    // 2000 elements of 50 attributes each make exactly 100000.
    QTest::newRow("100000 attributes in all")
        << "<ShowCatalog>" + withAttributes("a", 50).repeated(2000) + "</ShowCatalog>"
        << "Catalog";
    QTest::newRow("256 entity references") << withEntities(1, 256) << "Catalog";
    QTest::newRow("1024 DTD declarations") << withEntities(1024, 1) << "Catalog";
    QTest::newRow("64 attribute definitions") << withAttributeDefinitions(64, 64) << "Catalog";
    QTest::newRow("1024 bytes of attribute defaults") << withAttributeDefinitions(4, 1024) << "Catalog";
    // Each of the 300 items has two predefined entity references and two character references.
    // That is 1200 references, past the 256 allowed, yet the row expects a normal reply.
    QTest::newRow("predefined entities and character references do not count")
        << "<ShowPnA>" + QByteArray("<Item productId=\"P-1001&amp;&lt;&#65;&#x41;\"/>").repeated(300) + "</ShowPnA>"
        << "PriceAndAvailability";
    // Two elements with 32 declarations each.
    QTest::newRow("64 namespace declarations") << withNamespaces(64) << "Catalog";
}

void TestSampleServerProtocol::answersRequestsAtTheBounds()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, reply);

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    client.send(request);
    QVERIFY(client.waitForMessages(2));
    const QByteArray answer = client.messages().at(1);
    // Only the first 400 bytes of the answer go into the failure message.
    QVERIFY2(rootName(answer) == reply, answer.left(400).constData());
}

void TestSampleServerProtocol::answersQuantities_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("contains"); // in the reply

    // A valid first item puts the quantity under test in item 2, which the error text must name.
    const auto pna = [](const QByteArray &quantity) {
        return "<ShowPnA><Item productId=\"P-1002\" quantity=\"7\"/><Item productId=\"P-1001\" quantity=\"" + quantity +
               "\"/></ShowPnA>";
    };
    const auto quote = [](const QByteArray &quantity) {
        // A single product, so the error text must name product 1.
        return "<GetProdQuote><Product id=\"P-2001\" quantity=\"" + quantity + "\"/></GetProdQuote>";
    };
    QTest::newRow("ShowPnA, more digits than any integer")
        << pna("99999999999999999999") << "Error"
        << QByteArray("Item 2 (product 'P-1001') has the quantity '99999999999999999999'");
    QTest::newRow("ShowPnA, negative") << pna("-5") << "Error" << QByteArray("quantity '-5'");
    QTest::newRow("ShowPnA, zero") << pna("0") << "Error" << QByteArray("quantity '0'");
    QTest::newRow("ShowPnA, one past the range") << pna("1000001") << "Error" << QByteArray("quantity '1000001'");
    QTest::newRow("ShowPnA, a fraction") << pna("2.5") << "Error" << QByteArray("quantity '2.5'");
    QTest::newRow("ShowPnA, empty") << pna("") << "Error" << QByteArray("quantity ''");
    QTest::newRow("GetProdQuote, negative")
        << quote("-5") << "Error" << QByteArray("Product 1 (product 'P-2001') has the quantity '-5'");
    QTest::newRow("GetProdQuote, not a number") << quote("many") << "Error" << QByteArray("quantity 'many'");
    QTest::newRow("ShowPnA, the top of the range")
        << pna("1000000") << "PriceAndAvailability" << QByteArray("quantity=\"1000000\"");
    QTest::newRow("ShowPnA, without a quantity: one") << QByteArray("<ShowPnA><Item productId=\"P-1001\"/></ShowPnA>")
                                                      << "PriceAndAvailability" << QByteArray("quantity=\"1\"");
    QTest::newRow("GetProdQuote, spaces around") << quote(" 20 ") << "ProductQuote" << QByteArray("quantity=\"20\"");
}

void TestSampleServerProtocol::answersQuantities()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, reply);
    QFETCH(QByteArray, contains);

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    client.send(request);
    QVERIFY(client.waitForMessages(2));
    const QByteArray answer = client.messages().at(1);
    QVERIFY2(rootName(answer) == reply, answer.constData());
    QVERIFY2(answer.contains(contains), answer.constData());
    // An error must have the code InvalidQuantity and the request's root name in Request. For
    // <ShowPnA><Item..., indexOf('>') is 8, and mid(1, 7) gives ShowPnA.
    if (reply == u"Error") {
        QCOMPARE(elementText(answer, QStringLiteral("Code")), QStringLiteral("InvalidQuantity"));
        QCOMPARE(elementText(answer, QStringLiteral("Request")),
                 QString::fromLatin1(request.mid(1, request.indexOf('>') - 1)));
    }
}

void TestSampleServerProtocol::answersTextNotInUtf8WithAnError_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("replies"); // to the request, then to a UTF-8 ShowCatalog after it
    QTest::addColumn<bool>("bytewise");

    // CR LF after the root, as the sample documents have it; a character past
    // the BMP, which UTF-16 writes as a surrogate pair.
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\r\n<ShowPnA><Item productId=\"P-1001\">"
                                        "B\u00fcro \U0001F4CE</Item></ShowPnA>\r\n");
    const QByteArray utf16le = encoded("UTF-16LE", text);
    const QByteArray utf16be = encoded("UTF-16BE", text);
    const QByteArray utf32le = encoded("UTF-32LE", text);
    const QByteArray utf32be = encoded("UTF-32BE", text);
    // A non-UTF-8 request draws an Error, and the UTF-8 ShowCatalog after it is still answered.
    const QStringList unreadable{"Error", "Catalog"};
    // Each row runs once in a single write and once byte by byte.
    for (const bool bytewise : {false, true}) {
        const char *how = bytewise ? ", byte by byte" : "";
        QTest::addRow("UTF-16LE with its mark%s", how) << "\xff\xfe" + utf16le << unreadable << bytewise;
        QTest::addRow("UTF-16BE with its mark%s", how) << "\xfe\xff" + utf16be << unreadable << bytewise;
        QTest::addRow("UTF-16LE without a mark%s", how) << utf16le << unreadable << bytewise;
        QTest::addRow("UTF-16BE without a mark%s", how) << utf16be << unreadable << bytewise;
        QTest::addRow("UTF-32LE with its mark%s", how)
            << QByteArray("\xff\xfe\0\0", 4) + utf32le << unreadable << bytewise;
        QTest::addRow("UTF-32BE with its mark%s", how)
            << QByteArray("\0\0\xfe\xff", 4) + utf32be << unreadable << bytewise;
        QTest::addRow("UTF-32LE without a mark%s", how) << utf32le << unreadable << bytewise;
        // Two marked UTF-16LE requests in a row draw two errors before the catalog.
        QTest::addRow("two UTF-16LE requests%s", how)
            << "\xff\xfe" + utf16le + "\xff\xfe" + utf16le << QStringList{"Error", "Error", "Catalog"} << bytewise;
    }
    // Unchanged: a UTF-8 mark is dropped, and so is a UTF-16 mark before UTF-8 text.
    QTest::newRow("UTF-8 with its mark") << "\xef\xbb\xbf" + text.toUtf8()
                                         << QStringList{"PriceAndAvailability", "Catalog"} << false;
    QTest::newRow("a UTF-16 mark before UTF-8 text")
        << "\xff\xfe" + text.toUtf8() << QStringList{"PriceAndAvailability", "Catalog"} << false;
}

void TestSampleServerProtocol::answersTextNotInUtf8WithAnError()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, replies);
    QFETCH(bool, bytewise);

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.waitForMessages(1)); // the greeting
    // The ShowCatalog follows with nothing in between, and it must still get its own reply.
    const QByteArray sent = request + "<ShowCatalog/>";
    if (bytewise) {
        for (qsizetype at = 0; at < sent.size(); ++at)
            client.send(sent.mid(at, 1));
    } else {
        client.send(sent);
    }
    QVERIFY(client.waitForMessages(1 + int(replies.size())));
    QTest::qWait(100); // nothing more may follow
    const QList<QByteArray> messages = client.messages();
    // Exactly this many messages, so no extra reply came within the wait.
    QCOMPARE(messages.size(), 1 + replies.size());
    for (int i = 0; i < replies.size(); ++i) {
        const QByteArray &answer = messages[1 + i];
        QVERIFY2(rootName(answer) == replies[i], answer.constData());
        if (replies[i] == u"Error") {
            QCOMPARE(elementText(answer, QStringLiteral("Code")), QStringLiteral("UnreadableText"));
            // The error text must say the text cannot be read and mention UTF-8.
            QVERIFY2(answer.contains("cannot be read as text") && answer.contains("UTF-8"), answer.constData());
        }
    }
}

void TestSampleServerProtocol::answersTheSampleRequests_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reply");
    QTest::newRow("catalog") << "showCatalog.xml"
                             << "Catalog";
    QTest::newRow("price and availability") << "ShowPnA.xml"
                                            << "PriceAndAvailability";
    QTest::newRow("order") << "createOrder.xml"
                           << "OrderConfirmation";
    QTest::newRow("quote") << "GetProdQuote.xml"
                           << "ProductQuote";
    QTest::newRow("client properties") << "SetClientProps.xml"
                                       << "ClientPropsAck";
}

void TestSampleServerProtocol::answersTheSampleRequests()
{
    QFETCH(QString, file);
    QFETCH(QString, reply);

    QFile sample(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs/") + file);
    QVERIFY2(sample.open(QIODevice::ReadOnly), qPrintable(sample.fileName()));
    QByteArray request = sample.readAll();
    // A sample file starts with the declaration, ending in either LF or CR LF.
    QVERIFY(request.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") ||
            request.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Decided before filling, since filling removes %s.
    const bool isTemplate = request.contains("%s");
    // Filled the way the client fills it: the handle in place of %s, %% to %.
    request.replace("%s", "305419896").replace("%%", "%");

    ServerConnection client;
    QVERIFY(client.connectTo(m_server.port()));
    client.send(request);
    QVERIFY(client.waitForMessages(2));
    const QByteArray answer = client.messages().at(1);
    QCOMPARE(rootName(answer), reply);
    // Only a template's reply is checked for the handle the request was filled with.
    if (isTemplate)
        QCOMPARE(elementText(answer, QStringLiteral("Win32WindowHandle")), QStringLiteral("305419896"));
}

void TestSampleServerProtocol::listensOnBothLoopbacks_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("127.0.0.1") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("::1") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestSampleServerProtocol::listensOnBothLoopbacks()
{
    QFETCH(QHostAddress, address);
    QTcpServer probe;
    // A probe listen shows whether this system has the address at all. The probe is closed again
    // at once, because it only tests the address.
    if (!probe.listen(address))
        QSKIP("this system has no such loopback address");
    probe.close();
    ServerConnection client;
    // The shared server must be reachable on this loopback address.
    QVERIFY(client.connectTo(m_server.port(), address));
    client.send("<GetProdQuote><Product id=\"P-1001\" quantity=\"100\"/></GetProdQuote>");
    QVERIFY(client.waitForMessages(2));
    QCOMPARE(rootName(client.messages().at(1)), QStringLiteral("ProductQuote"));
    // The quote for 100 of P-1001 must carry 10 in DiscountPercent.
    QCOMPARE(elementText(client.messages().at(1), QStringLiteral("DiscountPercent")), QStringLiteral("10"));
}

void TestSampleServerProtocol::exitsWhenThePortIsTaken()
{
    SampleServerProcess second;
    // runToExit adds no options, so --no-window is passed here. The port is the one the shared
    // server already holds.
    const int status =
        second.runToExit({QStringLiteral("--no-window"), QStringLiteral("--port"), QString::number(m_server.port())});
    // Exit code 1, an error text that names the port, and the shared server still running.
    QCOMPARE(status, 1);
    QVERIFY(second.standardError().contains(QByteArray::number(m_server.port())));
    QVERIFY(m_server.isRunning());
}

QTEST_GUILESS_MAIN(TestSampleServerProtocol)
#include "tst_sampleserver_protocol.moc"
