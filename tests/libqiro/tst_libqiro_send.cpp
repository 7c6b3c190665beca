// What QIROSend puts on the wire: the texts' bytes exactly, in order, nothing
// added, whatever their size and from whichever thread.
#include "LoopbackServer.h"
#include "qiro.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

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

private:
    void connectTo(LoopbackServer &server);

    std::unique_ptr<LoopbackServer> server_;
};

void TestLibqiroSend::init()
{
    server_ = std::make_unique<LoopbackServer>();
    QVERIFY(server_->start());
    connectTo(*server_);
}

void TestLibqiroSend::cleanup()
{
    QIRODisconnect();
    server_.reset();
}

void TestLibqiroSend::connectTo(LoopbackServer &server)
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

    QTRY_VERIFY_WITH_TIMEOUT(server_->received(0).size() >= expected.size(), 30000);
    QCOMPARE(server_->received(0), expected);
}

void TestLibqiroSend::sendsFromManyThreadsKeepEachThreadsOrder()
{
    constexpr int kThreads = 4;
    constexpr int kSendsPerThread = 500;

    std::vector<std::thread> senders;
    for (int thread = 0; thread < kThreads; ++thread) {
        senders.emplace_back([thread] {
            for (int n = 0; n < kSendsPerThread; ++n) {
                const QByteArray text = "<m t=\"" + QByteArray::number(thread) + "\" n=\"" + QByteArray::number(n) + "\"/>";
                QIROSend(text.constData()); // the buffer dies right after: the library must have copied it
            }
        });
    }
    for (auto &sender : senders)
        sender.join();

    const QRegularExpression message(QStringLiteral("<m t=\"(\\d)\" n=\"(\\d+)\"/>"));
    QTRY_VERIFY_WITH_TIMEOUT(server_->received(0).count("<m ") >= kThreads * kSendsPerThread, 30000);

    // The whole stream must be made of whole messages, each thread's in its order.
    const QString stream = QString::fromLatin1(server_->received(0));
    int next[kThreads] = {};
    qsizetype at = 0;
    while (at < stream.size()) {
        const auto match = message.match(stream, at, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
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

    QTRY_VERIFY(server_->isClosed(0));
    QCOMPARE(server_->received(0), "<ShowCatalog/>" + last);
}

void TestLibqiroSend::sendWithoutConnectionIsDroppedNotKept()
{
    QIRODisconnect();
    QIROSend("<Lost/>");
    QTRY_VERIFY(server_->isClosed(0));

    connectTo(*server_);
    QIROSend("<Kept/>");
    QTRY_COMPARE(server_->received(1), QByteArray("<Kept/>"));
    QCOMPARE(server_->received(0), QByteArray());
}

QTEST_GUILESS_MAIN(TestLibqiroSend)
#include "tst_libqiro_send.moc"
