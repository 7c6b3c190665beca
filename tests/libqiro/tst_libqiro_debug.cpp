// The library's debug output on standard error: what each level shows, and that
// every line is the library's, timed, whole and literal.
#include "MessageRecorder.h"
#include "RecordingServer.h"
#include "StderrCapture.h"
#include "qiro.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// "qiro 20:31:07.123 "
const QRegularExpression kLinePrefix(QStringLiteral("^qiro \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
// The length of what kLinePrefix matches: 5 for "qiro ", 12 for "HH:MM:SS.mmm" and 1 for the
// space, 18 in all.
constexpr qsizetype kPrefixLength = 18;

bool anyLineContains(const QList<QByteArray> &lines, const QByteArray &text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) { return line.contains(text); });
}

} // namespace

class TestLibqiroDebug : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachLevelShowsWhatItPromises_data();
    void eachLevelShowsWhatItPromises();
    void debugWriteTextIsOneLiteralLine_data();
    void debugWriteTextIsOneLiteralLine();
    void linesFromManyThreadsNeverInterleave();
    void sendWithoutConnectionLeavesALine();
};

void TestLibqiroDebug::init()
{
    recorder().clear();
    QIRORegisterReceive(recordMessage);
}

void TestLibqiroDebug::cleanup()
{
    QIRODisconnect();
    QIRODebugEnable(0);
}

void TestLibqiroDebug::eachLevelShowsWhatItPromises_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("events");
    QTest::addColumn<bool>("wireBytes");

    // -1 and 5 check the levels out of range: below 0 acts as off, and above 2 acts as 2.
    QTest::newRow("-1 (no item selected) is off") << -1 << false << false;
    QTest::newRow("0 is off") << 0 << false << false;
    QTest::newRow("1 tells events, not contents") << 1 << true << false;
    QTest::newRow("2 adds the bytes both ways") << 2 << true << true;
    QTest::newRow("above 2 acts as 2") << 5 << true << true;
}

void TestLibqiroDebug::eachLevelShowsWhatItPromises()
{
    QFETCH(const int, level);
    QFETCH(const bool, events);
    QFETCH(const bool, wireBytes);

    RecordingServer server;
    QVERIFY(server.listen());
    // Both request and reply are 16 bytes (6+3+7 and 7+1+8). The size lines below expect that
    // count, and CR, LF, tab and 0x01 must come out escaped.
    const QByteArray request = "<Show>\r\n\t</Show>";
    const QByteArray reply = "<Shown>\x01</Shown>";

    // The capture is live before the connect, so the "connected to" line lands in the file.
    StderrCapture capture;
    QIRODebugEnable(level);
    QVERIFY(QIROConnect("127.0.0.1", server.port()));
    QTRY_COMPARE(server.connectionCount(), 1);
    QIROSend(request.constData());
    QTRY_COMPARE(server.received(0), request);
    server.write(0, reply);
    // Waiting for the callback makes sure the reply was taken in before the server closes the
    // connection.
    QTRY_COMPARE(recorder().count(), qsizetype(1));
    QIRODebugWrite("..setting client properties..");
    server.closeConnection(0);
    QTRY_COMPARE(QIROConnected(), 0);
    QIRODisconnect();
    const QByteArray all = capture.finish();
    QList<QByteArray> lines = all.split('\n');
    // split leaves an empty piece after the final newline, which would fail the prefix check.
    lines.removeAll(QByteArray());

    if (!events) {
        // At the off levels nothing at all may reach standard error, not even the QIRODebugWrite
        // text.
        QCOMPARE(all, QByteArray());
        return;
    }
    for (const QByteArray &line : lines)
        QVERIFY2(kLinePrefix.match(QString::fromLatin1(line)).hasMatch(), line.constData());

    const QByteArray peer = "127.0.0.1:" + QByteArray::number(server.port());
    QVERIFY(anyLineContains(lines, "connected to " + peer));
    QVERIFY(anyLineContains(lines, "send: 16 bytes"));
    QVERIFY(anyLineContains(lines, "received message: 16 bytes"));
    QVERIFY(anyLineContains(lines, "server closed the connection"));
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) {
        // mid(18) drops the prefix, so the rest must be exactly the text, with nothing added.
        return line.mid(kPrefixLength) == "..setting client properties..";
    }));

    // Contents appear only at level 2, escaped so that control bytes show.
    QCOMPARE(anyLineContains(lines, ">> <Show>\\r\\n\\t</Show>"), wireBytes);
    QCOMPARE(anyLineContains(lines, "<< <Shown>\\x01</Shown>"), wireBytes);
    // The bare tag shows up only at level 2, which shows that level 1 logs sizes but no contents.
    QCOMPARE(anyLineContains(lines, "<Show>"), wireBytes);
    // Raw CR, tab and 0x01 must never reach the output; only their escaped forms may.
    QVERIFY(!all.contains('\r') && !all.contains('\t') && !all.contains('\x01'));
}

void TestLibqiroDebug::debugWriteTextIsOneLiteralLine_data()
{
    QTest::addColumn<QByteArray>("text"); // null: a NULL pointer
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("plain text") << QByteArray("..setting client properties..")
                                << QByteArray("..setting client properties..");
    // With the newline escaped, the text stays on one line and cannot pass for a second library
    // line.
    QTest::newRow("a line break cannot start a forged line")
        << QByteArray("one\nqiro 00:00:00.000 forged") << QByteArray("one\\nqiro 00:00:00.000 forged");
    QTest::newRow("format directives are printed, not used") << QByteArray("%s%n%x %%") << QByteArray("%s%n%x %%");
    QTest::newRow("control bytes and backslash show") << QByteArray("a\x1b[2Jb\\") << QByteArray("a\\x1b[2Jb\\\\");
    // A null pointer should print only the prefix and the newline.
    QTest::newRow("NULL text is an empty line") << QByteArray() << QByteArray();
}

void TestLibqiroDebug::debugWriteTextIsOneLiteralLine()
{
    QFETCH(const QByteArray, text);
    QFETCH(const QByteArray, shown);

    StderrCapture capture;
    QIRODebugEnable(1);
    QIRODebugWrite(text.isNull() ? nullptr : text.constData());
    QIRODebugEnable(0);
    // This is written after level 0, so the single-line check below proves it was dropped.
    QIRODebugWrite("not shown at level 0");
    const QByteArray all = capture.finish();

    // Exactly one newline, at the end: the text became one line, and the write at level 0 added
    // none.
    QVERIFY2(all.endsWith('\n') && all.count('\n') == 1, all.constData());
    QVERIFY(kLinePrefix.match(QString::fromLatin1(all)).hasMatch());
    // chopped(1) drops the newline, and what follows the 18-byte prefix must equal the escaped
    // form.
    QCOMPARE(all.mid(kPrefixLength).chopped(1), shown);
}

void TestLibqiroDebug::linesFromManyThreadsNeverInterleave()
{
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 500;
    // Long lines make it more likely that one thread's write lands inside another's line.
    const QByteArray padding(200, '.');

    StderrCapture capture;
    QIRODebugEnable(1);
    {
        // The jthreads join when the vector leaves this block, so every write ends before the
        // level goes back to 0.
        std::vector<std::jthread> writers;
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([thread, &padding] {
                for (int n = 0; n < kLinesPerThread; ++n) {
                    const QByteArray text =
                        "thread " + QByteArray::number(thread) + " line " + QByteArray::number(n) + padding;
                    QIRODebugWrite(text.constData());
                }
            });
        }
    }
    QIRODebugEnable(0);
    // A line split by another thread either loses its "qiro " start, which lowers the count, or
    // fails the pattern below.
    const QList<QByteArray> lines = capture.finishLibraryLines();

    // 4 threads × 500 lines = 2000 lines.
    QCOMPARE(lines.size(), kThreads * kLinesPerThread);
    // A single \d covers threads 0 to 3. The 200 dots followed by the end of the line mean nothing
    // was appended.
    const QRegularExpression whole(kLinePrefix.pattern() + QStringLiteral("thread \\d line \\d+\\.{200}$"));
    for (const QByteArray &line : lines)
        QVERIFY2(whole.match(QString::fromLatin1(line)).hasMatch(), line.constData());
}

void TestLibqiroDebug::sendWithoutConnectionLeavesALine()
{
    StderrCapture capture;
    QIRODebugEnable(1);
    // "<Nowhere/>" is 10 bytes, and the one line must give both that size and the reason.
    QIROSend("<Nowhere/>");
    QIRODebugEnable(0);
    const QList<QByteArray> lines = capture.finishLibraryLines();

    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("not connected") && lines.first().contains("10 bytes"), lines.first().constData());
}

QTEST_GUILESS_MAIN(TestLibqiroDebug)
#include "tst_libqiro_debug.moc"
